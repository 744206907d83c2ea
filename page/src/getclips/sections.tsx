// The sections of step "Configure": language model, detection, captions,
// layout, editing style and branding, each editing its part of the form.
import { useEffect, useState, type ReactNode } from "react";
import { Link } from "react-router";
import * as api from "../api";
import { formatNumber } from "../components/format";
import { ModelChoices } from "../components/models";
import { watermarkName } from "../components/names";
import { useLoad, useAction } from "../components/hooks";
import { NoticeCard, useNotices } from "../components/notice";
import { Check, EffectPreview, Field, Progress, Slider, type ColorEffect } from "../components/ui";
import { useT } from "../i18n";
import { mediaUrl } from "../transport";
import {
  CAPTION_SIZE,
  CLIP_LENGTH,
  CLIP_LENGTH_CHOICES,
  COLOR_EFFECTS,
  FIT_ONLY_RATIOS,
  GENRES,
  MAX_CLIPS,
  MODES,
  RATIOS,
  WATERMARK_SIZE,
  changeRatio,
  maxClipsFromText,
  moveClipLength,
  type BrandingForm,
  type CaptionsForm,
  type DetectionForm,
  type EditingStyleForm,
  type LayoutForm,
  type ModelForm,
} from "./form";
import { CAPTION_PRESETS, captionPreset, captionPresetOf, captionStyleFrom, sameStyle, type CaptionStyle } from "./stylePresets";
import { CaptionSample } from "./Preview";
import { sampleBackdrop } from "./styleCss";

export function Section({ title, children, testId, aside }: { title: string; children: ReactNode; testId?: string; aside?: ReactNode }) {
  return (
    <section className="card gc-section" data-testid={testId} aria-label={title}>
      <header className="card-header">
        <h2>{title}</h2>
        {aside}
      </header>
      {children}
    </section>
  );
}

function Radios<K extends string>({
  name,
  label,
  options,
  value,
  onChange,
  disabled,
  testId,
}: {
  name: string;
  label: string;
  options: { key: K; label: string; disabled?: boolean }[];
  value: K;
  onChange: (k: K) => void;
  disabled?: boolean;
  testId?: string;
}) {
  return (
    <fieldset className="gc-fieldset" disabled={disabled} data-testid={testId}>
      <legend className="field-label">{label}</legend>
      <div className="chips gc-chips">
        {options.map((o) => (
          <label key={o.key} className={`chip${o.key === value ? " chip-active" : ""}${o.disabled ? " gc-chip-disabled" : ""}`}>
            <input
              type="radio"
              className="visually-hidden"
              name={name}
              value={o.key}
              checked={o.key === value}
              disabled={o.disabled}
              onChange={() => onChange(o.key)}
            />
            {o.label}
          </label>
        ))}
      </div>
    </fieldset>
  );
}

// ---- language model --------------------------------------------------------

