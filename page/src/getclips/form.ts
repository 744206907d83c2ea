// The Get Clips form: its fields with their defaults and bounds, the
// configuration a clip job carries (form → configuration), and the way a
// stored configuration becomes a form again (a saved configuration, the last
// run of a video, the form kept in session storage). A stored value is
// brought to what the form offers on the way in: an earlier version may have
// stored a colour "white", a model the catalogue no longer holds or a number
// past today's bounds, which the core refuses when they are sent back as
// they were. Pure functions only.
import { captionStyleFrom, defaultCaptionStyle, type CaptionActive, type CaptionStyle } from "./stylePresets";
import { formatClock } from "../components/format";
import { clamp, isNum, isObj } from "../components/values";

export const GENRES = ["podcast", "interview", "gameplay", "reaction", "vlog", "tutorial", "commentary", "custom"] as const;
export type Genre = (typeof GENRES)[number];
export const NAMED_GENRES: readonly string[] = GENRES.filter((g) => g !== "custom");

export const RATIOS = ["9:16", "1:1", "4:5", "16:9", "none"] as const;
export type Ratio = (typeof RATIOS)[number];
// Ratios whose frame shows the whole source: the only mode is "fit".
export const FIT_ONLY_RATIOS: readonly Ratio[] = ["1:1", "4:5", "16:9"];

export const MODES = ["static", "face", "facecam", "fit"] as const;
export type Mode = (typeof MODES)[number];
export type Quality = "hd" | "full_hd";

export const COLOR_EFFECTS = ["original", "vivid", "warm", "vintage", "faded", "dramatic", "bw", "noir"] as const;

export const LOCAL_MODEL = "qwen3.5-9b";
// The core's model catalogue (src/config/model_catalogue.cpp) by provider,
// each provider's default first.
export const MODEL_IDS = {
  local: [LOCAL_MODEL],
  openai: ["openai-luna", "openai-sol", "openai-terra"],
} as const;
export const MIN_RANGE_SECS = 120;
export const DEFAULT_RANGE: [number, number] = [0, 600];

export const CLIP_LENGTH = { min: 0, max: 120, step: 5 } as const;
export const CLIP_LENGTH_CHOICES: readonly [number, number][] = [
  [15, 30],
  [30, 60],
  [0, 90],
];
export const MAX_CLIPS = { min: 1, max: 100 } as const;
export const CAPTION_SIZE = { min: 10, max: 100, step: 4 } as const;
export const WATERMARK_SIZE = { min: 4, max: 40, step: 2 } as const;
// Full HD needs a source taller than 720p (with some room for odd sizes).
export const FULL_HD_MIN_HEIGHT = 792;

// The chosen source, as "create_job" takes it; a rerun names the video.
export type FormSource =
  | {
      type: "file";
      path: string;
      file_name: string;
      duration_secs: number;
      width: number;
      height: number;
      fps: number;
      file_size_bytes: number;
    }
  | {
      type: "url";
      url: string;
      title: string;
      duration_secs: number;
      width: number;
      height: number;
      fps: number;
      thumbnail_url: string;
      extractor: string;
    }
  | { type: "video"; video_id: string; title: string; duration_secs: number; height: number | null };

export interface DetectionForm {
  genre: Genre;
  custom_genre: string;
  clip_length: [number, number];
  prompt: string;
  max_clips: number | null; // null: automatic
}
export interface CaptionsForm {
  enabled: boolean;
  x: number;
  y: number;
  size: number;
  style: CaptionStyle;
}
export interface BrandingForm {
  watermark_path: string | null;
  x: number;
  y: number;
  size: number;
  opacity: number;
}
export interface LayoutForm {
  ratio: Ratio;
  mode: Mode;
  quality: Quality;
  // The mode in force before a ratio forced "fit"; restored when the ratio
  // frees the mode again. Never sent.
  mode_before_fit?: Mode | null;
}
export interface EditingStyleForm {
  enabled: boolean;
  sfx: boolean;
  music: string;
  color_effect: string;
  color_effect_auto: boolean;
  broll: boolean;
  prompt: string;
  music_pool: string[];
  broll_pool: string[];
}
export interface ModelForm {
  provider: "local" | "openai";
  model: string;
}

