// Building the render plan that "export_clip" renders from the editor state.
import { flatten, cutEnvelope, clipEnvelope, censorSet, censorSpans, captionPages } from "./layers";
import { isPreset, presetWindows } from "./layouts";
import { keptSegments, roundMs } from "./timeline";
import type {
  EditorBroll,
  EditorSegment,
  EditorState,
  EditorWindow,
  FrameSizes,
  MusicItem,
  PlanBroll,
  PlanCaption,
  PlanCensor,
  PlanKey,
  PlanSegment,
  PlanWindow,
  RenderPlan,
  SilenceSpan,
  SrcView,
  Transcript,
  WatermarkItem,
} from "./types";

export interface PlanContext {
  sizes: FrameSizes;
  transcript: Transcript | null;
  silences: readonly SilenceSpan[];
}

const view = (v: SrcView): SrcView => ({ cx: v.cx, cy: v.cy, zoom: v.zoom, aspect: v.aspect ?? null });

function planKeys(keys: readonly PlanKey[]): PlanKey[] | null {
  if (keys.length === 0) return null;
  return keys.map((k) => ({ t_ms: roundMs(k.t_ms), view: view(k.view), ease: k.ease }));
}

function planBroll(b: EditorBroll): PlanBroll {
  return {
    asset_id: b.assetId,
    media: b.media,
    dims: { w: Math.max(0, Math.round(b.dims.w)), h: Math.max(0, Math.round(b.dims.h)) },
    src_start_ms: roundMs(b.start),
    src_end_ms: roundMs(b.end),
    view: view(b.view),
    keys: planKeys(b.keys),
    muted: b.muted,
    volume: b.volume.map((p) => ({ t_ms: roundMs(p.t_ms), db: p.db })),
  };
}

function planWindow(w: EditorWindow): PlanWindow {
  return {
    frame: { x: w.frame.x, y: w.frame.y, w: w.frame.w, h: w.frame.h },
    facecam: w.facecam === true,
    contain: w.contain === true,
    src: view(w.view),
    keys: planKeys(w.keys),
    broll: w.broll ? planBroll(w.broll) : null,
  };
}

/**
 * The windows a segment renders with: its own for "Custom"; for a preset
 * the preset's geometry for the current sizes, carrying what the segment's
 * windows hold at the same place (view, keys, b-roll).
 */
export function effectiveWindows(seg: EditorSegment, sizes: FrameSizes): EditorWindow[] {
  if (!isPreset(seg.layout)) return seg.windows;
  return presetWindows(seg.layout, sizes.out, sizes.src).map((w, i) => {
    const held = seg.windows[i];
    if (!held) return w;
    const v = held.keys.length > 0 ? held.view : { ...held.view, aspect: w.view.aspect };
    return { ...w, view: v, keys: held.keys, personId: held.personId, broll: held.broll };
  });
}

/** The plan's segments: those left with a length once rounded, each with its windows. */
export function planSegments(state: EditorState, sizes: FrameSizes): PlanSegment[] {
  const out: PlanSegment[] = [];
  for (const seg of state.segments) {
    const start = roundMs(seg.start);
    const end = roundMs(seg.end);
    if (!(end > start)) continue;
    out.push({ src_start_ms: start, src_end_ms: end, windows: effectiveWindows(seg, sizes).map(planWindow) });
  }
  return out;
}

function musicLayer(items: readonly MusicItem[], length: number) {
  return flatten(items, length, (m) => m, (a, b) => a === b).map((run) => {
    const m = run.owner;
    const offset = Math.max(run.start - roundMs(m.start), 0);
    return {
      asset_id: m.assetId,
      tl_start_ms: run.start,
      tl_end_ms: run.end,
      song_offset_ms: offset,
      volume: cutEnvelope(m.volume, offset, run.end - run.start),
    };
  });
}

function watermarkLayer(items: readonly WatermarkItem[], length: number) {
  return flatten(items, length, (w) => w, (a, b) => a === b).map((run) => ({
    path: run.owner.path,
    tl_start_ms: run.start,
    tl_end_ms: run.end,
    x: run.owner.x,
    y: run.owner.y,
    size: Math.max(0, Math.round(run.owner.size)),
    opacity: Math.max(0, Math.round(run.owner.opacity)),
  }));
}

export function buildPlan(state: EditorState, ctx: PlanContext): RenderPlan {
  const segments = planSegments(state, ctx.sizes);
  const kept = keptSegments(segments.map((s) => ({ start: s.src_start_ms, end: s.src_end_ms })));
  const length = kept.reduce((sum, k) => sum + (k.end - k.start), 0);
  const clampT = (t: number) => Math.min(length, Math.max(0, roundMs(t)));

  const color_fx = flatten(
    state.colorEffects,
    length,
    (fx) => (fx.effect === "" || fx.effect === "original" ? null : fx.effect),
    (a, b) => a === b,
  ).map((run) => ({ tl_start_ms: run.start, tl_end_ms: run.end, effect: run.owner }));

  const texts = state.texts
    .map((t) => ({
      tl_start_ms: Math.max(0, roundMs(t.start)),
      tl_end_ms: Math.min(length, roundMs(t.end)),
      content: t.content,
      style: t.style,
      x: t.x,
      y: t.y,
      size: Math.max(0, Math.round(t.size)),
    }))
    .filter((t) => t.tl_end_ms > t.tl_start_ms && t.content.trim() !== "");

  const terms = censorSet(state.censor.terms);
  let caption: PlanCaption | null = null;
  if (state.caption) {
    const from = clampT(state.caption.start);
    const to = clampT(state.caption.end);
    if (to > from) {
      const pages = captionPages({
        transcript: ctx.transcript,
        kept,
        silences: ctx.silences,
        edits: state.wordEdits,
        terms,
        maskCaptions: state.censor.captions,
      })
        .map((p) => ({
          start_ms: Math.max(roundMs(p.start_ms), from),
          end_ms: Math.min(roundMs(p.end_ms), to),
          words: p.words.map((w) => ({ text: w.text, start_ms: roundMs(w.start_ms), end_ms: roundMs(w.end_ms) })),
        }))
        .filter((p) => p.end_ms > p.start_ms && p.words.length > 0);
      if (pages.length > 0) {
        caption = {
          tl_start_ms: from,
          tl_end_ms: to,
          x: state.caption.x,
          y: state.caption.y,
          size: Math.max(0, Math.round(state.caption.size)),
          style: state.caption.style,
          pages,
        };
      }
    }
  }

  let censor: PlanCensor | null = null;
  if (state.censor.audio) {
    const spans = censorSpans(ctx.transcript, kept, terms, state.wordEdits)
      .map((s) => ({ tl_start_ms: clampT(s.tl_start_ms), tl_end_ms: clampT(s.tl_end_ms) }))
      .filter((s) => s.tl_end_ms > s.tl_start_ms);
    if (spans.length > 0) censor = { spans, sfx_asset_id: state.censor.sfxAssetId ?? null };
  }

  return {
    ratio: state.ratio,
    segments,
    color_fx,
    texts,
    caption,
    censor,
    music: musicLayer(state.music, length),
    voice_volume: clipEnvelope(state.voiceVolume, length),
    watermarks: watermarkLayer(state.watermarks, length),
  };
}