export function ModelSection({
  model,
  onModel,
  keyStatus,
  onKeyStatus,
  online,
  rangeSecs,
}: {
  model: ModelForm;
  onModel: (m: ModelForm) => void;
  keyStatus: api.KeyStatus | null;
  onKeyStatus: (k: api.KeyStatus) => void;
  online: boolean;
  rangeSecs: number;
}) {
  const { t, lang } = useT();
  const models = useLoad(() => api.listLlmModels() as Promise<api.LlmModelWithCost[]>, []);
  const [key, setKey] = useState("");
  const [tested, setTested] = useState(false);
  const { busy, error, run } = useAction();
  const saveKey = () =>
    run("getClips.model.saveKeyContext", async () => {
      onKeyStatus(await api.setOpenaiApiKey(key.trim()));
      setKey("");
    });
  const test = () =>
    run("models.key.testContext", async () => {
      setTested(false);
      if (key.trim() !== "") {
        onKeyStatus(await api.setOpenaiApiKey(key.trim()));
        setKey("");
      }
      await api.testOpenaiApiKey();
      setTested(true);
    });
  const clear = () => run("getClips.model.clearKeyContext", async () => onKeyStatus(await api.clearOpenaiApiKey()));
  const cost = (m: api.LlmModelWithCost) =>
    typeof m.est_cost_per_hour_usd === "number" && m.est_cost_per_hour_usd > 0
      ? t("getClips.model.cost", { cost: costText((m.est_cost_per_hour_usd * rangeSecs) / 3600, lang) })
      : null;
  return (
    <Section title={t("getClips.model.title")} testId="section-model">
      {models.error && (
        <NoticeCard notice={{ tone: "error", context: "models.loadContext", text: models.error.message, support: models.error.support, retry: models.reload }} />
      )}
      {!models.data && !models.error && <Progress value={null} />}
      {models.data && (
        <ModelChoices
          models={models.data}
          name="gc-model"
          compact
          chosen={(m) => m.id === model.model && (m.provider === "openai") === (model.provider === "openai")}
          onChoose={(m) => onModel({ provider: m.provider === "openai" ? "openai" : "local", model: m.id })}
          extra={cost}
        />
      )}
      {model.provider === "openai" && (
        <div className="stack" data-testid="model-key">
          {!online && <p className="gc-error">{t("getClips.validation.openaiOffline")}</p>}
          {keyStatus?.present ? (
            <p className="row wrap">
              <span>{t("models.key.stored", { hint: keyStatus.hint ?? "" })}</span>
              <button type="button" className="btn btn-ghost btn-small" onClick={clear} disabled={busy}>
                {t("getClips.model.clearKey")}
              </button>
            </p>
          ) : (
            <p className="muted small">{t("getClips.validation.openaiNoKey")}</p>
          )}
          <div className="row end wrap">
            <label className="field">
              <span className="field-label">{t("models.key.label")}</span>
              <input className="input" type="password" autoComplete="off" value={key} onChange={(e) => setKey(e.target.value)} placeholder="sk-…" />
            </label>
            <button type="button" className="btn" disabled={busy || key.trim() === ""} onClick={saveKey}>
              {t("getClips.model.saveKey")}
            </button>
            <button type="button" className="btn" disabled={busy || !online || (!keyStatus?.present && key.trim() === "")} onClick={test}>
              {t("models.key.test")}
            </button>
            {tested && <span className="badge badge-ok">{t("models.key.works")}</span>}
          </div>
        </div>
      )}
      {error && <NoticeCard notice={{ tone: "error", context: error.context, text: error.e.message, support: error.e.support }} />}
    </Section>
  );
}

// Dollars with two decimals, or with the first significant digit below a
// cent, written as the language writes numbers (the currency is the
// catalogue's text around it).
export function costText(usd: number, lang: string): string {
  return usd >= 0.01 || usd <= 0
    ? formatNumber(usd, lang, { minimumFractionDigits: 2, maximumFractionDigits: 2 })
    : formatNumber(usd, lang, { maximumSignificantDigits: 1 });
}

// ---- prompts -----------------------------------------------------------------