export interface ClipForm {
  source: FormSource | null;
  range: [number, number];
  detection: DetectionForm;
  captions: CaptionsForm;
  branding: BrandingForm;
  layout: LayoutForm;
  editing_style: EditingStyleForm;
  model: ModelForm;
}

export function defaultForm(): ClipForm {
  return {
    source: null,
    range: [...DEFAULT_RANGE],
    detection: { genre: "podcast", custom_genre: "", clip_length: [15, 60], prompt: "", max_clips: null },
    captions: { enabled: true, x: 0.5, y: 0.82, size: 50, style: defaultCaptionStyle() },
    branding: { watermark_path: null, x: 85, y: 8, size: 12, opacity: 100 },
    layout: { ratio: "9:16", mode: "face", quality: "hd", mode_before_fit: null },
    editing_style: {
      enabled: true,
      sfx: false,
      music: "None",
      color_effect: "original",
      color_effect_auto: false,
      broll: false,
      prompt: "",
      music_pool: [],
      broll_pool: [],
    },
    model: { provider: "local", model: LOCAL_MODEL },
  };
}

// ---- small helpers -------------------------------------------------------

const str = (v: unknown, fallback: string) => (typeof v === "string" ? v : fallback);
const bool = (v: unknown, fallback: boolean) => (typeof v === "boolean" ? v : fallback);

// ---- form → configuration ------------------------------------------------

// The genre sent with the job: a custom description, trimmed, or "custom"
// when it is empty.
export function sentGenre(d: DetectionForm): string {
  if (d.genre !== "custom") return d.genre;
  const text = d.custom_genre.trim();
  return text === "" ? "custom" : text;
}

export function fullHdAllowed(sourceHeight: number | null | undefined): boolean {
  return !isNum(sourceHeight) || sourceHeight <= 0 || sourceHeight >= FULL_HD_MIN_HEIGHT;
}

export function sourceHeight(source: FormSource | null): number | null {
  if (!source) return null;
  return isNum(source.height) && source.height > 0 ? source.height : null;
}

// The saved sections of a job's configuration (a configuration preset).
export function toPresetConfig(form: ClipForm): Record<string, unknown> {
  const { mode_before_fit: _unsent, ...layout } = form.layout;
  void _unsent;
  const quality = layout.quality === "full_hd" && fullHdAllowed(sourceHeight(form.source)) ? "full_hd" : "hd";
  return {
    detection: {
      genre: sentGenre(form.detection),
      clip_length: [...form.detection.clip_length],
      prompt: form.detection.prompt,
      max_clips: form.detection.max_clips,
    },
    captions: { ...form.captions, style: structuredClone(form.captions.style) },
    branding: { ...form.branding },
    layout: { ...layout, quality },
    editing_style: { ...form.editing_style, music_pool: [...form.editing_style.music_pool], broll_pool: [...form.editing_style.broll_pool] },
    model: { ...form.model },
  };
}

export function toPipelineConfig(form: ClipForm): Record<string, unknown> {
  return { range: [form.range[0], form.range[1]], ...toPresetConfig(form) };
}

// ---- configuration → form ------------------------------------------------

export function detectionFromConfig(v: unknown): DetectionForm {
  const d = defaultForm().detection;
  if (!isObj(v)) return d;
  const g = v.genre;
  if (typeof g === "string" && NAMED_GENRES.includes(g)) d.genre = g as Genre;
  else if (typeof g === "string" && g.trim() !== "" && g !== "custom") {
    d.genre = "custom";
    d.custom_genre = g;
  } else if (g === "custom") {
    d.genre = "custom";
    d.custom_genre = typeof v.custom_genre === "string" ? v.custom_genre : "";
  }
  d.clip_length = clipLengthFrom(v.clip_length);
  d.prompt = str(v.prompt, "");
  d.max_clips = maxClipsFrom(v.max_clips);
  return d;
}

