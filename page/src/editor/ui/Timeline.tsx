// The timeline: the source on one axis, zoomed and scrolled, with its
// tracks (filmstrip, waveform, kept segments with their cuts, camera keys and
// speakers, b-roll, music, caption words, texts, censored spans). Every track
// draws only what lies in the visible window: lists are searched by halving
// (geometry.visibleItems) and the waveform is one canvas of the view's width,
// so a three-hour source costs what its visible minute costs.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { useT } from "../../i18n";
import { mediaUrl } from "../../transport";
import type { EditorSegment } from "../model/types";
import { coalesce, formatTime, lanesOf, msToX, visibleItems, xToMs, zoomView, clampView, type TimeView } from "./geometry";

export interface Span {
  id: string;
  start: number;
  end: number;
  label?: string;
  tone?: string;
}
export interface TimelineWord {
  index: number;
  start: number;
  end: number;
  text: string;
  censored: boolean;
}
export interface TimelineLayers {
  music: Span[];
  texts: Span[];
  censor: Span[];
  broll: Span[];
  keys: { id: string; t: number }[];
  speakers: Span[];
  effects: Span[];
}
export interface TimelineProps {
  duration: number;
  view: TimeView;
  onView: (v: TimeView) => void;
  playhead: number;
  onSeek: (t: number) => void;
  segments: readonly EditorSegment[];
  selectedId: string | null;
  onSelect: (id: string) => void;
  /** a cut moved; `final` when the drag ended (one undo step) */
  onCut: (segmentId: string, edge: "start" | "end", t: number) => void;
  /** where a dragged cut lands (snapping), given the time under the pointer */
  snap: (t: number) => number;
  /** words sorted by start; maxWordMs the longest */
  words: readonly TimelineWord[];
  maxWordMs: number;
  layers: TimelineLayers;
  waveform: { start: number; end: number; peaks: number[] } | null;
  filmstrip: { t_ms: number; path: string }[];
  filmstripInterval: number;
  height: number;
  /** the width to assume before the element can be measured */
  initialWidth?: number;
}

const ROWS = [
  ["film", 44],
  ["wave", 44],
  ["cuts", 34],
  ["camera", 18],
  ["broll", 18],
  ["music", 18],
  ["words", 22],
  ["texts", 26],
  ["censor", 14],
  ["effects", 14],
] as const;
type Row = (typeof ROWS)[number][0];
const RULER = 20;
/** Texts at the same time stand in lanes of the texts row, at most this many. */
const TEXT_LANES = 3;
const LABEL_W = 76;
const rowTop = (() => {
  const out = {} as Record<Row, { top: number; h: number }>;
  let y = RULER;
  for (const [name, h] of ROWS) {
    out[name] = { top: y, h };
    y += h + 2;
  }
  return out;
})();
export const TRACKS_CONTENT_H = Object.values(rowTop).reduce((m, r) => Math.max(m, r.top + r.h), 0) + 4;

function useWidth(initial: number) {
  const ref = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(initial);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const measure = () => {
      const w = el.clientWidth - LABEL_W;
      if (w > 0) setWidth(w);
    };
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);
  return { ref, width };
}

function tickStep(spanMs: number, width: number): number {
  const target = (spanMs / Math.max(1, width)) * 90; // about one label every 90 px
  const steps = [100, 250, 500, 1000, 2000, 5000, 10000, 15000, 30000, 60000, 120000, 300000, 600000, 900000, 1800000, 3600000];
  return steps.find((s) => s >= target) ?? 3600000;
}