export function PromptField({
  kind,
  label,
  value,
  onChange,
  withReset,
  testId,
}: {
  kind: api.PromptKind;
  label: string;
  value: string;
  onChange: (v: string) => void;
  withReset?: boolean;
  testId?: string;
}) {
  const { t } = useT();
  const notices = useNotices();
  const saved = useLoad(() => api.listPromptPresets(kind), [kind]);
  const [chosen, setChosen] = useState("");
  const reset = async () => {
    try {
      onChange(await api.defaultPrompt(kind));
    } catch (e) {
      notices.fail("getClips.prompt.resetContext", e, reset);
    }
  };
  const save = async () => {
    try {
      const p = await api.createPromptPreset(kind, value);
      saved.reload();
      setChosen(p.id);
      notices.info(t("getClips.prompt.saved"), "success");
    } catch (e) {
      notices.fail("getClips.prompt.saveContext", e, save);
    }
  };
  const remove = async (id: string) => {
    try {
      await api.deletePromptPreset(id);
      setChosen("");
      saved.reload();
    } catch (e) {
      notices.fail("getClips.prompt.deleteContext", e, () => remove(id));
    }
  };
  const chosenPreset = saved.data?.find((p) => p.id === chosen);
  return (
    <div className="stack gc-prompt">
      <Field label={label}>
        <textarea className="input" rows={5} value={value} onChange={(e) => onChange(e.target.value)} data-testid={testId} />
      </Field>
      {saved.error && (
        <NoticeCard notice={{ tone: "error", context: "getClips.prompt.loadContext", text: saved.error.message, support: saved.error.support, retry: saved.reload }} />
      )}
      <div className="row wrap">
        <select
          className="input input-small"
          aria-label={t("getClips.prompt.savedList")}
          value={chosen}
          onChange={(e) => {
            setChosen(e.target.value);
            const p = saved.data?.find((x) => x.id === e.target.value);
            if (p) onChange(p.prompt_text);
          }}
        >
          <option value="">{t("getClips.prompt.choose")}</option>
          {saved.data?.map((p) => (
            <option key={p.id} value={p.id}>
              {p.name}
            </option>
          ))}
        </select>
        {chosenPreset && !chosenPreset.is_builtin && (
          <button type="button" className="btn btn-ghost btn-small" onClick={() => remove(chosenPreset.id)}>
            {t("getClips.prompt.delete")}
          </button>
        )}
        <button type="button" className="btn btn-small" onClick={save} disabled={value.trim() === ""}>
          {t("getClips.prompt.save")}
        </button>
        {withReset && (
          <button type="button" className="btn btn-ghost btn-small" onClick={reset} data-testid={testId ? `${testId}-reset` : undefined}>
            {t("getClips.prompt.reset")}
          </button>
        )}
      </div>
    </div>
  );
}

// ---- detection -----------------------------------------------------------------

export function DetectionSection({ d, onChange }: { d: DetectionForm; onChange: (d: DetectionForm) => void }) {
  const { t } = useT();
  const [maxText, setMaxText] = useState(d.max_clips === null ? "" : String(d.max_clips));
  useEffect(() => setMaxText(d.max_clips === null ? "" : String(d.max_clips)), [d.max_clips]);
  const same = (a: [number, number], b: readonly [number, number]) => a[0] === b[0] && a[1] === b[1];
  return (
    <Section title={t("getClips.detection.title")} testId="section-detection">
      <Radios
        name="gc-genre"
        label={t("getClips.detection.genre")}
        options={GENRES.map((g) => ({ key: g, label: t(`getClips.genre.${g}`) }))}
        value={d.genre}
        onChange={(genre) => onChange({ ...d, genre })}
        testId="genre"
      />
      {d.genre === "custom" && (
        <Field label={t("getClips.detection.customGenre")}>
          <input
            className="input"
            value={d.custom_genre}
            onChange={(e) => onChange({ ...d, custom_genre: e.target.value })}
            placeholder={t("getClips.detection.customPlaceholder")}
            data-testid="custom-genre"
          />
        </Field>
      )}
      <fieldset className="gc-fieldset">
        <legend className="field-label">
          {t("getClips.detection.clipLength")}{" "}
          <span className="num" data-testid="clip-length">
            {t("getClips.detection.lengthRange", { min: d.clip_length[0], max: d.clip_length[1] })}
          </span>
        </legend>
        <div className="chips gc-chips">
          {CLIP_LENGTH_CHOICES.map((c) => (
            <button
              key={c.join("-")}
              type="button"
              className={`chip${same(d.clip_length, c) ? " chip-active" : ""}`}
              aria-pressed={same(d.clip_length, c)}
              onClick={() => onChange({ ...d, clip_length: [c[0], c[1]] })}
            >
              {c[0] === 0 ? t("getClips.detection.upTo", { count: c[1] }) : t("getClips.detection.lengthRange", { min: c[0], max: c[1] })}
            </button>
          ))}
        </div>
        <div className="gc-dual">
          <input
            type="range"
            min={CLIP_LENGTH.min}
            max={CLIP_LENGTH.max}
            step={CLIP_LENGTH.step}
            value={d.clip_length[0]}
            aria-label={t("getClips.detection.shortest")}
            onChange={(e) => onChange({ ...d, clip_length: moveClipLength(d.clip_length, 0, Number(e.target.value)) })}
          />
          <input
            type="range"
            min={CLIP_LENGTH.min}
            max={CLIP_LENGTH.max}
            step={CLIP_LENGTH.step}
            value={d.clip_length[1]}
            aria-label={t("getClips.detection.longest")}
            onChange={(e) => onChange({ ...d, clip_length: moveClipLength(d.clip_length, 1, Number(e.target.value)) })}
          />
        </div>
      </fieldset>
      <Field label={t("getClips.detection.maxClips")} hint={t("getClips.detection.maxClipsHint", { min: MAX_CLIPS.min, max: MAX_CLIPS.max })}>
        <input
          className="input gc-narrow-input"
          inputMode="numeric"
          value={maxText}
          placeholder={t("getClips.detection.automatic")}
          onChange={(e) => setMaxText(e.target.value)}
          onBlur={() => {
            const v = maxClipsFromText(maxText);
            setMaxText(v === null ? "" : String(v));
            onChange({ ...d, max_clips: v });
          }}
          data-testid="max-clips"
        />
      </Field>
      <PromptField kind="detect" label={t("getClips.detection.prompt")} value={d.prompt} onChange={(prompt) => onChange({ ...d, prompt })} withReset testId="detect-prompt" />
    </Section>
  );
}