// None unless a finite number of at least 1; then rounded into 1..100.
export function maxClipsFrom(v: unknown): number | null {
  if (!isNum(v) || v < 1) return null;
  return clamp(Math.round(v), MAX_CLIPS.min, MAX_CLIPS.max);
}

// What the user typed in the maximum-clips field: empty is automatic.
export function maxClipsFromText(text: string): number | null {
  const t = text.trim();
  if (t === "") return null;
  return maxClipsFrom(Number(t));
}

// Two values on the slider's steps, at least one step apart; else the default.
export function clipLengthFrom(v: unknown): [number, number] {
  if (!Array.isArray(v) || v.length !== 2 || !isNum(v[0]) || !isNum(v[1])) return [15, 60];
  const snap = (n: number) => clamp(Math.round(n / CLIP_LENGTH.step) * CLIP_LENGTH.step, CLIP_LENGTH.min, CLIP_LENGTH.max);
  let lo = snap(Math.min(v[0], v[1]));
  let hi = snap(Math.max(v[0], v[1]));
  if (hi - lo < CLIP_LENGTH.step) {
    if (hi + CLIP_LENGTH.step <= CLIP_LENGTH.max) hi = lo + CLIP_LENGTH.step;
    else lo = hi - CLIP_LENGTH.step;
  }
  return [lo, hi];
}

// Moves one handle of the clip-length slider; it stops one step short of
// the other handle.
export function moveClipLength(cur: [number, number], which: 0 | 1, value: number): [number, number] {
  const v = clamp(Math.round(value / CLIP_LENGTH.step) * CLIP_LENGTH.step, CLIP_LENGTH.min, CLIP_LENGTH.max);
  return which === 0 ? [Math.min(v, cur[1] - CLIP_LENGTH.step), cur[1]] : [cur[0], Math.max(v, cur[0] + CLIP_LENGTH.step)];
}

const LEGACY_Y: Record<string, number> = { top: 0.18, middle: 0.5, bottom: 0.82 };

// A caption style kept by an earlier version: a font, weight, colour and a
// style name ("karaoke", "highlight" or another) beside the placement.
function legacyCaptionStyle(c: Record<string, unknown>): CaptionStyle {
  const base = {
    font: typeof c.font === "string" && c.font !== "" ? c.font : "Inter",
    weight: isNum(c.weight) ? c.weight : 600,
    uppercase: true,
    color: typeof c.color === "string" && c.color !== "" ? c.color : "#ffffff",
    shadow: { offset: 0.04, color: "#000000", opacity: 0.35 },
  };
  const fg = typeof c.highlight_fg === "string" && c.highlight_fg !== "" ? c.highlight_fg : "#0b0f14";
  const bg = typeof c.highlight_bg === "string" && c.highlight_bg !== "" ? c.highlight_bg : "#f59e0b";
  let active: CaptionActive | undefined;
  if (c.style === "karaoke") active = { color: fg, box: { color: bg, opacity: 1, padX: 0.28, padY: 0.22, radius: 0.24 } };
  else if (c.style === "highlight") active = { color: bg };
  return active ? { base, active } : { base };
}

export function captionsFromConfig(v: unknown): CaptionsForm {
  const c = defaultForm().captions;
  if (!isObj(v)) return c;
  c.enabled = bool(v.enabled, true);
  if (isNum(v.x) && isNum(v.y)) {
    c.x = clamp(v.x, 0, 1);
    c.y = clamp(v.y, 0, 1);
  } else if (v.position !== undefined || v.offset_y !== undefined) {
    const base = typeof v.position === "string" && v.position in LEGACY_Y ? LEGACY_Y[v.position] : LEGACY_Y.bottom;
    const offset = isNum(v.offset_y) ? clamp(v.offset_y, -30, 30) : 0;
    c.x = 0.5;
    c.y = clamp(base + offset / 100, 0, 1);
  }
  if (isNum(v.size)) c.size = clamp(Math.round(v.size), CAPTION_SIZE.min, CAPTION_SIZE.max);
  if (isObj(v.style)) c.style = captionStyleFrom(v.style);
  else if (["font", "weight", "color", "style"].some((k) => v[k] !== undefined && v[k] !== null)) c.style = captionStyleFrom(legacyCaptionStyle(v));
  return c;
}

