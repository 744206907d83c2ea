// Pure helpers of the editor's workspace: the timeline's scale and the
// visible slice of long lists, output-timeline items placed on the source
// axis, the camera view at a moment, and the panel sizes kept in storage.
import type { KeptSegment } from "../model/timeline";
import { KEYS, readKey, writeKey } from "../../storage";
import { formatClock } from "../../components/format";

// ---------------------------------------------------------------------------
// Timeline view: a window [start, end) of the source in milliseconds drawn
// over `width` pixels.

export interface TimeView {
  start: number;
  end: number;
  width: number;
}

export const msToX = (v: TimeView, t: number) => ((t - v.start) / Math.max(1, v.end - v.start)) * v.width;
export const xToMs = (v: TimeView, x: number) => v.start + (x / Math.max(1, v.width)) * (v.end - v.start);

/** The smallest stretch the timeline zooms in to. */
export const MIN_SPAN_MS = 2000;

/** A view of `span` ms centred on `centre`, kept inside 0 … duration. */
export function clampView(centre: number, span: number, duration: number, width: number): TimeView {
  const total = Math.max(duration, MIN_SPAN_MS);
  const s = Math.min(Math.max(span, MIN_SPAN_MS), total);
  let start = centre - s / 2;
  start = Math.max(0, Math.min(start, total - s));
  return { start, end: start + s, width };
}

/** Zoom by `factor` (< 1 in, > 1 out) about the time under pixel `x`. */
export function zoomView(v: TimeView, factor: number, x: number, duration: number): TimeView {
  const at = xToMs(v, x);
  const span = (v.end - v.start) * factor;
  const total = Math.max(duration, MIN_SPAN_MS);
  const s = Math.min(Math.max(span, MIN_SPAN_MS), total);
  let start = at - (x / Math.max(1, v.width)) * s;
  start = Math.max(0, Math.min(start, total - s));
  return { start, end: start + s, width: v.width };
}

/**
 * The index range [from, to) of the items of a list sorted by start that
 * can overlap [start, end): binary search on the starts, then a step back
 * over items that begin earlier but may still reach into the window (up to
 * `maxLength`, the longest item). Work is logarithmic in the list length
 * plus the number of items shown.
 */
export function visibleRange<T>(
  items: readonly T[],
  startOf: (item: T) => number,
  start: number,
  end: number,
  maxLength: number,
): [number, number] {
  const lowerBound = (t: number) => {
    let lo = 0;
    let hi = items.length;
    while (lo < hi) {
      const mid = (lo + hi) >>> 1;
      if (startOf(items[mid]) < t) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  };
  return [lowerBound(start - maxLength), lowerBound(end)];
}

/** The items of a start-sorted list that overlap [start, end). */
export function visibleItems<T>(
  items: readonly T[],
  startOf: (item: T) => number,
  endOf: (item: T) => number,
  start: number,
  end: number,
  maxLength: number,
): T[] {
  const [from, to] = visibleRange(items, startOf, start, end, maxLength);
  const out: T[] = [];
  for (let i = from; i < to; i++) if (endOf(items[i]) > start) out.push(items[i]);
  return out;
}

/**
 * The word a view of the transcript shows for time `t` in a start-sorted
 * list: the word spoken at `t`, else the next one (a pause, the clip's
 * start before its first word), else the last. Its `index`; null without
 * words.
 */
export function wordToShow(words: readonly { index: number; start: number; end: number }[], t: number): number | null {
  if (words.length === 0) return null;
  // The first word starting after t; the one before it may still be spoken at t.
  let lo = 0;
  let hi = words.length;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (words[mid].start <= t) lo = mid + 1;
    else hi = mid;
  }
  const to = lo;
  const at = to - 1;
  if (at >= 0 && words[at].end > t) return words[at].index;
  return words[Math.min(to, words.length - 1)].index;
}

/**
 * Items of a start-sorted list as drawn at the view's scale: a narrow item
 * closer than `minPx` pixels to a narrow block before it joins it (narrow:
 * under four times `minPx`). A block of one item keeps it; the number of blocks never exceeds the view's width in pixels
 * divided by `minPx`, however many items the list holds.
 */
export interface Block<T> {
  start: number;
  end: number;
  count: number;
  item: T | null;
}
export function coalesce<T extends { start: number; end: number }>(items: readonly T[], v: TimeView, minPx = 2): Block<T>[] {
  const out: Block<T>[] = [];
  const gap = (minPx / Math.max(1, v.width)) * (v.end - v.start);
  for (const it of items) {
    const last = out[out.length - 1];
    if (last && it.start < last.end + gap && last.end - last.start < gap * 4 && it.end - it.start < gap * 4) {
      last.end = Math.max(last.end, it.end);
      last.count += 1;
      last.item = null;
    } else out.push({ start: it.start, end: it.end, count: 1, item: it });
  }
  return out;
}