// ---- captions --------------------------------------------------------------------

export function CaptionsSection({ c, onChange }: { c: CaptionsForm; onChange: (c: CaptionsForm) => void }) {
  const { t } = useT();
  const notices = useNotices();
  const mine = useLoad(() => api.listStylePresets("caption"), []);
  const [naming, setNaming] = useState<string | null>(null);
  const preset = captionPresetOf(c.style);
  const save = async (name: string) => {
    try {
      await api.saveStylePreset(name, "caption", c.style);
      setNaming(null);
      mine.reload();
      notices.info(t("presets.saved"), "success");
    } catch (e) {
      notices.fail("getClips.captions.saveStyleContext", e, () => save(name));
    }
  };
  const remove = async (id: string) => {
    try {
      await api.deleteStylePreset(id);
      mine.reload();
    } catch (e) {
      notices.fail("getClips.captions.deleteStyleContext", e, () => remove(id));
    }
  };
  const styleButton = (key: string, label: string, style: CaptionStyle, active: boolean, extra?: ReactNode) => (
    <li key={key} className={`gc-style${active ? " gc-style-active" : ""}`}>
      <button type="button" className="gc-style-pick" aria-pressed={active} onClick={() => onChange({ ...c, style: structuredClone(style) })} data-testid={`caption-style-${key}`}>
        <span className="gc-style-sample" aria-hidden="true" style={{ background: sampleBackdrop(style) }}>
          <CaptionSample captions={{ style }} em={13} words={2} />
        </span>
        <span className="small">{label}</span>
      </button>
      {extra}
    </li>
  );
  const userStyles = (mine.data ?? []).filter((s) => s.style && typeof s.style === "object");
  return (
    <Section
      title={t("getClips.captions.title")}
      testId="section-captions"
      aside={<Check label={t("getClips.captions.enabled")} checked={c.enabled} onChange={(enabled) => onChange({ ...c, enabled })} testId="captions-enabled" />}
    >
      <fieldset className="gc-fieldset" disabled={!c.enabled}>
        <legend className="field-label">
          {t("getClips.captions.style")}: <span data-testid="caption-style-name">{preset ? t(`presets.caption.${preset}`) : c.style.base?.font}</span>
        </legend>
        <ul className="gc-styles">
          {CAPTION_PRESETS.map((p) => styleButton(p.id, t(`presets.caption.${p.id}`), captionPreset(p.id)!, preset === p.id))}
          {userStyles.map((s) => {
            // A style saved by an earlier version, brought to what a job takes.
            const style = captionStyleFrom(s.style);
            return styleButton(
              s.id,
              s.name,
              style,
              !preset && sameStyle(style, c.style),
              <button type="button" className="btn btn-ghost btn-small" aria-label={t("getClips.captions.deleteStyle", { name: s.name })} onClick={() => remove(s.id)}>
                ×
              </button>,
            );
          })}
        </ul>
        {mine.error && (
          <NoticeCard notice={{ tone: "error", context: "getClips.captions.loadStylesContext", text: mine.error.message, support: mine.error.support, retry: mine.reload }} />
        )}
        {naming === null ? (
          <button type="button" className="btn btn-small" onClick={() => setNaming("")}>
            {t("getClips.captions.saveStyle")}
          </button>
        ) : (
          <form
            className="row end"
            onSubmit={(e) => {
              e.preventDefault();
              if (naming.trim()) save(naming.trim());
            }}
          >
            <Field label={t("getClips.captions.styleName")}>
              <input className="input" value={naming} onChange={(e) => setNaming(e.target.value)} autoFocus />
            </Field>
            <button type="submit" className="btn btn-primary btn-small" disabled={naming.trim() === ""}>
              {t("common.save")}
            </button>
            <button type="button" className="btn btn-ghost btn-small" onClick={() => setNaming(null)}>
              {t("common.cancel")}
            </button>
          </form>
        )}
        <Slider
          label={t("getClips.captions.size")}
          value={c.size}
          min={CAPTION_SIZE.min}
          max={CAPTION_SIZE.max}
          step={CAPTION_SIZE.step}
          onChange={(size) => onChange({ ...c, size })}
          testId="caption-size"
        />
        <p className="muted small" data-testid="caption-position">
          {t("getClips.captions.position", { x: Math.round(c.x * 100), y: Math.round(c.y * 100) })}
        </p>
      </fieldset>
    </Section>
  );
}

