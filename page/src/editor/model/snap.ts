// Snapping a clip's cuts to the silences near them.
import type { SilenceSpan, TimeRange } from "./types";

/** The distance from `t` to the nearest point of a span. */
function distanceTo(span: SilenceSpan, t: number): number {
  if (t < span.start_ms) return span.start_ms - t;
  if (t > span.end_ms) return t - span.end_ms;
  return 0;
}

/**
 * `t` moved into the closest silence whose nearest point lies within
 * `windowMs` (the first in the list among equally close ones), to the point
 * of it nearest its middle that is at most `windowMs` from `t`: a short
 * silence's middle, never deeper into a long pause than the window. `t`
 * itself when there is none. The core plans a clip's cuts by the same rule.
 */
export function snapTime(t: number, silences: readonly SilenceSpan[], windowMs: number): number {
  let best: SilenceSpan | null = null;
  let bestDistance = Infinity;
  for (const span of silences) {
    const d = distanceTo(span, t);
    if (d <= windowMs && d < bestDistance) {
      best = span;
      bestDistance = d;
    }
  }
  if (!best) return t;
  const middle = Math.trunc((best.start_ms + best.end_ms) / 2);
  const low = Math.max(best.start_ms, t - windowMs);
  const high = Math.min(best.end_ms, t + windowMs);
  return Math.min(Math.max(middle, low), Math.max(low, high));
}

/**
 * The cuts of `segments` snapped to silences: every start but the first and
 * every end but the last moves into the closest silence within `windowMs`
 * (see `snapTime`). A segment that would be left empty or reversed keeps its
 * times; one that would start before the previous one ends starts where the
 * previous one ends, or, when that leaves nothing of it, both cuts return
 * to their original times.
 */
export function snapCuts(segments: readonly TimeRange[], silences: readonly SilenceSpan[], windowMs: number): TimeRange[] {
  const out = segments.map((s) => ({ start_ms: s.start_ms, end_ms: s.end_ms }));
  if (segments.length < 2 || silences.length === 0 || !(windowMs > 0)) return out;
  const last = segments.length - 1;
  for (let i = 0; i < out.length; i++) {
    const start = i === 0 ? segments[i].start_ms : snapTime(segments[i].start_ms, silences, windowMs);
    const end = i === last ? segments[i].end_ms : snapTime(segments[i].end_ms, silences, windowMs);
    if (start < end) out[i] = { start_ms: start, end_ms: end };
  }
  for (let i = 1; i < out.length; i++) {
    const prev = out[i - 1];
    const cur = out[i];
    if (cur.start_ms >= prev.end_ms) continue;
    if (prev.end_ms < cur.end_ms) {
      cur.start_ms = prev.end_ms;
    } else {
      prev.end_ms = segments[i - 1].end_ms;
      cur.start_ms = segments[i].start_ms;
    }
  }
  return out;
}