export function brandingFromConfig(v: unknown): BrandingForm {
  const b = defaultForm().branding;
  if (!isObj(v)) return b;
  if (typeof v.watermark_path === "string" && v.watermark_path !== "") b.watermark_path = v.watermark_path;
  if (isNum(v.x)) b.x = clamp(v.x, 0, 100);
  if (isNum(v.y)) b.y = clamp(v.y, 0, 100);
  if (isNum(v.size)) b.size = clamp(Math.round(v.size), WATERMARK_SIZE.min, WATERMARK_SIZE.max);
  if (isNum(v.opacity)) b.opacity = clamp(Math.round(v.opacity), 0, 100);
  return b;
}

export function layoutFromConfig(v: unknown): LayoutForm {
  const l = defaultForm().layout;
  if (!isObj(v)) return l;
  l.ratio = (RATIOS as readonly string[]).includes(v.ratio as string) ? (v.ratio as Ratio) : "9:16";
  l.quality = v.quality === "full_hd" ? "full_hd" : "hd";
  if (FIT_ONLY_RATIOS.includes(l.ratio)) l.mode = "fit";
  else l.mode = (MODES as readonly string[]).includes(v.mode as string) ? (v.mode as Mode) : "fit";
  // The mode to restore when the ratio frees it again: the one remembered by
  // the form, else a stored mode that the forced ratio overrode.
  const isMode = (m: unknown): m is Mode => (MODES as readonly string[]).includes(m as string);
  l.mode_before_fit = isMode(v.mode_before_fit) ? v.mode_before_fit : FIT_ONLY_RATIOS.includes(l.ratio) && isMode(v.mode) && v.mode !== "fit" ? v.mode : null;
  return l;
}

// The music choice the form offers: "auto" (on) or "None" (off). A name an
// earlier version stored ("Lo-fi") ran without music, and reads as off.
export function musicFrom(v: unknown): string {
  const m = typeof v === "string" ? v.trim().toLowerCase() : "";
  return m === "auto" ? "auto" : "None";
}

// One of the form's colour effects, in any case ("Vivid"); else "original".
export function colorEffectFrom(v: unknown): string {
  const fx = typeof v === "string" ? v.trim().toLowerCase() : "";
  return (COLOR_EFFECTS as readonly string[]).includes(fx) ? fx : "original";
}

export function editingFromConfig(v: unknown): EditingStyleForm {
  const e = defaultForm().editing_style;
  if (!isObj(v)) return e;
  const texts = (a: unknown) => (Array.isArray(a) ? a.filter((x): x is string => typeof x === "string") : []);
  return {
    enabled: bool(v.enabled, e.enabled),
    sfx: bool(v.sfx, e.sfx),
    music: musicFrom(v.music),
    color_effect: colorEffectFrom(v.color_effect),
    color_effect_auto: bool(v.color_effect_auto, e.color_effect_auto),
    broll: bool(v.broll, e.broll),
    prompt: str(v.prompt, e.prompt),
    music_pool: texts(v.music_pool),
    broll_pool: texts(v.broll_pool),
  };
}

// A model of the catalogue; one it no longer holds (or none) is the
// provider's default, as the core runs it.
export function modelFromConfig(v: unknown): ModelForm {
  const r = isObj(v) ? v : {};
  const provider = typeof r.provider === "string" && r.provider.trim().toLowerCase() === "openai" ? "openai" : "local";
  const ids: readonly string[] = MODEL_IDS[provider];
  const model = typeof r.model === "string" && ids.includes(r.model) ? r.model : ids[0];
  return { provider, model };
}