/**
 * Lanes for spans that may overlap (sorted by start): each span goes into
 * the first lane that is free at its start, so spans at the same time never
 * share a lane. Answers each span's lane, by index, and the number of lanes.
 */
export function lanesOf(spans: readonly { start: number; end: number }[]): { lane: number[]; count: number } {
  const ends: number[] = [];
  const lane = spans.map((s) => {
    let i = ends.findIndex((end) => end <= s.start);
    if (i < 0) i = ends.push(s.end) - 1;
    else ends[i] = s.end;
    return i;
  });
  return { lane, count: ends.length };
}

// ---------------------------------------------------------------------------
// The output timeline on the source axis.

/** The source stretches an output-timeline item [a, b) covers, one per kept segment it touches. */
export function outputToSource(kept: readonly KeptSegment[], a: number, b: number): { start: number; end: number }[] {
  const out: { start: number; end: number }[] = [];
  for (const k of kept) {
    const len = k.end - k.start;
    const from = Math.max(a, k.tlStart);
    const to = Math.min(b, k.tlStart + len);
    if (to > from) out.push({ start: k.start + (from - k.tlStart), end: k.start + (to - k.tlStart) });
  }
  return out;
}

// ---------------------------------------------------------------------------
// Panel sizes kept in local storage.

export const TRANSCRIPT_W = { default: 384, min: 240, max: 640 } as const;
export const TRACKS_H = { default: 320, min: 140, max: 720 } as const;

/** The transcript panel's width: between 240 and 640 and at most half the window. */
export function clampTranscriptWidth(w: number, windowWidth: number): number {
  const cap = Math.min(TRANSCRIPT_W.max, Math.floor(windowWidth / 2));
  const v = Number.isFinite(w) ? w : TRANSCRIPT_W.default;
  return Math.max(Math.min(TRANSCRIPT_W.min, cap), Math.min(cap, Math.max(TRANSCRIPT_W.min, Math.round(v))));
}

/** The timeline tracks' height: within its bounds and at most most of the window. */
export function clampTracksHeight(h: number, windowHeight: number): number {
  const cap = Math.max(TRACKS_H.min, Math.min(TRACKS_H.max, Math.floor(windowHeight * 0.7)));
  const v = Number.isFinite(h) ? h : TRACKS_H.default;
  return Math.max(TRACKS_H.min, Math.min(cap, Math.round(v)));
}

/** The narrowest the preview and the edit panel get side by side. */
export const STAGE_MIN_W = 540;
/** The lowest the preview row gets before the timeline gives up height. */
export const MAIN_MIN_H = 280;
/** Toolbar, splitter and timeline buttons: the workspace's fixed rows. */
export const CHROME_H = 112;

export interface WorkspaceLayout {
  /** the transcript beside the stage, or folded into the edit panel's tabs */
  transcript: "side" | "tab";
  transcriptW: number;
  /** the height given to the timeline tracks */
  tracksH: number;
}

/**
 * How the workspace divides a width and height: the transcript keeps its
 * chosen width while the stage still gets its minimum beside it, and folds
 * into a tab when not even its minimum fits; the timeline keeps its chosen
 * height while the preview row gets its minimum above it, down to the
 * tracks' own minimum (below that the page scrolls). The preview row keeps
 * at least 45% of the height, so a tall timeline never squeezes the picture.
 */
export function workspaceLayout(width: number, height: number, transcriptW: number, tracksH: number): WorkspaceLayout {
  const room = Math.floor(width) - 6 - STAGE_MIN_W;
  const side = room >= TRANSCRIPT_W.min;
  return {
    transcript: side ? "side" : "tab",
    transcriptW: side ? Math.min(transcriptW, room) : transcriptW,
    tracksH: Math.max(TRACKS_H.min, Math.min(tracksH, Math.floor(height) - CHROME_H - Math.max(MAIN_MIN_H, Math.floor(height * 0.45)))),
  };
}

function readNumber(key: string): number | null {
  const raw = readKey(key);
  if (raw === null || raw.trim() === "") return null;
  const n = Number(raw);
  return Number.isFinite(n) ? n : null;
}

export function storedTranscriptWidth(windowWidth: number): number {
  return clampTranscriptWidth(readNumber(KEYS.editorTranscriptW) ?? TRANSCRIPT_W.default, windowWidth);
}
export function storeTranscriptWidth(w: number): void {
  writeKey(KEYS.editorTranscriptW, String(Math.round(w)));
}
export function storedTracksHeight(windowHeight: number): number {
  return clampTracksHeight(readNumber(KEYS.editorTracksH) ?? TRACKS_H.default, windowHeight);
}
export function storeTracksHeight(h: number): void {
  writeKey(KEYS.editorTracksH, String(Math.round(h)));
}

/** "m:ss.d" for a time in milliseconds (hours when needed), rounded as every time on the page is. */
export function formatTime(ms: number): string {
  return formatClock(ms, true);
}
