// The output timeline: the kept segments joined end to end.
import type { EditorSegment, TimeRange } from "./types";

export interface KeptSegment {
  start: number;
  end: number;
  /** where the segment begins on the output timeline */
  tlStart: number;
}

/** Segments with a positive length, in order, with their output start. */
export function keptSegments(segments: readonly { start: number; end: number }[]): KeptSegment[] {
  const out: KeptSegment[] = [];
  let at = 0;
  for (const s of segments) {
    if (!(s.end > s.start)) continue;
    out.push({ start: s.start, end: s.end, tlStart: at });
    at += s.end - s.start;
  }
  return out;
}

/** The clip's output length: the sum of the positive segment lengths. */
export function clipLength(segments: readonly { start: number; end: number }[]): number {
  let total = 0;
  for (const s of segments) if (s.end > s.start) total += s.end - s.start;
  return total;
}

/** A time rounded to the nearest whole millisecond, halves upward. */
export function roundMs(t: number): number {
  return Math.floor(t + 0.5);
}

/** The kept segments rounded to whole milliseconds ("run_editor_analysis", "get_music_gain"). */
export function keptRanges(segments: readonly EditorSegment[]): TimeRange[] {
  return segments
    .filter((s) => s.end > s.start)
    .map((s) => ({ start_ms: roundMs(s.start), end_ms: roundMs(s.end) }));
}
