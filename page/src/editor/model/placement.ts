// Where the caption and a new text go by default: clear of the people the
// layout shows. A layout that stacks people one above the other (Split,
// Three and Four on a tall frame, a custom stack) puts a face in the lower
// window where the caption usually sits and one in the upper window where a
// text usually sits; there the caption goes on the seam between them and a
// new text to the top or bottom edge. A layout change moves the caption and
// the texts that stood at their default places to the new defaults.
import { burnedText } from "./layers";
import { keptSegments } from "./timeline";
import type { EditorSegment, EditorState, EditorWindow, JobConfig, Size, TextItem } from "./types";

/** A position in the output frame: the centre of a text block, as fractions of the frame. */
export interface Place {
  x: number;
  y: number;
}

/** The caption's place when the job names none. */
export const CAPTION_PLACE: Place = { x: 0.5, y: 0.82 };
/** A new text's place over a layout that does not stack people. */
export const TEXT_PLACE: Place = { x: 0.5, y: 0.2 };
/** A new text's places over stacked people, in order of preference: the top edge, then the bottom edge. */
export const EDGE_TEXT_PLACES: readonly Place[] = [
  { x: 0.5, y: 0.08 },
  { x: 0.5, y: 0.92 },
];
/** How long a new text lasts. */
export const NEW_TEXT_MS = 3000;
/** The size of a new text. */
export const NEW_TEXT_SIZE = 64;

const EPS = 1e-6;

/** The caption's place in a job's settings, each coordinate defaulting on its own. */
export function jobCaptionPlace(job: JobConfig | null | undefined): Place {
  const c = job?.captions;
  const pick = (v: unknown, fallback: number) => (typeof v === "number" && Number.isFinite(v) ? v : fallback);
  return { x: pick(c?.x, CAPTION_PLACE.x), y: pick(c?.y, CAPTION_PLACE.y) };
}

/**
 * The height of the seam between two windows that show people one right
 * above the other (the nearest to the middle when there are several); null
 * when the windows stack no people. Windows aimed at a fixed centre (a
 * screen, a game) and round insets are not people windows.
 */
export function peopleSeam(windows: readonly Pick<EditorWindow, "frame" | "intent" | "facecam">[]): number | null {
  const people = windows.filter((w) => w.intent !== "center" && !w.facecam);
  let best: number | null = null;
  for (const a of people)
    for (const b of people) {
      if (a === b) continue;
      const touching = Math.abs(a.frame.y + a.frame.h - b.frame.y) < EPS;
      const overlapX = a.frame.x < b.frame.x + b.frame.w - EPS && b.frame.x < a.frame.x + a.frame.w - EPS;
      if (!touching || !overlapX || b.frame.y <= EPS || b.frame.y >= 1 - EPS) continue;
      if (best === null || Math.abs(b.frame.y - 0.5) < Math.abs(best - 0.5)) best = b.frame.y;
    }
  return best;
}

/**
 * The caption's default place over these segments: on the people seam that
 * shows for more than half of the kept time, else the job's place.
 */
export function captionHome(segments: readonly EditorSegment[], jobPlace: Place): Place {
  const byY = new Map<number, number>();
  let total = 0;
  for (const s of segments) {
    const len = s.end - s.start;
    if (!(len > 0)) continue;
    total += len;
    const seam = peopleSeam(s.windows);
    if (seam !== null) byY.set(seam, (byY.get(seam) ?? 0) + len);
  }
  let best: number | null = null;
  for (const [y, len] of byY) if (len * 2 > total && (best === null || len > (byY.get(best) ?? 0))) best = y;
  return best === null ? { ...jobPlace } : { x: 0.5, y: best };
}

const samePlace = (a: Place, b: Place) => Math.abs(a.x - b.x) < 0.005 && Math.abs(a.y - b.y) < 0.005;

/**
 * The state after an edit of the segments (a layout, the ratio) with its
 * caption moved along: a caption that stood at its default place for the
 * segments before goes to the default place for the segments after. A
 * caption the user placed stays where it is.
 */