export function Timeline(props: TimelineProps) {
  const { t } = useT();
  const { ref, width } = useWidth(props.initialWidth ?? 960);
  const { duration, onView } = props;
  const view: TimeView = useMemo(() => ({ ...props.view, width }), [props.view, width]);
  useEffect(() => {
    if (props.view.width !== width) onView({ ...props.view, width });
  }, [width, props.view, onView]);
  const [drag, setDrag] = useState<{ id: string; edge: "start" | "end"; t: number } | null>(null);
  const canvas = useRef<HTMLCanvasElement>(null);

  // The waveform: one canvas of the view's width.
  useEffect(() => {
    const c = canvas.current;
    const ctx = c?.getContext?.("2d");
    if (!c || !ctx) return;
    const h = rowTop.wave.h;
    c.width = Math.max(1, Math.round(width));
    c.height = h;
    ctx.clearRect(0, 0, c.width, h);
    const wf = props.waveform;
    if (!wf || wf.peaks.length === 0 || !(wf.end > wf.start)) return;
    ctx.fillStyle = getComputedStyle(c).color || "#6b7280";
    const per = (wf.end - wf.start) / wf.peaks.length;
    for (let i = 0; i < wf.peaks.length; i++) {
      const a = msToX(view, wf.start + i * per);
      const b = msToX(view, wf.start + (i + 1) * per);
      if (b < 0 || a > width) continue;
      const v = Math.max(0, Math.min(1, wf.peaks[i])) * (h - 2);
      ctx.fillRect(a, (h - v) / 2, Math.max(1, b - a), Math.max(1, v));
    }
  }, [props.waveform, view, width]);

  const x = (ms: number) => msToX(view, ms);
  const spanStyle = (s: { start: number; end: number }, row: Row) => {
    const a = Math.max(-2, x(s.start));
    const b = Math.min(width + 2, x(s.end));
    return { left: a, width: Math.max(1, b - a), top: rowTop[row].top, height: rowTop[row].h };
  };
  const inView = <T extends { start: number; end: number }>(list: readonly T[], max?: number) =>
    visibleItems(list, (s) => s.start, (s) => s.end, view.start, view.end, max ?? maxLen(list));
  // Spans as drawn: what lies closer than a few pixels together is one block.
  const blocks = (list: readonly Span[]) => coalesce(inView(list), view, 3);

  // Texts that show at the same time each get a lane of their row.
  const textLanes = useMemo(() => {
    const { lane, count } = lanesOf(props.layers.texts);
    const n = Math.max(1, Math.min(count, TEXT_LANES));
    const byLane: Span[][] = Array.from({ length: n }, () => []);
    props.layers.texts.forEach((s, i) => byLane[Math.min(lane[i], n - 1)].push(s));
    return byLane;
  }, [props.layers.texts]);
  const laneStyle = (s: { start: number; end: number }, lane: number) => {
    const n = textLanes.length;
    const h = (rowTop.texts.h - (n - 1)) / n;
    return { ...spanStyle(s, "texts"), top: rowTop.texts.top + lane * (h + 1), height: h, lineHeight: `${h - 2}px` };
  };
  const showTextLabels = (rowTop.texts.h - (textLanes.length - 1)) / textLanes.length >= 11;

  const pxPerMs = width / Math.max(1, view.end - view.start);
  const showWordText = pxPerMs * 250 > 18; // a quarter second wide enough for a short word
  const words = useMemo(
    () => coalesce(visibleItems(props.words, (w) => w.start, (w) => w.end, view.start, view.end, props.maxWordMs), view, showWordText ? 0 : 1),
    [props.words, props.maxWordMs, view, showWordText],
  );
  const frames = useMemo(() => {
    const iv = Math.max(1, props.filmstripInterval);
    return visibleItems(props.filmstrip, (f) => f.t_ms, (f) => f.t_ms + iv, view.start, view.end, iv);
  }, [props.filmstrip, props.filmstripInterval, view.start, view.end]);

  // Camera keys: one mark per few pixels.
  const keyMarks = [...new Set(props.layers.keys.filter((k) => k.t >= view.start && k.t <= view.end).map((k) => Math.round(x(k.t) / 4) * 4))];

  const step = tickStep(view.end - view.start, width);
  const ticks: number[] = [];
  for (let tt = Math.ceil(view.start / step) * step; tt <= view.end && ticks.length < 200; tt += step) ticks.push(tt);

  const segments = props.segments.map((s) =>
    drag && drag.id === s.id ? { ...s, [drag.edge]: drag.t } : s,
  ) as EditorSegment[];
  const ordered = [...segments].sort((a, b) => a.start - b.start);
  const segBlocks = coalesce(inView(ordered), view, 3);

  const bounds = (id: string, edge: "start" | "end", tt: number) => {
    const i = ordered.findIndex((s) => s.id === id);
    const s = ordered[i];
    if (!s) return tt;
    const MIN = 100;
    if (edge === "start") {
      const lo = i > 0 ? ordered[i - 1].end : 0;
      return Math.min(Math.max(tt, lo), s.end - MIN);
    }
    const hi = i < ordered.length - 1 ? ordered[i + 1].start : duration;
    return Math.max(Math.min(tt, hi), s.start + MIN);
  };

  const startDrag = (e: React.PointerEvent, id: string, edge: "start" | "end") => {
    e.stopPropagation();
    e.preventDefault();
    (e.currentTarget as HTMLElement).setPointerCapture?.(e.pointerId);
    const track = (e.currentTarget as HTMLElement).closest(".tl-body") as HTMLElement;
    const left = track.getBoundingClientRect().left;
    const at = (ev: { clientX: number }) => bounds(id, edge, props.snap(xToMs(view, ev.clientX - left)));
    setDrag({ id, edge, t: at(e) });
    const move = (ev: PointerEvent) => setDrag({ id, edge, t: at(ev) });
    const up = (ev: PointerEvent) => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      setDrag(null);
      props.onCut(id, edge, at(ev));
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };
  const keyCut = (e: React.KeyboardEvent, s: EditorSegment, edge: "start" | "end") => {
    const d = e.key === "ArrowLeft" ? -1 : e.key === "ArrowRight" ? 1 : 0;
    if (!d) return;
    e.preventDefault();
    props.onCut(s.id, edge, bounds(s.id, edge, s[edge] + d * (e.shiftKey ? 1000 : 100)));
  };

  // The wheel scrolls the view, Ctrl + wheel zooms it (a native listener:
  // only a non-passive one may keep the browser from zooming the page).
  const wheel = useRef<(e: WheelEvent) => void>(() => {});
  wheel.current = (e: WheelEvent) => {
    const el = ref.current;
    if (!el) return;
    const left = el.getBoundingClientRect().left + LABEL_W;
    if (e.ctrlKey || e.metaKey) {
      e.preventDefault();
      onView(zoomView(view, e.deltaY > 0 ? 1.25 : 0.8, e.clientX - left, duration));
    } else if (e.shiftKey || Math.abs(e.deltaX) > Math.abs(e.deltaY)) {
      e.preventDefault();
      const d = (Math.abs(e.deltaX) > Math.abs(e.deltaY) ? e.deltaX : e.deltaY) / Math.max(1, width);
      const span = view.end - view.start;
      onView(clampView(view.start + span / 2 + d * span, span, duration, width));
    }
  };
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const on = (e: WheelEvent) => wheel.current(e);
    el.addEventListener("wheel", on, { passive: false });
    return () => el.removeEventListener("wheel", on);
  }, [ref]);
  const seekAt = (e: React.MouseEvent) => {
    const left = (e.currentTarget as HTMLElement).getBoundingClientRect().left;
    props.onSeek(Math.max(0, Math.min(duration, xToMs(view, e.clientX - left))));
  };

  const rowLabels: Record<Row, string> = {
    film: t("editorWorkspace.track.film"),
    wave: t("editorWorkspace.track.audio"),
    cuts: t("editorWorkspace.track.segments"),
    camera: t("editorWorkspace.track.camera"),
    broll: t("editorWorkspace.track.broll"),
    music: t("editorWorkspace.track.music"),
    words: t("editorWorkspace.track.captions"),
    texts: t("editorWorkspace.track.texts"),
    censor: t("editorWorkspace.track.censor"),
    effects: t("editorWorkspace.track.effects"),
  };

  const span = view.end - view.start;
  return (
    <div className="tl" ref={ref} style={{ height: props.height }} data-testid="timeline">
      <div className="tl-labels" style={{ width: LABEL_W, height: TRACKS_CONTENT_H }} aria-hidden="true">
        {ROWS.map(([name]) => (
          <span key={name} className="tl-label" style={{ top: rowTop[name].top, height: rowTop[name].h }}>
            {rowLabels[name]}
          </span>
        ))}
      </div>
      <div className="tl-body" style={{ left: LABEL_W, width, height: TRACKS_CONTENT_H }} onClick={seekAt}>
        <div className="tl-ruler" style={{ height: RULER }}>
          {ticks.map((tt) => (
            <span key={tt} className="tl-tick" style={{ left: x(tt) }}>
              {formatTime(tt)}
            </span>
          ))}
        </div>
        {frames.map((f) => (
          <img
            key={f.t_ms}
            className="tl-frame"
            alt=""
            src={mediaUrl(f.path)}
            style={{ ...spanStyle({ start: f.t_ms, end: f.t_ms + props.filmstripInterval }, "film") }}
            data-testid="tl-frame"
          />
        ))}
        <canvas ref={canvas} className="tl-wave" style={{ top: rowTop.wave.top, height: rowTop.wave.h, width }} />
        {segBlocks.map((b) => {
          if (!b.item)
            return <div key={`d${b.start}`} className="tl-seg tl-seg-dense" style={spanStyle(b, "cuts")} title={t("editorWorkspace.segmentsHere", { count: b.count })} />;
          const s = b.item;
          const st = spanStyle(s, "cuts");
          const selected = s.id === props.selectedId;
          return (
            <div key={s.id} className={`tl-seg${selected ? " tl-seg-selected" : ""}`} style={st} data-testid="tl-segment">
              <button
                type="button"
                className="tl-seg-body"
                onClick={(e) => {
                  e.stopPropagation();
                  props.onSelect(s.id);
                }}
                aria-pressed={selected}
                aria-label={t("editorWorkspace.segmentLabel", { start: formatTime(s.start), end: formatTime(s.end), layout: t(`editorWorkspace.layout.${s.layout}`) })}
              >
                {st.width > 60 ? t(`editorWorkspace.layout.${s.layout}`) : ""}
              </button>
              <button
                type="button"
                className="tl-handle tl-handle-start"
                aria-label={t("editorWorkspace.cutStart", { time: formatTime(s.start) })}
                onPointerDown={(e) => startDrag(e, s.id, "start")}
                onClick={(e) => e.stopPropagation()}
                onKeyDown={(e) => keyCut(e, s, "start")}
                data-testid="cut-start"
              />
              <button
                type="button"
                className="tl-handle tl-handle-end"
                aria-label={t("editorWorkspace.cutEnd", { time: formatTime(s.end) })}
                onPointerDown={(e) => startDrag(e, s.id, "end")}
                onClick={(e) => e.stopPropagation()}
                onKeyDown={(e) => keyCut(e, s, "end")}
                data-testid="cut-end"
              />
            </div>
          );
        })}
        {blocks(props.layers.speakers).map((b) => (
          <div key={`${b.start}`} className={`tl-span tl-speaker tl-person-${b.item?.tone ?? "0"}`} style={spanStyle(b, "camera")} title={b.item?.label} />
        ))}
        {keyMarks.map((px) => (
          <span key={px} className="tl-key" style={{ left: px, top: rowTop.camera.top + 4 }} />
        ))}
        {blocks(props.layers.broll).map((b) => (
          <div key={b.start} className="tl-span tl-broll" style={spanStyle(b, "broll")} title={b.item?.label}>
            {b.item?.label}
          </div>
        ))}
        {blocks(props.layers.music).map((b) => (
          <div key={b.start} className="tl-span tl-music" style={spanStyle(b, "music")} title={b.item?.label}>
            {b.item?.label}
          </div>
        ))}
        {words.map((b) =>
          b.item ? (
            <span
              key={b.item.index}
              className={`tl-word${b.item.censored ? " tl-word-censored" : ""}`}
              style={spanStyle(b, "words")}
              title={b.item.text}
              data-testid="tl-word"
            >
              {showWordText ? b.item.text : ""}
            </span>
          ) : (
            <span key={`d${b.start}`} className="tl-word tl-word-dense" style={spanStyle(b, "words")} />
          ),
        )}
        {textLanes.map((list, lane) =>
          blocks(list).map((b) => (
            <div key={`${lane}-${b.start}`} className="tl-span tl-text" style={laneStyle(b, lane)} title={b.item?.label} data-testid="tl-text">
              {showTextLabels ? b.item?.label : ""}
            </div>
          )),
        )}
        {blocks(props.layers.censor).map((b) => (
          <div key={b.start} className="tl-span tl-censor" style={spanStyle(b, "censor")} data-testid="tl-censor" />
        ))}
        {blocks(props.layers.effects).map((b) => (
          <div key={b.start} className="tl-span tl-effect" style={spanStyle(b, "effects")} title={b.item?.label}>
            {b.item?.label}
          </div>
        ))}
        {props.playhead >= view.start && props.playhead <= view.end && (
          <div className="tl-playhead" style={{ left: x(props.playhead), height: TRACKS_CONTENT_H }} />
        )}
        {drag && (
          <div className="tl-drag-time" style={{ left: x(drag.t) }}>
            {formatTime(drag.t)}
          </div>
        )}
      </div>
      <div className="tl-scroll" style={{ top: TRACKS_CONTENT_H }}>
        <input
          type="range"
          className="tl-scrollbar"
          min={0}
          max={Math.max(0, Math.round(duration - span))}
          step={Math.max(1, Math.round(span / 20))}
          value={Math.round(view.start)}
          onChange={(e) => onView(clampView(Number(e.target.value) + span / 2, span, duration, width))}
          aria-label={t("editorWorkspace.scroll")}
        />
      </div>
    </div>
  );
}

function maxLen(list: readonly { start: number; end: number }[]): number {
  let m = 0;
  for (const s of list) m = Math.max(m, s.end - s.start);
  return m;
}
