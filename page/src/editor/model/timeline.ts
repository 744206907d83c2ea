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

/** The clip time of source time `t` on kept segments, or null when none holds it (start included, end excluded). */
export function keptSourceToClip(kept: readonly KeptSegment[], t: number): number | null {
  for (const k of kept) if (t >= k.start && t < k.end) return k.tlStart + (t - k.start);
  return null;
}

/** The source time shown at clip time `tl` on kept segments (the last frame at or past the end); null without any. */
export function keptClipToSource(kept: readonly KeptSegment[], tl: number): number | null {
  if (kept.length === 0) return null;
  for (const k of kept) if (tl < k.tlStart + (k.end - k.start)) return k.start + Math.max(0, tl - k.tlStart);
  return kept[kept.length - 1].end;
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