// ---- layout ------------------------------------------------------------------------

export function LayoutSection({ l, onChange, fullHd }: { l: LayoutForm; onChange: (l: LayoutForm) => void; fullHd: boolean }) {
  const { t } = useT();
  const forced = FIT_ONLY_RATIOS.includes(l.ratio);
  return (
    <Section title={t("getClips.layout.title")} testId="section-layout">
      <Radios
        name="gc-ratio"
        label={t("getClips.layout.ratio")}
        options={RATIOS.map((r) => ({ key: r, label: r === "none" ? t("getClips.layout.original") : r }))}
        value={l.ratio}
        onChange={(r) => onChange(changeRatio(l, r))}
        testId="ratio"
      />
      <Radios
        name="gc-mode"
        label={t("getClips.layout.mode")}
        options={MODES.map((m) => ({ key: m, label: t(`getClips.mode.${m}`), disabled: forced && m !== "fit" }))}
        value={l.mode}
        onChange={(mode) => onChange({ ...l, mode })}
        testId="mode"
      />
      {forced && <p className="muted small">{t("getClips.layout.fitOnly")}</p>}
      <Radios
        name="gc-quality"
        label={t("getClips.layout.quality")}
        options={[
          { key: "hd", label: t("getClips.quality.hd") },
          { key: "full_hd", label: t("getClips.quality.full_hd"), disabled: !fullHd },
        ]}
        value={fullHd ? l.quality : "hd"}
        onChange={(quality) => onChange({ ...l, quality })}
        testId="quality"
      />
      {!fullHd && <p className="muted small">{t("presets.qualityUnavailable")}</p>}
    </Section>
  );
}

