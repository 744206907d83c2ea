// The workspace's inspector panels: the selected segment (times, layout,
// camera follow), captions, texts, censoring, music, and the look (colour,
// voice level, logos). Each edit is one committed snapshot.
import { useEffect, useRef, useState } from "react";
import * as api from "../../api";
import { PathField } from "../../components/files";
import { newRequestId, useEvent, useLoad } from "../../components/hooks";
import { useNotices } from "../../components/notice";
import { formatNumber } from "../../components/format";
import { watermarkName } from "../../components/names";
import { COLOR_EFFECTS, Field, Progress } from "../../components/ui";
import { useT } from "../../i18n";
import { LAYOUTS, customWindow, isPreset, presetWindows } from "../model/layouts";
import { newId } from "../model/ids";
import { normaliseCensorWord } from "../model/layers";
import { CAPTION_PRESETS, TEXT_PRESETS, captionPreset, defaultCaptionStyle, textPreset } from "../../getclips/stylePresets";
import { setRatio } from "../model/edits";
import { NEW_TEXT_MS, NEW_TEXT_SIZE, captionHome, newTextPlace, type Place } from "../model/placement";
import type { EditorSegment, EditorState, FrameSizes, LayoutName, Size, TextItem, VideoRecord } from "../model/types";
import { formatTime } from "./geometry";

type Change = (f: (s: EditorState) => EditorState) => void;
/** A list the workspace loaded (see useLoad), shared with a panel. */
type Loaded<T> = { data: T | null; reload: () => void };

const num = (v: string, fallback: number) => {
  const n = Number(v.replace(",", "."));
  return Number.isFinite(n) ? n : fallback;
};

/** A number field that commits on Enter or when it loses focus. */
export function NumberField({ label, value, onCommit, step = 0.1, min, max, testId, unit }: {
  label: string;
  value: number;
  onCommit: (v: number) => void;
  step?: number;
  min?: number;
  max?: number;
  testId?: string;
  unit?: string;
}) {
  const [text, setText] = useState(String(value));
  useEffect(() => setText(String(value)), [value]);
  const commit = () => {
    let v = num(text, value);
    if (min !== undefined) v = Math.max(min, v);
    if (max !== undefined) v = Math.min(max, v);
    if (v !== value) onCommit(v);
    else setText(String(value));
  };
  return (
    <Field label={unit ? `${label} (${unit})` : label}>
      <input
        className="input input-number"
        type="number"
        step={step}
        min={min}
        max={max}
        value={text}
        onChange={(e) => setText(e.target.value)}
        onBlur={commit}
        onKeyDown={(e) => e.key === "Enter" && commit()}
        data-testid={testId}
      />
    </Field>
  );
}

const round1 = (ms: number) => Math.round(ms / 100) / 10;

/** A file from disk imported into the library (songs, b-roll), then used at once. */
function ImportField({ kind, onImported }: { kind: api.AssetKind; onImported: (a: api.Asset) => void }) {
  const { t } = useT();
  const notices = useNotices();
  const [path, setPath] = useState("");
  const [request, setRequest] = useState<string | null>(null);
  const [fraction, setFraction] = useState<number | null>(null);
  useEvent<{ request_id: string; fraction: number }>("library://import", (p) => {
    if (p.request_id === request) setFraction(p.fraction);
  });
  const start = async () => {
    const id = newRequestId();
    setRequest(id);
    setFraction(null);
    try {
      const asset = await api.importAssetFromSource(kind, { type: "file", path: path.trim() }, null, false, id);
      setPath("");
      onImported(asset);
    } catch (e) {
      notices.fail("editorWorkspace.importContext", e, start);
    } finally {
      setRequest(null);
    }
  };
  return (
    <div className="stack">
      <PathField label={t("editorWorkspace.importFile")} value={path} onChange={setPath} mode="open" />
      {request ? (
        <Progress value={fraction} />
      ) : (
        <button type="button" className="btn btn-small" disabled={path.trim() === ""} onClick={start}>
          {t("editorWorkspace.import")}
        </button>
      )}
    </div>
  );
}

// ---------------------------------------------------------------------------

export function LayoutPicker({ segment, sizes, onPick }: { segment: EditorSegment; sizes: FrameSizes; onPick: (l: LayoutName) => void }) {
  const { t } = useT();
  const a = sizes.out.w / sizes.out.h;
  const boxW = a >= 1 ? 48 : Math.round(48 * a);
  const boxH = a >= 1 ? Math.round(48 / a) : 48;
  return (
    <div className="layout-grid" role="radiogroup" aria-label={t("editorWorkspace.layouts")}>
      {LAYOUTS.map((name) => {
        const windows = isPreset(name)
          ? presetWindows(name, sizes.out, sizes.src)
          : segment.layout === "Custom"
            ? segment.windows
            : [{ frame: { x: 0, y: 0, w: 1, h: 1 }, facecam: false }];
        const checked = segment.layout === name;
        return (
          <button
            key={name}
            type="button"
            role="radio"
            aria-checked={checked}
            className={`layout-choice${checked ? " layout-choice-on" : ""}`}
            onClick={() => onPick(name)}
            data-testid={`layout-${name}`}
          >
            <span className="layout-thumb" style={{ width: boxW, height: boxH }} aria-hidden="true">
              {windows.map((w, i) => (
                <span
                  key={i}
                  className={`layout-win${w.facecam ? " layout-win-round" : ""}`}
                  style={{ left: `${w.frame.x * 100}%`, top: `${w.frame.y * 100}%`, width: `${w.frame.w * 100}%`, height: `${w.frame.h * 100}%` }}
                />
              ))}
            </span>
            <span className="layout-name">{t(`editorWorkspace.layout.${name}`)}</span>
          </button>
        );
      })}
    </div>
  );
}