export function rehomeCaption(before: EditorState, after: EditorState, jobPlace: Place): EditorState {
  const c = after.caption;
  if (!c || !before.caption) return after;
  const was = captionHome(before.segments, jobPlace);
  const now = captionHome(after.segments, jobPlace);
  if (samePlace(was, now) || !samePlace(before.caption, was)) return after;
  return { ...after, caption: { ...c, x: now.x, y: now.y } };
}

/** The segment whose kept stretch holds clip time `at` (the last one at or past the end). */
function segmentAtClipTime(segments: readonly EditorSegment[], at: number): EditorSegment | null {
  const real = segments.filter((s) => s.end > s.start);
  const kept = keptSegments(real);
  for (let i = 0; i < kept.length; i++) if (at < kept[i].tlStart + (kept[i].end - kept[i].start)) return real[i];
  return real[real.length - 1] ?? null;
}

/**
 * Where a new text starting at clip time `at` goes: the first of the
 * layout's preferred places that no text showing at the same time already
 * takes, else one line further down from the last of them for as long as
 * that is taken (wrapping to the top), so a new text never lands on an
 * existing one.
 */
export function newTextPlace(state: Pick<EditorState, "segments" | "texts">, at: number, out: Size): Place {
  return freePlace(state, at, at + NEW_TEXT_MS, out);
}

/** The default place of a text shown over clip time [start, end) among the texts of `state`. */
function freePlace(state: Pick<EditorState, "segments" | "texts">, start: number, end: number, out: Size): Place {
  const seg = segmentAtClipTime(state.segments, start);
  const preferred = seg && peopleSeam(seg.windows) !== null ? EDGE_TEXT_PLACES : [TEXT_PLACE];
  const m = burnedText(NEW_TEXT_SIZE, out);
  // One line of a new text, as a share of the frame's height, and a little air.
  const step = (m.emShare * Math.max(out.w, 1) * m.lineHeight * 1.25) / Math.max(out.h, 1);
  const showing = state.texts.filter((x: TextItem) => x.start < end && x.end > start);
  const taken = (p: Place) => showing.some((x) => Math.abs(x.x - p.x) < 0.1 && Math.abs(x.y - p.y) < step * 0.9);
  for (const p of preferred) if (!taken(p)) return { ...p };
  const last = preferred[preferred.length - 1];
  const lo = 0.05;
  const hi = 0.95;
  let y = last.y;
  for (let i = 0; i < 40; i++) {
    y += step;
    if (y > hi) y = lo + (y - hi);
    const p = { x: last.x, y };
    if (!taken(p)) return p;
  }
  return { ...last };
}

/**
 * The state after an edit of the segments (a layout, the ratio) with its
 * texts moved along, as `rehomeCaption` moves the caption: a text that stood
 * at its default place for the segments before (`outBefore` the frame then)
 * goes to its default place for the segments after, clear of the faces of a
 * stacked layout and of the other texts showing with it. A text the user
 * placed stays where it is.
 */
export function rehomeTexts(before: EditorState, after: EditorState, outBefore: Size, outAfter: Size): EditorState {
  const texts = after.texts ?? [];
  if (texts.length === 0) return after;
  const others = (list: readonly TextItem[] | undefined, t: TextItem) => (list ?? []).filter((x) => x.id !== t.id);
  const moving = new Set(
    texts
      .filter((t) => samePlace(t, freePlace({ segments: before.segments, texts: others(before.texts, t) }, t.start, t.end, outBefore)))
      .map((t) => t.id),
  );
  if (moving.size === 0) return after;
  // The moving texts find their places one after the other, in time order,
  // among the texts that stay and those already placed.
  const placed = new Map<string, TextItem>();
  const order = texts.filter((t) => moving.has(t.id)).sort((a, b) => a.start - b.start || a.end - b.end);
  for (const t of order) {
    const around = texts.filter((x) => x.id !== t.id && (!moving.has(x.id) || placed.has(x.id))).map((x) => placed.get(x.id) ?? x);
    const p = freePlace({ segments: after.segments, texts: around }, t.start, t.end, outAfter);
    placed.set(t.id, samePlace(t, p) ? t : { ...t, x: p.x, y: p.y });
  }
  let changed = false;
  const next = texts.map((t) => {
    const n = placed.get(t.id) ?? t;
    if (n !== t) changed = true;
    return n;
  });
  return changed ? { ...after, texts: next } : after;
}