// ---- library pools -------------------------------------------------------------------

function PoolPicker({ kinds, label, chosen, onChange, testId }: { kinds: api.AssetKind[]; label: string; chosen: string[]; onChange: (ids: string[]) => void; testId?: string }) {
  const { t } = useT();
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState("");
  const assets = useLoad(async () => (open ? (await Promise.all(kinds.map((k) => api.listAssets(k)))).flat() : null), [open, kinds.join(",")]);
  const q = query.trim().toLowerCase();
  const shown = (assets.data ?? []).filter((a) => q === "" || a.name.toLowerCase().includes(q) || a.tags.some((tag) => tag.toLowerCase().includes(q)));
  const toggle = (id: string) => onChange(chosen.includes(id) ? chosen.filter((x) => x !== id) : [...chosen, id]);
  return (
    <details className="gc-pool" onToggle={(e) => setOpen((e.target as HTMLDetailsElement).open)} data-testid={testId}>
      <summary>
        {label} · {chosen.length === 0 ? t("getClips.pool.any") : t("getClips.pool.chosen", { count: chosen.length })}
      </summary>
      {assets.error && (
        <NoticeCard notice={{ tone: "error", context: "getClips.pool.loadContext", text: assets.error.message, support: assets.error.support, retry: assets.reload }} />
      )}
      {open && !assets.data && !assets.error && <Progress value={null} />}
      {assets.data && (
        <div className="stack">
          <div className="row">
            <input className="input input-small" type="search" value={query} onChange={(e) => setQuery(e.target.value)} placeholder={t("getClips.pool.search")} aria-label={t("getClips.pool.search")} />
            {chosen.length > 0 && (
              <button type="button" className="btn btn-ghost btn-small" onClick={() => onChange([])}>
                {t("getClips.pool.clear")}
              </button>
            )}
          </div>
          {assets.data.length === 0 ? (
            <p className="muted small">
              {t("getClips.pool.empty")} <Link to="/library">{t("getClips.pool.toLibrary")}</Link>
            </p>
          ) : (
            <ul className="gc-pool-list">
              {shown.map((a) => (
                <li key={a.id}>
                  <label className="check">
                    <input type="checkbox" checked={chosen.includes(a.id)} onChange={() => toggle(a.id)} />
                    <span>{a.name}</span>
                  </label>
                </li>
              ))}
            </ul>
          )}
        </div>
      )}
    </details>
  );
}

// ---- editing style -------------------------------------------------------------------

export function EditingSection({ e, onChange }: { e: EditingStyleForm; onChange: (e: EditingStyleForm) => void }) {
  const { t } = useT();
  const musicOn = e.music.trim().toLowerCase() !== "none" && e.music.trim() !== "";
  return (
    <Section
      title={t("getClips.editing.title")}
      testId="section-editing"
      aside={<Check label={t("getClips.editing.enabled")} checked={e.enabled} onChange={(enabled) => onChange({ ...e, enabled })} testId="editing-enabled" />}
    >
      <fieldset className="gc-fieldset stack" disabled={!e.enabled}>
        <legend className="visually-hidden">{t("getClips.editing.title")}</legend>
        <Check label={t("getClips.editing.music")} checked={musicOn} onChange={(on) => onChange({ ...e, music: on ? "auto" : "None" })} />
        {musicOn && <PoolPicker kinds={["song"]} label={t("getClips.editing.musicPool")} chosen={e.music_pool} onChange={(music_pool) => onChange({ ...e, music_pool })} />}
        <fieldset className="gc-fieldset">
          <legend className="field-label">{t("getClips.editing.colorEffect")}</legend>
          <Check label={t("getClips.editing.colorAuto")} checked={e.color_effect_auto} onChange={(color_effect_auto) => onChange({ ...e, color_effect_auto })} />
          <div className="gc-effects" role="radiogroup" aria-label={t("getClips.editing.colorEffect")}>
            {COLOR_EFFECTS.map((fx) => (
              <label key={fx} className={`gc-effect${e.color_effect === fx ? " gc-effect-active" : ""}`}>
                <input
                  type="radio"
                  className="visually-hidden"
                  name="gc-effect"
                  value={fx}
                  checked={e.color_effect === fx}
                  disabled={e.color_effect_auto}
                  onChange={() => onChange({ ...e, color_effect: fx })}
                />
                <EffectPreview effect={fx as ColorEffect} width={96} />
                <span className="small">{t(`getClips.effect.${fx}`)}</span>
              </label>
            ))}
          </div>
        </fieldset>
        <Check label={t("getClips.editing.broll")} checked={e.broll} onChange={(broll) => onChange({ ...e, broll })} />
        {e.broll && <PoolPicker kinds={["footage", "image"]} label={t("getClips.editing.brollPool")} chosen={e.broll_pool} onChange={(broll_pool) => onChange({ ...e, broll_pool })} />}
        <Check label={t("getClips.editing.sfx")} checked={e.sfx} onChange={(sfx) => onChange({ ...e, sfx })} />
        <PromptField kind="edit" label={t("getClips.editing.prompt")} value={e.prompt} onChange={(prompt) => onChange({ ...e, prompt })} />
      </fieldset>
    </Section>
  );
}