export type FollowChoice = "speaker" | "fresh" | `person:${number}`;

/** The render takes one to six windows per segment. */
const MAX_WINDOWS = 6;

/** Where a window of a "Custom" segment lies in the frame, in percent, and its removal. */
function WindowPlace({ segment, index, change }: { segment: EditorSegment; index: number; change: Change }) {
  const { t } = useT();
  const w = segment.windows[index];
  if (!w) return null;
  const pct = (v: number) => Math.round(v * 1000) / 10;
  const setFrame = (patch: Partial<EditorSegment["windows"][number]["frame"]>) =>
    change((s) => ({
      ...s,
      segments: s.segments.map((g) =>
        g.id === segment.id ? { ...g, windows: g.windows.map((x, j) => (j === index ? { ...x, frame: { ...x.frame, ...patch } } : x)) } : g,
      ),
    }));
  return (
    <div className="stack">
      <div className="row wrap">
        <NumberField label={t("editorWorkspace.windowLeft")} unit="%" value={pct(w.frame.x)} min={0} max={99} step={1} onCommit={(v) => setFrame({ x: v / 100, w: Math.min(w.frame.w, 1 - v / 100) })} />
        <NumberField label={t("editorWorkspace.windowTop")} unit="%" value={pct(w.frame.y)} min={0} max={99} step={1} onCommit={(v) => setFrame({ y: v / 100, h: Math.min(w.frame.h, 1 - v / 100) })} />
        <NumberField label={t("editorWorkspace.windowWidth")} unit="%" value={pct(w.frame.w)} min={1} max={100} step={1} onCommit={(v) => setFrame({ w: Math.min(v / 100, 1 - w.frame.x) })} />
        <NumberField label={t("editorWorkspace.windowHeight")} unit="%" value={pct(w.frame.h)} min={1} max={100} step={1} onCommit={(v) => setFrame({ h: Math.min(v / 100, 1 - w.frame.y) })} />
      </div>
      <label className="check">
        <input type="checkbox" checked={w.facecam} onChange={(e) => change((s) => ({ ...s, segments: s.segments.map((g) => (g.id === segment.id ? { ...g, windows: g.windows.map((x, j) => (j === index ? { ...x, facecam: e.target.checked } : x)) } : g)) }))} />
        {t("editorWorkspace.windowRound")}
      </label>
      {segment.windows.length > 1 && (
        <button type="button" className="btn btn-small btn-ghost" onClick={() => change((s) => ({ ...s, segments: s.segments.map((g) => (g.id === segment.id ? { ...g, windows: g.windows.filter((_, j) => j !== index) } : g)) }))}>
          {t("editorWorkspace.windowRemove")}
        </button>
      )}
    </div>
  );
}

/**
 * A window framed by hand: where its view looks and how close. Framing by
 * hand holds the view still (the follow keys are dropped). A drag is one
 * undo step: its first move commits, the rest fold into that snapshot.
 */
function Framing({ segment, index, change, amend }: { segment: EditorSegment; index: number; change: Change; amend: Change }) {
  const { t } = useT();
  const fresh = useRef(true);
  const w = segment.windows[index];
  const set = (patch: Partial<EditorSegment["windows"][number]["view"]>) => {
    const apply = (s: EditorState): EditorState => ({
      ...s,
      segments: s.segments.map((g) =>
        g.id === segment.id
          ? { ...g, windows: g.windows.map((x, j) => (j === index ? { ...x, view: { ...x.view, ...patch }, keys: [], personId: null } : x)) }
          : g,
      ),
    });
    if (fresh.current) {
      fresh.current = false;
      change(apply);
    } else amend(apply);
  };
  const end = () => {
    fresh.current = true;
  };
  const slider = (label: string, value: number, min: number, max: number, step: number, on: (v: number) => void, testId: string) => (
    <Field label={label}>
      <input
        className="input-range"
        type="range"
        min={min}
        max={max}
        step={step}
        value={value}
        onChange={(e) => on(Number(e.target.value))}
        onPointerUp={end}
        onKeyUp={end}
        onBlur={end}
        data-testid={testId}
      />
    </Field>
  );
  if (!w) return null;
  return (
    <div className="row wrap">
      {slider(t("editorWorkspace.frameX"), Math.round(w.view.cx * 100), 0, 100, 1, (v) => set({ cx: v / 100 }), `frame-x-${index}`)}
      {slider(t("editorWorkspace.frameY"), Math.round(w.view.cy * 100), 0, 100, 1, (v) => set({ cy: v / 100 }), `frame-y-${index}`)}
      {slider(t("editorWorkspace.frameZoom"), Math.round(w.view.zoom * 10) / 10, 1, 4, 0.1, (v) => set({ zoom: v }), `frame-zoom-${index}`)}
    </div>
  );
}

