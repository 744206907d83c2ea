// A run's settings in words: each section of a job's configuration that the
// run carries becomes labelled lines as the Get Clips form names them. A
// section the configuration lacks is left out; a value of an unknown shape
// is shown as nothing rather than as raw data. The detection prompt is named
// "Default prompt" when it is the built-in one (or none); a prompt of the
// user's own is shown with its placeholders filled in words, never as a
// template.
import { formatDuration } from "../components/format";
import { isNum, isObj } from "../components/values";
import { COLOR_EFFECTS, GENRES, MODES } from "../getclips/form";
import { captionStyleName, type CaptionStyle } from "../getclips/stylePresets";
import type { T } from "../i18n";
import { modelName } from "../components/models";
import { watermarkName } from "../components/names";

export interface SettingLine {
  label: string;
  value: string;
}

const text = (v: unknown): string | null => (typeof v === "string" && v.trim() !== "" ? v.trim() : null);

const squash = (s: string) => s.replace(/\s+/g, " ").trim();

/** A prompt's placeholders filled as the run filled them, in words; one the page cannot fill becomes "…". */
function filledPrompt(prompt: string, d: Record<string, unknown>, genre: string | null, t: T): string {
  const length = Array.isArray(d.clip_length) && d.clip_length.length === 2 && isNum(d.clip_length[0]) && isNum(d.clip_length[1]) ? d.clip_length : null;
  const known: Record<string, string | null> = {
    content_type: genre,
    min_secs: length ? String(length[0]) : null,
    max_moment_secs: length ? String(length[1]) : null,
    max_clips: isNum(d.max_clips) ? String(d.max_clips) : "max_clips" in d && d.max_clips === null ? t("getClips.detection.automatic") : null,
  };
  return prompt.replace(/\{\{\s*([A-Za-z0-9_]*)\s*\}\}/g, (_, name: string) => known[name] ?? "…");
}

/**
 * The run's settings as lines. `builtInPrompt` is the built-in detection
 * prompt when the page has it: a run whose prompt is that text shows the
 * short label instead of the text.
 */
export function runSettings(config: unknown, t: T, builtInPrompt?: string | null): SettingLine[] {
  const c = isObj(config) ? config : {};
  const out: SettingLine[] = [];
  const add = (label: string, value: string | null) => {
    if (value !== null && value !== "") out.push({ label, value });
  };
  const onOff = (v: unknown) => (v === true ? t("videos.settings.on") : v === false ? t("videos.settings.off") : null);

  if (Array.isArray(c.range) && c.range.length === 2 && isNum(c.range[0]) && isNum(c.range[1]))
    add(t("getClips.range.title"), `${formatDuration(c.range[0] * 1000)} – ${formatDuration(c.range[1] * 1000)}`);

  if (isObj(c.detection)) {
    const d = c.detection;
    const genre = text(d.genre);
    const genreName = genre ? ((GENRES as readonly string[]).includes(genre) ? t(`getClips.genre.${genre}`) : genre) : null;
    if (genreName) add(t("getClips.detection.genre"), genreName);
    if (Array.isArray(d.clip_length) && d.clip_length.length === 2 && isNum(d.clip_length[0]) && isNum(d.clip_length[1])) {
      const [min, max] = d.clip_length;
      add(t("getClips.detection.clipLength"), min > 0 ? t("getClips.detection.lengthRange", { min, max }) : t("getClips.detection.upTo", { count: max }));
    }
    if (isNum(d.max_clips)) add(t("getClips.detection.maxClips"), String(d.max_clips));
    else if ("max_clips" in d && d.max_clips === null) add(t("getClips.detection.maxClips"), t("getClips.detection.automatic"));
    if (typeof d.prompt === "string") {
      const prompt = d.prompt;
      const builtIn = squash(prompt) === "" || (builtInPrompt != null && squash(prompt) === squash(builtInPrompt));
      add(t("getClips.detection.prompt"), builtIn ? t("videos.settings.defaultPrompt") : filledPrompt(prompt.trim(), d, genreName, t));
    }
  }

  if (isObj(c.model)) {
    const m = c.model;
    add(t("getClips.model.title"), m.provider === "openai" ? t("videos.settings.hostedModel", { model: modelName(text(m.model) ?? "", t) }) : t("videos.settings.localModel"));
  }

  if (isObj(c.captions)) {
    const cap = c.captions;
    const style = isObj(cap.style) ? captionStyleName(cap.style as unknown as CaptionStyle, (id) => t(`presets.caption.${id}`)) : null;
    add(t("getClips.captions.title"), cap.enabled === false ? t("videos.settings.off") : style ? t("videos.settings.captionsIn", { style }) : onOff(cap.enabled));
  }

  if (isObj(c.layout)) {
    const l = c.layout;
    const ratio = text(l.ratio);
    if (ratio) add(t("getClips.layout.ratio"), ratio === "none" ? t("getClips.layout.original") : ratio);
    const mode = text(l.mode);
    if (mode && (MODES as readonly string[]).includes(mode)) add(t("getClips.layout.mode"), t(`getClips.mode.${mode}`));
    if (l.quality === "hd" || l.quality === "full_hd") add(t("getClips.layout.quality"), t(`getClips.quality.${l.quality}`));
  }

  if (isObj(c.editing_style)) {
    const e = c.editing_style;
    if (e.enabled === false) add(t("getClips.editing.title"), t("videos.settings.off"));
    else {
      const parts: string[] = [];
      if (e.color_effect_auto === true) parts.push(`${t("getClips.editing.colorEffect")}: ${t("getClips.editing.colorAuto")}`);
      else if ((COLOR_EFFECTS as readonly string[]).includes(text(e.color_effect) ?? "") && text(e.color_effect) !== "original") parts.push(`${t("getClips.editing.colorEffect")}: ${t(`getClips.effect.${text(e.color_effect)}`)}`);
      if (text(e.music) && text(e.music) !== "None") parts.push(t("getClips.editing.music"));
      if (e.broll === true) parts.push(t("getClips.editing.broll"));
      if (e.sfx === true) parts.push(t("getClips.editing.sfx"));
      add(t("getClips.editing.title"), e.enabled === true || parts.length > 0 ? [t("videos.settings.on"), ...parts].join(" · ") : null);
    }
  }

  if (isObj(c.branding)) {
    const path = text(c.branding.watermark_path);
    add(t("getClips.branding.title"), path ? watermarkName(path, t) : t("getClips.branding.none"));
  }
  return out;
}