// ---- branding --------------------------------------------------------------------------

export function BrandingSection({ b, onChange }: { b: BrandingForm; onChange: (b: BrandingForm) => void }) {
  const { t } = useT();
  const logos = useLoad(() => api.listWatermarks(), []);
  const name = (p: string) => {
    const i = logos.data?.indexOf(p) ?? -1;
    return watermarkName(p, t, i >= 0 ? i : undefined);
  };
  return (
    <Section title={t("getClips.branding.title")} testId="section-branding">
      {logos.error && (
        <NoticeCard notice={{ tone: "error", context: "getClips.branding.loadContext", text: logos.error.message, support: logos.error.support, retry: logos.reload }} />
      )}
      <fieldset className="gc-fieldset">
        <legend className="field-label">{t("getClips.branding.logo")}</legend>
        <div className="gc-logos" role="radiogroup" aria-label={t("getClips.branding.logo")} data-testid="watermark">
          {[null, ...(b.watermark_path && !(logos.data ?? []).includes(b.watermark_path) ? [b.watermark_path] : []), ...(logos.data ?? [])].map((p) => (
            <label key={p ?? ""} className={`gc-logo${b.watermark_path === p ? " gc-logo-active" : ""}`} title={p ? name(p) : undefined}>
              <input
                type="radio"
                className="visually-hidden"
                name="gc-watermark"
                value={p ?? ""}
                checked={b.watermark_path === p}
                onChange={() => onChange({ ...b, watermark_path: p })}
                aria-label={p ? name(p) : t("getClips.branding.none")}
              />
              {p ? <img src={mediaUrl(p)} alt="" /> : <span className="small muted">{t("getClips.branding.none")}</span>}
            </label>
          ))}
        </div>
      </fieldset>
      {logos.data && logos.data.length === 0 && (
        <p className="muted small">
          {t("getClips.branding.noLogos")} <Link to="/library">{t("getClips.pool.toLibrary")}</Link>
        </p>
      )}
      {b.watermark_path && (
        <>
          <Slider label={t("getClips.branding.size")} value={b.size} min={WATERMARK_SIZE.min} max={WATERMARK_SIZE.max} step={WATERMARK_SIZE.step} unit="%" onChange={(size) => onChange({ ...b, size })} />
          <Slider label={t("getClips.branding.opacity")} value={b.opacity} min={0} max={100} step={1} unit="%" onChange={(opacity) => onChange({ ...b, opacity })} />
          <p className="muted small">{t("getClips.branding.position", { x: Math.round(b.x), y: Math.round(b.y) })}</p>
        </>
      )}
    </Section>
  );
}