export function SegmentPanel(p: {
  state: EditorState;
  segment: EditorSegment | null;
  sizes: FrameSizes;
  playhead: number;
  duration: number;
  persons: number[];
  onLayout: (l: LayoutName) => void;
  onTimes: (start: number, end: number) => void;
  onSplit: () => void;
  onDelete: () => void;
  onAdd: () => void;
  onFollow: (windowIndex: number, choice: FollowChoice) => void;
  change: Change;
  amend: Change;
}) {
  const { t } = useT();
  const seg = p.segment;
  return (
    <div className="stack" data-testid="segment-panel">
      <div className="row wrap">
        <label className="check">
          <input type="checkbox" checked={p.state.snapCuts} onChange={(e) => p.change((s) => ({ ...s, snapCuts: e.target.checked }))} data-testid="snap-cuts" />
          {t("editorWorkspace.snapCuts")}
        </label>
        <label className="check">
          <input type="checkbox" checked={p.state.faceTracking} onChange={(e) => p.change((s) => ({ ...s, faceTracking: e.target.checked }))} data-testid="face-tracking" />
          {t("editorWorkspace.faceTracking")}
        </label>
      </div>
      {!seg && <p className="muted">{t("editorWorkspace.selectSegment")}</p>}
      {seg && (
        <>
          <h3 className="h3">{t("editorWorkspace.segmentTitle", { start: formatTime(seg.start), end: formatTime(seg.end) })}</h3>
          <div className="row wrap">
            <NumberField label={t("editorWorkspace.start")} unit="s" value={round1(seg.start)} min={0} max={p.duration / 1000} onCommit={(v) => p.onTimes(v * 1000, seg.end)} testId="segment-start" />
            <NumberField label={t("editorWorkspace.end")} unit="s" value={round1(seg.end)} min={0} max={p.duration / 1000} onCommit={(v) => p.onTimes(seg.start, v * 1000)} testId="segment-end" />
          </div>
          <div className="row wrap">
            <button type="button" className="btn btn-small" onClick={p.onSplit} disabled={!(p.playhead > seg.start + 100 && p.playhead < seg.end - 100)} data-testid="segment-split">
              {t("editorWorkspace.split")}
            </button>
            <button type="button" className="btn btn-small btn-ghost" onClick={p.onDelete} disabled={p.state.segments.length < 2} data-testid="segment-delete">
              {t("editorWorkspace.deleteSegment")}
            </button>
          </div>
          <h3 className="h3">{t("editorWorkspace.layouts")}</h3>
          <LayoutPicker segment={seg} sizes={p.sizes} onPick={p.onLayout} />
          {seg.windows.length > 0 && (
            <div className="stack">
              <h3 className="h3">{t("editorWorkspace.follow")}</h3>
              {seg.windows.map((w, i) => (
                <fieldset key={i} className="card stack">
                  <legend>{t("editorWorkspace.window", { n: i + 1 })}</legend>
                  <Field label={t("editorWorkspace.followWith")}>
                    <select
                      className="input"
                      value={w.personId !== null ? `person:${w.personId}` : ""}
                      onChange={(e) => e.target.value && p.onFollow(i, e.target.value as FollowChoice)}
                    >
                      <option value="">{w.keys.length > 0 ? t("editorWorkspace.followPlanned") : t("editorWorkspace.followNone")}</option>
                      <option value="speaker">{t("editorWorkspace.followSpeaker")}</option>
                      <option value="fresh">{t("editorWorkspace.followFresh")}</option>
                      {p.persons.map((id) => (
                        <option key={id} value={`person:${id}`}>
                          {t("editorWorkspace.person", { n: id })}
                        </option>
                      ))}
                    </select>
                  </Field>
                  <Framing segment={seg} index={i} change={p.change} amend={p.amend} />
                  {seg.layout === "Custom" && <WindowPlace segment={seg} index={i} change={p.change} />}
                </fieldset>
              ))}
              {seg.layout === "Custom" && seg.windows.length < MAX_WINDOWS && (
                <button
                  type="button"
                  className="btn btn-small"
                  onClick={() => p.change((s) => ({ ...s, segments: s.segments.map((g) => (g.id === seg.id ? { ...g, windows: [...g.windows, { ...customWindow(), frame: { x: 0.25, y: 0.25, w: 0.5, h: 0.5 } }] } : g)) }))}
                  data-testid="window-add"
                >
                  {t("editorWorkspace.windowAdd")}
                </button>
              )}
            </div>
          )}
        </>
      )}
      <button type="button" className="btn btn-small" onClick={p.onAdd} data-testid="segment-add">
        {t("editorWorkspace.addSegment")}
      </button>
    </div>
  );
}

// ---------------------------------------------------------------------------