// A stored configuration (with or without "range") over the form: every
// section of this step is replaced; the source and the range are kept.
export function applyConfig(form: ClipForm, config: unknown): ClipForm {
  const c = isObj(config) ? config : {};
  return {
    ...form,
    detection: detectionFromConfig(c.detection),
    captions: captionsFromConfig(c.captions),
    branding: brandingFromConfig(c.branding),
    layout: layoutFromConfig(c.layout),
    editing_style: editingFromConfig(c.editing_style),
    model: modelFromConfig(c.model),
  };
}

export function rangeFrom(v: unknown): [number, number] | null {
  if (!Array.isArray(v) || v.length !== 2 || !isNum(v[0]) || !isNum(v[1])) return null;
  const start = Math.max(0, v[0]);
  return v[1] > start ? [start, v[1]] : null;
}

// The form of a rerun: the video's last settings (as stored, by this or an
// earlier version) over the defaults, with the range they ran on.
export function rerunForm(source: FormSource, stored: unknown): ClipForm {
  const form = applyConfig({ ...defaultForm(), source }, stored);
  form.range = rangeFrom(isObj(stored) ? stored.range : undefined) ?? form.range;
  return form;
}

function sourceFrom(v: unknown): FormSource | null {
  if (!isObj(v)) return null;
  if (v.type === "file" && typeof v.path === "string" && v.path !== "") return v as unknown as FormSource;
  if (v.type === "url" && typeof v.url === "string" && v.url !== "") return v as unknown as FormSource;
  if (v.type === "video" && typeof v.video_id === "string" && v.video_id !== "") return v as unknown as FormSource;
  return null;
}

// The form kept in session storage, read back; one without a source starts
// from the defaults.
export function restoreForm(stored: unknown): ClipForm | null {
  if (!isObj(stored)) return null;
  const source = sourceFrom(stored.source);
  if (!source) return null;
  const form = applyConfig({ ...defaultForm(), source }, stored);
  const range = rangeFrom(stored.range);
  if (range) form.range = range;
  return form;
}

// ---- edits that keep the form consistent ---------------------------------

// A new output ratio: ratios that show the whole frame force "fit" and
// remember the mode in force; going back to a free ratio restores it.
export function changeRatio(layout: LayoutForm, ratio: Ratio): LayoutForm {
  const wasForced = FIT_ONLY_RATIOS.includes(layout.ratio);
  const forced = FIT_ONLY_RATIOS.includes(ratio);
  if (forced) {
    const before = wasForced ? (layout.mode_before_fit ?? null) : layout.mode;
    return { ...layout, ratio, mode: "fit", mode_before_fit: before };
  }
  if (wasForced) return { ...layout, ratio, mode: layout.mode_before_fit ?? layout.mode, mode_before_fit: null };
  return { ...layout, ratio };
}

// The range once a source is known: the whole video.
export function wholeRange(durationSecs: number | null | undefined): [number, number] {
  return isNum(durationSecs) && durationSecs > 0 ? [0, durationSecs] : [...DEFAULT_RANGE];
}

export function sourceName(source: FormSource): string {
  if (source.type === "file") return source.file_name || source.path;
  if (source.type === "url") return source.title || source.url;
  return source.title;
}

// "h:mm:ss" or "m:ss" for a number of seconds (whole seconds, the page's one rounding rule).
export function formatTime(secs: number): string {
  return formatClock(Math.max(0, secs) * 1000);
}

// Reads "90", "1:30" or "1:01:30" as seconds; null when it is none of these.
export function parseTime(text: string): number | null {
  const t = text.trim();
  if (!/^\d+(\.\d+)?$|^\d+(:[0-5]?\d){1,2}(\.\d+)?$/.test(t)) return null;
  return t.split(":").reduce((acc, part) => acc * 60 + Number(part), 0);
}