function StylePresets({ kind, style, onApply }: { kind: "caption" | "text"; style: Record<string, unknown>; onApply: (s: Record<string, unknown>) => void }) {
  const { t } = useT();
  const notices = useNotices();
  const presets = useLoad(() => api.listStylePresets(kind), [kind]);
  const [name, setName] = useState("");
  const save = async () => {
    try {
      await api.saveStylePreset(name.trim(), kind, style);
      setName("");
      presets.reload();
    } catch (e) {
      notices.fail("editorWorkspace.style.saveContext", e, save);
    }
  };
  const remove = async (id: string) => {
    try {
      await api.deleteStylePreset(id);
      presets.reload();
    } catch (e) {
      notices.fail("editorWorkspace.style.deleteContext", e);
    }
  };
  return (
    <div className="stack">
      <Field label={t("editorWorkspace.style.looks")}>
        <select
          className="input"
          value=""
          onChange={(e) => {
            const v = e.target.value;
            if (v.startsWith("builtin:")) {
              const id = v.slice("builtin:".length);
              const style = kind === "caption" ? captionPreset(id) : textPreset(id);
              if (style) onApply(style as unknown as Record<string, unknown>);
              return;
            }
            const found = presets.data?.find((x) => x.id === v);
            if (found && typeof found.style === "object" && found.style !== null) onApply(found.style as Record<string, unknown>);
          }}
          data-testid={`${kind}-style`}
        >
          <option value="">{t("editorWorkspace.style.choose")}</option>
          <optgroup label={t("editorWorkspace.style.builtIn")}>
            {(kind === "caption" ? CAPTION_PRESETS : TEXT_PRESETS).map((p) => (
              <option key={p.id} value={`builtin:${p.id}`}>
                {t(`presets.${kind}.${p.id}`)}
              </option>
            ))}
          </optgroup>
          <optgroup label={presets.error ? t("editorWorkspace.style.unavailable") : t("editorWorkspace.style.presets")}>
            {presets.data?.map((x) => (
              <option key={x.id} value={x.id}>
                {x.name}
              </option>
            ))}
          </optgroup>
        </select>
      </Field>
      <div className="row">
        <input className="input" value={name} maxLength={60} placeholder={t("editorWorkspace.style.name")} aria-label={t("editorWorkspace.style.name")} onChange={(e) => setName(e.target.value)} />
        <button type="button" className="btn btn-small" disabled={name.trim() === ""} onClick={save}>
          {t("editorWorkspace.style.save")}
        </button>
      </div>
      {presets.data && presets.data.length > 0 && (
        <ul className="chips">
          {presets.data.map((x) => (
            <li key={x.id} className="chip">
              {x.name}
              <button type="button" className="chip-x" aria-label={t("editorWorkspace.style.delete", { name: x.name })} onClick={() => remove(x.id)}>
                ×
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

/** Font, weight, colour and capitals of a text style (a caption's "base"). */
function StyleFields({ style, onChange }: { style: Record<string, unknown>; onChange: (s: Record<string, unknown>) => void }) {
  const { t } = useT();
  const fonts = useLoad(() => api.listFonts(), []);
  const families = [...new Set((fonts.data ?? []).map((f) => f.family))].sort();
  const font = typeof style.font === "string" ? style.font : "";
  const color = typeof style.color === "string" && /^#[0-9a-fA-F]{6}$/.test(style.color) ? style.color : "#ffffff";
  return (
    <div className="row wrap">
      <Field label={t("editorWorkspace.style.font")}>
        <select className="input" value={font} onChange={(e) => onChange({ ...style, font: e.target.value })}>
          {font !== "" && !families.includes(font) && <option value={font}>{font}</option>}
          <option value="">{t("editorWorkspace.style.defaultFont")}</option>
          {families.map((f) => (
            <option key={f} value={f}>
              {f}
            </option>
          ))}
        </select>
      </Field>
      <Field label={t("editorWorkspace.style.color")}>
        <input className="input input-color" type="color" value={color} onChange={(e) => onChange({ ...style, color: e.target.value })} />
      </Field>
      <label className="check">
        <input type="checkbox" checked={style.uppercase === true} onChange={(e) => onChange({ ...style, uppercase: e.target.checked })} />
        {t("editorWorkspace.style.uppercase")}
      </label>
    </div>
  );
}

export function CaptionPanel({ state, change, length, jobPlace }: { state: EditorState; change: Change; length: number; jobPlace: Place }) {
  const { t } = useT();
  const c = state.caption;
  const base = (c && typeof c.style.base === "object" && c.style.base !== null ? c.style.base : {}) as Record<string, unknown>;
  const set = (patch: Partial<NonNullable<EditorState["caption"]>>) => change((s) => (s.caption ? { ...s, caption: { ...s.caption, ...patch } } : s));
  return (
    <div className="stack" data-testid="caption-panel">
      <label className="check">
        <input
          type="checkbox"
          checked={c !== null}
          onChange={(e) =>
            change((s) => ({
              ...s,
              caption: e.target.checked
                ? { start: 0, end: length, ...captionHome(s.segments, jobPlace), size: 50, style: defaultCaptionStyle() as unknown as Record<string, unknown> }
                : null,
            }))
          }
          data-testid="captions-on"
        />
        {t("editorWorkspace.captions.show")}
      </label>
      {c && (
        <>
          <div className="row wrap">
            <NumberField label={t("editorWorkspace.from")} unit="s" value={round1(c.start)} min={0} max={length / 1000} onCommit={(v) => set({ start: v * 1000 })} />
            <NumberField label={t("editorWorkspace.to")} unit="s" value={round1(c.end)} min={0} max={length / 1000} onCommit={(v) => set({ end: v * 1000 })} />
            <NumberField label={t("editorWorkspace.size")} value={c.size} step={1} min={8} max={200} onCommit={(v) => set({ size: Math.round(v) })} />
          </div>
          <Position x={c.x} y={c.y} onChange={(x, y) => set({ x, y })} />
          <StyleFields style={base} onChange={(b) => set({ style: { ...c.style, base: b } })} />
          <StylePresets kind="caption" style={c.style} onApply={(style) => set({ style })} />
        </>
      )}
    </div>
  );
}

function Position({ x, y, onChange }: { x: number; y: number; onChange: (x: number, y: number) => void }) {
  const { t } = useT();
  return (
    <div className="row wrap">
      <Field label={t("editorWorkspace.x")}>
        <input className="input-range" type="range" min={0} max={100} value={Math.round(x * 100)} onChange={(e) => onChange(Number(e.target.value) / 100, y)} />
      </Field>
      <Field label={t("editorWorkspace.y")}>
        <input className="input-range" type="range" min={0} max={100} value={Math.round(y * 100)} onChange={(e) => onChange(x, Number(e.target.value) / 100)} />
      </Field>
    </div>
  );
}

export function TextsPanel({ state, change, amend, at, length, out }: { state: EditorState; change: Change; amend: Change; at: number; length: number; out: Size }) {
  const { t } = useT();
  const patched = (id: string, patch: Partial<TextItem>) => (s: EditorState) => ({ ...s, texts: s.texts.map((x) => (x.id === id ? { ...x, ...patch } : x)) });
  const set = (id: string, patch: Partial<TextItem>) => change(patched(id, patch));
  // Typing shows at once; one run of typing is one undo step.
  const type = (id: string, content: string, first: boolean) => (first ? change : amend)(patched(id, { content }));
  // A new text goes where the layout leaves the people free and no other text shows.
  const add = () =>
    change((s) => {
      const start = Math.min(at, Math.max(0, length - 1000));
      return {
        ...s,
        texts: [
          ...s.texts,
          {
            id: newId("t"),
            start,
            end: Math.min(length, at + NEW_TEXT_MS),
            content: t("editorWorkspace.texts.sample"),
            style: (textPreset(TEXT_PRESETS[0].id) ?? {}) as unknown as Record<string, unknown>,
            ...newTextPlace(s, start, out),
            size: NEW_TEXT_SIZE,
          },
        ],
      };
    });
  return (
    <div className="stack" data-testid="texts-panel">
      {state.texts.length === 0 && <p className="muted">{t("editorWorkspace.texts.none")}</p>}
      {state.texts.map((x, i) => (
        <fieldset key={x.id} className="card stack">
          <legend>{t("editorWorkspace.texts.item", { n: i + 1 })}</legend>
          <Field label={t("editorWorkspace.texts.content")}>
            <TextInput value={x.content} onType={(v, first) => type(x.id, v, first)} />
          </Field>
          <div className="row wrap">
            <NumberField label={t("editorWorkspace.from")} unit="s" value={round1(x.start)} min={0} max={length / 1000} onCommit={(v) => set(x.id, { start: v * 1000 })} />
            <NumberField label={t("editorWorkspace.to")} unit="s" value={round1(x.end)} min={0} max={length / 1000} onCommit={(v) => set(x.id, { end: v * 1000 })} />
            <NumberField label={t("editorWorkspace.size")} value={x.size} step={1} min={8} max={300} onCommit={(v) => set(x.id, { size: Math.round(v) })} />
          </div>
          <Position x={x.x} y={x.y} onChange={(px, py) => set(x.id, { x: px, y: py })} />
          <StyleFields style={x.style} onChange={(style) => set(x.id, { style })} />
          <StylePresets kind="text" style={x.style} onApply={(style) => set(x.id, { style })} />
          <button type="button" className="btn btn-small btn-ghost" onClick={() => change((s) => ({ ...s, texts: s.texts.filter((y) => y.id !== x.id) }))}>
            {t("editorWorkspace.remove")}
          </button>
        </fieldset>
      ))}
      <button type="button" className="btn btn-small" onClick={add} data-testid="text-add">
        {t("editorWorkspace.texts.add")}
      </button>
    </div>
  );
}

/** An overlay's text, applied as it is typed; line breaks start new lines. */
function TextInput({ value, onType }: { value: string; onType: (v: string, first: boolean) => void }) {
  const typing = useRef(false);
  return (
    <textarea
      className="input"
      rows={2}
      value={value}
      maxLength={200}
      onChange={(e) => {
        onType(e.target.value, !typing.current);
        typing.current = true;
      }}
      onBlur={() => {
        typing.current = false;
      }}
      data-testid="text-content"
    />
  );
}

// ---------------------------------------------------------------------------

export function CensorPanel({ state, change, spans }: { state: EditorState; change: Change; spans: number }) {
  const { t } = useT();
  const notices = useNotices();
  const remembered = useLoad(() => api.listCensorWords(), []);
  const sfx = useLoad(() => api.listAssets("sfx"), []);
  const [word, setWord] = useState("");
  const terms = state.censor.terms;
  const has = (w: string) => terms.some((x) => normaliseCensorWord(x) === normaliseCensorWord(w));
  const addTerms = (ws: string[]) => {
    const fresh = ws.filter((w) => normaliseCensorWord(w) !== "" && !has(w));
    if (fresh.length > 0) change((s) => ({ ...s, censor: { ...s.censor, terms: [...s.censor.terms, ...fresh] } }));
  };
  const remember = async () => {
    try {
      await api.rememberCensorWords(terms);
      remembered.reload();
    } catch (e) {
      notices.fail("editorWorkspace.censor.rememberContext", e, remember);
    }
  };
  const forget = async (w: string) => {
    try {
      await api.forgetCensorWord(w);
      remembered.reload();
    } catch (e) {
      notices.fail("editorWorkspace.censor.forgetContext", e);
    }
  };
  return (
    <div className="stack" data-testid="censor-panel">
      <form
        className="row"
        onSubmit={(e) => {
          e.preventDefault();
          addTerms(word.split(","));
          setWord("");
        }}
      >
        <input className="input" value={word} onChange={(e) => setWord(e.target.value)} placeholder={t("editorWorkspace.censor.placeholder")} aria-label={t("editorWorkspace.censor.word")} data-testid="censor-input" />
        <button type="submit" className="btn btn-small" disabled={word.trim() === ""}>
          {t("editorWorkspace.censor.add")}
        </button>
      </form>
      {terms.length > 0 && (
        <ul className="chips">
          {terms.map((w) => (
            <li key={w} className="chip">
              {w}
              <button type="button" className="chip-x" aria-label={t("editorWorkspace.censor.removeWord", { word: w })} onClick={() => change((s) => ({ ...s, censor: { ...s.censor, terms: s.censor.terms.filter((x) => x !== w) } }))}>
                ×
              </button>
            </li>
          ))}
        </ul>
      )}
      <p className="muted small" data-testid="censor-count">
        {t("editorWorkspace.censor.spans", { count: spans })}
      </p>
      <div className="row wrap">
        <label className="check">
          <input type="checkbox" checked={state.censor.captions} onChange={(e) => change((s) => ({ ...s, censor: { ...s.censor, captions: e.target.checked } }))} />
          {t("editorWorkspace.censor.captions")}
        </label>
        <label className="check">
          <input type="checkbox" checked={state.censor.audio} onChange={(e) => change((s) => ({ ...s, censor: { ...s.censor, audio: e.target.checked } }))} />
          {t("editorWorkspace.censor.audio")}
        </label>
      </div>
      <Field label={t("editorWorkspace.censor.sound")}>
        <select className="input" value={state.censor.sfxAssetId ?? ""} onChange={(e) => change((s) => ({ ...s, censor: { ...s.censor, sfxAssetId: e.target.value || null } }))}>
          <option value="">{t("editorWorkspace.censor.silence")}</option>
          {sfx.data?.map((a) => (
            <option key={a.id} value={a.id}>
              {a.name}
            </option>
          ))}
        </select>
      </Field>
      <div className="row wrap">
        <button type="button" className="btn btn-small" disabled={terms.length === 0} onClick={remember}>
          {t("editorWorkspace.censor.remember")}
        </button>
      </div>
      {remembered.data && remembered.data.length > 0 && (
        <div className="stack">
          <h3 className="h3">{t("editorWorkspace.censor.remembered")}</h3>
          <ul className="chips">
            {remembered.data.map((w) => (
              <li key={w} className="chip">
                <button type="button" className="chip-add" onClick={() => addTerms([w])} disabled={has(w)}>
                  {w}
                </button>
                <button type="button" className="chip-x" aria-label={t("editorWorkspace.censor.forget", { word: w })} onClick={() => forget(w)}>
                  ×
                </button>
              </li>
            ))}
          </ul>
        </div>
      )}
    </div>
  );
}

// ---------------------------------------------------------------------------

export function MusicPanel({ state, change, length, songs, gainDb, onSongsChanged }: {
  state: EditorState;
  change: Change;
  length: number;
  songs: api.Asset[] | null;
  gainDb: (assetId: string) => number;
  onSongsChanged: () => void;
}) {
  const { t, lang } = useT();
  const name = (id: string) => songs?.find((s) => s.id === id)?.name ?? id;
  const setItem = (id: string, patch: Partial<EditorState["music"][number]>) =>
    change((s) => ({ ...s, music: s.music.map((m) => (m.id === id ? { ...m, ...patch } : m)) }));
  return (
    <div className="stack" data-testid="music-panel">
      {state.music.length === 0 && <p className="muted">{t("editorWorkspace.music.none")}</p>}
      {state.music.map((m) => {
        const adjust = m.volume.length > 0 ? m.volume[0].db : 0;
        return (
          <fieldset key={m.id} className="card stack">
            <legend>{name(m.assetId)}</legend>
            <p className="small" data-testid="music-level">
              {t("editorWorkspace.music.level", { db: formatNumber(gainDb(m.assetId) + adjust, lang, { minimumFractionDigits: 1, maximumFractionDigits: 1 }) })}
            </p>
            <div className="row wrap">
              <NumberField label={t("editorWorkspace.from")} unit="s" value={round1(m.start)} min={0} max={length / 1000} onCommit={(v) => setItem(m.id, { start: v * 1000 })} />
              <NumberField label={t("editorWorkspace.to")} unit="s" value={round1(m.end)} min={0} max={length / 1000} onCommit={(v) => setItem(m.id, { end: v * 1000 })} />
              <NumberField label={t("editorWorkspace.music.adjust")} unit="dB" value={adjust} step={1} min={-30} max={12} onCommit={(v) => setItem(m.id, { volume: v === 0 ? [] : [{ t_ms: 0, db: v }] })} />
            </div>
            <button type="button" className="btn btn-small btn-ghost" onClick={() => change((s) => ({ ...s, music: s.music.filter((x) => x.id !== m.id) }))}>
              {t("editorWorkspace.remove")}
            </button>
          </fieldset>
        );
      })}
      <Field label={t("editorWorkspace.music.add")}>
        <select
          className="input"
          value=""
          onChange={(e) => {
            const assetId = e.target.value;
            if (assetId) change((s) => ({ ...s, music: [...s.music, { id: newId("m"), assetId, start: 0, end: length, volume: [] }] }));
          }}
        >
          <option value="">{songs === null ? t("editorWorkspace.loading") : t("editorWorkspace.music.choose")}</option>
          {songs?.map((a) => (
            <option key={a.id} value={a.id}>
              {a.name}
            </option>
          ))}
        </select>
      </Field>
      <ImportField
        kind="song"
        onImported={(a) => {
          onSongsChanged();
          change((s) => ({ ...s, music: [...s.music, { id: newId("m"), assetId: a.id, start: 0, end: length, volume: [] }] }));
        }}
      />
    </div>
  );
}

// ---------------------------------------------------------------------------

const RATIOS = ["9:16", "1:1", "4:5", "16:9", "none"] as const;

export function LookPanel({ state, change, length, video, jobPlace }: { state: EditorState; change: Change; length: number; video: VideoRecord; jobPlace: Place }) {
  const { t } = useT();
  const notices = useNotices();
  const logos = useLoad(() => api.listWatermarks(), []);
  const [logoPath, setLogoPath] = useState("");
  const whole = state.colorEffects.length === 1 && state.colorEffects[0].start <= 0 && state.colorEffects[0].end >= length ? state.colorEffects[0].effect : null;
  const voice = state.voiceVolume.length > 0 ? state.voiceVolume[0].db : 0;
  const addLogo = async () => {
    try {
      const saved = await api.saveWatermark(logoPath.trim());
      setLogoPath("");
      logos.reload();
      change((s) => ({ ...s, watermarks: [...s.watermarks, { id: newId("w"), path: saved, start: 0, end: length, x: 0.85, y: 0.08, size: 12, opacity: 100 }] }));
    } catch (e) {
      notices.fail("editorWorkspace.look.logoContext", e, addLogo);
    }
  };
  const setMark = (id: string, patch: Partial<EditorState["watermarks"][number]>) =>
    change((s) => ({ ...s, watermarks: s.watermarks.map((w) => (w.id === id ? { ...w, ...patch } : w)) }));
  return (
    <div className="stack" data-testid="look-panel">
      <Field label={t("editorWorkspace.look.ratio")}>
        <select className="input" value={state.ratio} onChange={(e) => change((s) => setRatio(s, e.target.value, video, jobPlace))} data-testid="ratio">
          {!(RATIOS as readonly string[]).includes(state.ratio) && <option value={state.ratio}>{state.ratio}</option>}
          {RATIOS.map((r) => (
            <option key={r} value={r}>
              {r === "none" ? t("editorWorkspace.look.ratioSource") : r}
            </option>
          ))}
        </select>
      </Field>
      <Field label={t("editorWorkspace.look.effect")}>
        <select
          className="input"
          value={whole ?? (state.colorEffects.length === 0 ? "original" : "")}
          onChange={(e) => {
            const effect = e.target.value;
            if (!effect) return;
            change((s) => ({ ...s, colorEffects: effect === "original" ? [] : [{ id: newId("fx"), start: 0, end: length, effect }] }));
          }}
          data-testid="color-effect"
        >
          {whole === null && state.colorEffects.length > 0 && <option value="">{t("editorWorkspace.look.mixed")}</option>}
          {COLOR_EFFECTS.map((fx) => (
            <option key={fx} value={fx}>
              {t(`editorWorkspace.effect.${fx}`)}
            </option>
          ))}
        </select>
      </Field>
      <NumberField label={t("editorWorkspace.look.voice")} unit="dB" value={voice} step={1} min={-30} max={12} onCommit={(v) => change((s) => ({ ...s, voiceVolume: v === 0 ? [] : [{ t_ms: 0, db: v }] }))} />
      <h3 className="h3">{t("editorWorkspace.look.logos")}</h3>
      {state.watermarks.map((w) => (
        <fieldset key={w.id} className="card stack">
          <legend>{watermarkName(w.path, t)}</legend>
          <Position x={w.x} y={w.y} onChange={(x, y) => setMark(w.id, { x, y })} />
          <div className="row wrap">
            <NumberField label={t("editorWorkspace.look.logoSize")} unit="%" value={w.size} step={1} min={4} max={40} onCommit={(v) => setMark(w.id, { size: v })} />
            <NumberField label={t("editorWorkspace.look.opacity")} unit="%" value={w.opacity} step={1} min={0} max={100} onCommit={(v) => setMark(w.id, { opacity: v })} />
          </div>
          <button type="button" className="btn btn-small btn-ghost" onClick={() => change((s) => ({ ...s, watermarks: s.watermarks.filter((x) => x.id !== w.id) }))}>
            {t("editorWorkspace.remove")}
          </button>
        </fieldset>
      ))}
      <Field label={t("editorWorkspace.look.savedLogos")}>
        <select
          className="input"
          value=""
          onChange={(e) => {
            const path = e.target.value;
            if (path) change((s) => ({ ...s, watermarks: [...s.watermarks, { id: newId("w"), path, start: 0, end: length, x: 0.85, y: 0.08, size: 12, opacity: 100 }] }));
          }}
        >
          <option value="">{t("editorWorkspace.look.chooseLogo")}</option>
          {logos.data?.map((p, i) => (
            <option key={p} value={p}>
              {watermarkName(p, t, i)}
            </option>
          ))}
        </select>
      </Field>
      <PathField label={t("editorWorkspace.look.newLogo")} value={logoPath} onChange={setLogoPath} mode="open" />
      <button type="button" className="btn btn-small" disabled={logoPath.trim() === ""} onClick={addLogo}>
        {t("editorWorkspace.look.addLogo")}
      </button>
    </div>
  );
}

// ---------------------------------------------------------------------------

/** B-roll: a library picture or clip shown in a window of the selected segment for a while. */
export function BrollPanel({ change, segment, playhead, footage, images }: {
  change: Change;
  segment: EditorSegment | null;
  playhead: number;
  /** the library's clips and pictures, loaded by the workspace (the preview shows them too) */
  footage: Loaded<api.Asset[]>;
  images: Loaded<api.Asset[]>;
}) {
  const { t } = useT();
  const notices = useNotices();
  const [windowIndex, setWindowIndex] = useState(0);
  const [busy, setBusy] = useState(false);
  if (!segment) return <p className="muted">{t("editorWorkspace.selectSegment")}</p>;
  const assets = [...(footage.data ?? []).map((a) => ({ a, media: "footage" as const })), ...(images.data ?? []).map((a) => ({ a, media: "image" as const }))];
  const name = (id: string) => assets.find((x) => x.a.id === id)?.a.name ?? id;
  const setWindow = (i: number, broll: EditorSegment["windows"][number]["broll"]) =>
    change((s) => ({
      ...s,
      segments: s.segments.map((g) => (g.id === segment.id ? { ...g, windows: g.windows.map((w, j) => (j === i ? { ...w, broll } : w)) } : g)),
    }));
  const add = async (assetId: string, imported?: { a: api.Asset; media: "footage" | "image" }) => {
    const found = imported ?? assets.find((x) => x.a.id === assetId);
    if (!found) return;
    setBusy(true);
    try {
      // The picture's size frames the b-roll's view.
      const probe = await api.probeVideo(found.a.path);
      if (!probe.width || !probe.height) throw new Error(t("editorWorkspace.broll.noSize"));
      const start = Math.min(Math.max(playhead, segment.start), Math.max(segment.start, segment.end - 500));
      setWindow(Math.min(windowIndex, segment.windows.length - 1), {
        assetId,
        media: found.media,
        dims: { w: probe.width, h: probe.height },
        start,
        end: Math.min(segment.end, start + 3000),
        view: { cx: 0.5, cy: 0.5, zoom: 1, aspect: null },
        keys: [],
        muted: true,
        volume: [],
      });
    } catch (e) {
      notices.fail("editorWorkspace.broll.context", e, () => add(assetId));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="stack" data-testid="broll-panel">
      {segment.windows.map((w, i) =>
        w.broll ? (
          <fieldset key={i} className="card stack">
            <legend>{t("editorWorkspace.window", { n: i + 1 })}: {name(w.broll.assetId)}</legend>
            <div className="row wrap">
              <NumberField label={t("editorWorkspace.from")} unit="s" value={round1(w.broll.start)} min={segment.start / 1000} max={segment.end / 1000} onCommit={(v) => w.broll && v * 1000 < w.broll.end && setWindow(i, { ...w.broll, start: v * 1000 })} />
              <NumberField label={t("editorWorkspace.to")} unit="s" value={round1(w.broll.end)} min={segment.start / 1000} max={segment.end / 1000} onCommit={(v) => w.broll && v * 1000 > w.broll.start && setWindow(i, { ...w.broll, end: v * 1000 })} />
            </div>
            {w.broll.media === "footage" && (
              <label className="check">
                <input type="checkbox" checked={!w.broll.muted} onChange={(e) => w.broll && setWindow(i, { ...w.broll, muted: !e.target.checked })} />
                {t("editorWorkspace.broll.sound")}
              </label>
            )}
            <button type="button" className="btn btn-small btn-ghost" onClick={() => setWindow(i, null)}>
              {t("editorWorkspace.remove")}
            </button>
          </fieldset>
        ) : null,
      )}
      {segment.windows.length > 1 && (
        <Field label={t("editorWorkspace.broll.window")}>
          <select className="input" value={windowIndex} onChange={(e) => setWindowIndex(Number(e.target.value))}>
            {segment.windows.map((_, i) => (
              <option key={i} value={i}>
                {t("editorWorkspace.window", { n: i + 1 })}
              </option>
            ))}
          </select>
        </Field>
      )}
      <Field label={t("editorWorkspace.broll.add")}>
        <select className="input" value="" disabled={busy} onChange={(e) => e.target.value && add(e.target.value)}>
          <option value="">{footage.data === null || images.data === null ? t("editorWorkspace.loading") : t("editorWorkspace.broll.choose")}</option>
          {assets.map(({ a, media }) => (
            <option key={a.id} value={a.id}>
              {t(media === "footage" ? "editorWorkspace.broll.footage" : "editorWorkspace.broll.image", { name: a.name })}
            </option>
          ))}
        </select>
      </Field>
      <ImportField
        kind="footage"
        onImported={(a) => {
          footage.reload();
          add(a.id, { a, media: "footage" });
        }}
      />
    </div>
  );
}
