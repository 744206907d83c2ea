// The timeline layers of an exported plan: flattening of overlapping items,
// envelopes cut to a run, caption pages and censoring.
import { roundMs } from "./timeline";
import type { KeptSegment } from "./timeline";
import type { CensorSpan, PlanPage, PlanWord, SilenceSpan, Transcript, VolumePoint } from "./types";

// ---------------------------------------------------------------------------
// Flattening

export interface Run<T> {
  start: number;
  end: number;
  owner: T;
}

/**
 * Overlapping items flattened into runs with one owner each: the item last
 * in the list wins where items overlap. Times are rounded and clamped to
 * 0 … `length`. `ownerOf` gives an item's owner, or null when the item hides
 * what lies beneath without owning the piece; `same` decides when two
 * touching runs join.
 */
export function flatten<I extends { start: number; end: number }, T>(
  items: readonly I[],
  length: number,
  ownerOf: (item: I) => T | null,
  same: (a: T, b: T) => boolean,
): Run<T>[] {
  const clampT = (t: number) => Math.min(length, Math.max(0, roundMs(t)));
  const bounds = [...new Set(items.flatMap((i) => [clampT(i.start), clampT(i.end)]))].sort((a, b) => a - b);
  const runs: Run<T>[] = [];
  for (let k = 0; k + 1 < bounds.length; k++) {
    const a = bounds[k];
    const b = bounds[k + 1];
    const mid = (a + b) / 2;
    let top: I | null = null;
    for (const item of items) if (roundMs(item.start) <= mid && mid <= roundMs(item.end)) top = item;
    if (top === null) continue;
    const owner = ownerOf(top);
    if (owner === null) continue;
    const prev = runs[runs.length - 1];
    if (prev && prev.end === a && same(prev.owner, owner)) prev.end = b;
    else runs.push({ start: a, end: b, owner });
  }
  return runs;
}

// ---------------------------------------------------------------------------
// Envelopes

/** The gain of an envelope at `t`: linear in dB between points, held outside; later of equal times counts. */
export function envelopeAt(points: readonly VolumePoint[], t: number): number {
  if (points.length === 0) return 0;
  const sorted = sortEnvelope(points);
  if (t <= sorted[0].t_ms) return sorted[0].db;
  for (let i = 1; i < sorted.length; i++) {
    const p = sorted[i - 1];
    const q = sorted[i];
    if (t < q.t_ms) return p.db + ((q.db - p.db) * (t - p.t_ms)) / (q.t_ms - p.t_ms);
  }
  return sorted[sorted.length - 1].db;
}

/** Points in time order; of equal times only the later one in the list. */
function sortEnvelope(points: readonly VolumePoint[]): VolumePoint[] {
  const byTime = new Map<number, VolumePoint>();
  for (const p of points) byTime.set(p.t_ms, p);
  return [...byTime.values()].sort((a, b) => a.t_ms - b.t_ms);
}

/**
 * The part of an envelope over `offset` … `offset + length`, with times
 * counted from `offset` and rounded: a point at 0, the points strictly
 * inside, a point at `length`. Empty when the envelope has no points or only
 * 0 dB points.
 */
export function cutEnvelope(points: readonly VolumePoint[], offset: number, length: number): VolumePoint[] {
  if (points.every((p) => p.db === 0)) return [];
  const out: VolumePoint[] = [{ t_ms: 0, db: envelopeAt(points, offset) }];
  for (const p of sortEnvelope(points)) {
    if (p.t_ms > offset && p.t_ms < offset + length) out.push({ t_ms: roundMs(p.t_ms - offset), db: p.db });
  }
  out.push({ t_ms: roundMs(length), db: envelopeAt(points, offset + length) });
  return out;
}

/** A clip-timeline envelope kept within 0 … `length`: points outside are replaced by the value at the edge. */
export function clipEnvelope(points: readonly VolumePoint[], length: number): VolumePoint[] {
  const rounded = points.map((p) => ({ t_ms: roundMs(p.t_ms), db: p.db }));
  if (rounded.every((p) => p.t_ms >= 0 && p.t_ms <= length)) return rounded;
  const out: VolumePoint[] = [];
  if (rounded.some((p) => p.t_ms < 0)) out.push({ t_ms: 0, db: envelopeAt(rounded, 0) });
  for (const p of sortEnvelope(rounded)) if (p.t_ms >= 0 && p.t_ms <= length) out.push(p);
  if (rounded.some((p) => p.t_ms > length)) out.push({ t_ms: length, db: envelopeAt(rounded, length) });
  return out;
}

// ---------------------------------------------------------------------------
// Censoring

const LETTER_OR_DIGIT = /[\p{L}\p{N}]/u;
const WORD_CHAR = /[\p{L}\p{N}'’-]/u;

/** A censor word or transcript word normalised for comparison; "" when nothing is left. */
export function normaliseCensorWord(text: string): string {
  const chars = Array.from(text.trim().replace(/’/g, "'"));
  let a = 0;
  let b = chars.length;
  while (a < b && !WORD_CHAR.test(chars[a])) a++;
  while (b > a && !WORD_CHAR.test(chars[b - 1])) b--;
  return chars.slice(a, b).join("").toLowerCase();
}

/** The set of normalised censor terms. */
export function censorSet(terms: readonly string[]): Set<string> {
  return new Set(terms.map(normaliseCensorWord).filter((t) => t !== ""));
}

/** A censored word with all but its first letters (up to two) starred; surrounding punctuation stays. */
export function maskWord(text: string): string {
  const chars = Array.from(text);
  let a = 0;
  let b = chars.length;
  while (a < b && !WORD_CHAR.test(chars[a])) a++;
  while (b > a && !WORD_CHAR.test(chars[b - 1])) b--;
  const n = b - a;
  if (n <= 0) return text;
  const keep = Math.min(Math.max(1, Math.min(2, n - 2)), n - 1);
  for (let i = a + keep; i < b; i++) chars[i] = "*";
  return chars.join("");
}

/** The kept segment holding source time `t` (start included, end excluded). */
function segmentAt(kept: readonly KeptSegment[], t: number): KeptSegment | null {
  for (const k of kept) if (t >= k.start && t < k.end) return k;
  return null;
}

interface FlatWord {
  index: number;
  segment: number;
  text: string;
  start: number;
  end: number;
}

function* transcriptWords(transcript: Transcript | null): Generator<FlatWord> {
  if (!transcript) return;
  let index = 0;
  for (let s = 0; s < transcript.segments.length; s++) {
    for (const w of transcript.segments[s].words) {
      yield { index, segment: s, text: w.word, start: w.start_ms, end: w.end_ms };
      index++;
    }
  }
}

const corrected = (w: FlatWord, edits: Readonly<Record<string, string>>) => edits[String(w.index)] ?? w.text;

/**
 * Output-timeline stretches in which censored words are silenced: 40 ms
 * around each censored word whose midpoint lies in a kept segment, clipped
 * to that segment; touching or overlapping stretches merge.
 */
export function censorSpans(
  transcript: Transcript | null,
  kept: readonly KeptSegment[],
  terms: ReadonlySet<string>,
  edits: Readonly<Record<string, string>>,
): CensorSpan[] {
  const spans: CensorSpan[] = [];
  if (terms.size === 0) return spans;
  for (const w of transcriptWords(transcript)) {
    if (!terms.has(normaliseCensorWord(corrected(w, edits)))) continue;
    const seg = segmentAt(kept, (w.start + w.end) / 2);
    if (!seg) continue;
    const from = Math.max(w.start - 40, seg.start) - seg.start + seg.tlStart;
    const to = Math.min(w.end + 40, seg.end) - seg.start + seg.tlStart;
    if (!(to > from)) continue;
    const prev = spans[spans.length - 1];
    if (prev && from <= prev.tl_end_ms) prev.tl_end_ms = Math.max(prev.tl_end_ms, to);
    else spans.push({ tl_start_ms: from, tl_end_ms: to });
  }
  return spans;
}

// ---------------------------------------------------------------------------
// Caption pages

const MAX_PAGE_WORDS = 4;
const PAGE_GAP_MS = 1000;

/** A word's source bounds tightened by the silences that eat into its start or end. */
export function tightenWord(start: number, end: number, silences: readonly SilenceSpan[]): [number, number] {
  for (const s of silences) {
    if (s.start_ms >= end) break;
    if (s.end_ms <= start || (s.start_ms <= start && s.end_ms >= end)) continue;
    if (s.start_ms <= start + 250 && s.end_ms <= end - 80) {
      start = Math.max(start, s.end_ms);
    } else if (s.start_ms < end && s.end_ms >= end) {
      end = Math.min(end, Math.max(s.start_ms, start + 80));
    }
  }
  return [start, end];
}

export interface CaptionInput {
  transcript: Transcript | null;
  kept: readonly KeptSegment[];
  silences: readonly SilenceSpan[];
  edits: Readonly<Record<string, string>>;
  /** censored terms (normalised) and whether captions mask them */
  terms: ReadonlySet<string>;
  maskCaptions: boolean;
}

/** The caption pages of the kept segments, on the output timeline (times not yet rounded). */
export function captionPages(input: CaptionInput): PlanPage[] {
  const pages: PlanPage[] = [];
  let last: { word: PlanWord; segment: number; kept: KeptSegment } | null = null;
  for (const w of transcriptWords(input.transcript)) {
    const fixed = corrected(w, input.edits);
    const censored = input.maskCaptions && input.terms.has(normaliseCensorWord(fixed));
    const text = (censored ? maskWord(fixed) : fixed).trim();
    if (text === "") continue;
    if (!LETTER_OR_DIGIT.test(text)) {
      if (last && last.segment === w.segment) last.word.text += text;
      continue;
    }
    const [start, end] = tightenWord(w.start, w.end, input.silences);
    const seg = segmentAt(input.kept, (start + end) / 2);
    if (!seg) continue;
    const from = Math.max(start, seg.start) - seg.start + seg.tlStart;
    const to = Math.min(end, seg.end) - seg.start + seg.tlStart;
    if (!(to > from)) continue;
    const word: PlanWord = { text, start_ms: from, end_ms: to };
    const page = pages[pages.length - 1];
    const lastEnd = page ? page.words[page.words.length - 1].end_ms : 0;
    if (
      page &&
      last &&
      last.segment === w.segment &&
      last.kept === seg &&
      page.words.length < MAX_PAGE_WORDS &&
      from - lastEnd <= PAGE_GAP_MS
    ) {
      page.words.push(word);
      page.end_ms = Math.max(page.end_ms, to);
    } else {
      pages.push({ start_ms: from, end_ms: to, words: [word] });
    }
    last = { word, segment: w.segment, kept: seg };
  }
  for (let i = 0; i + 1 < pages.length; i++) {
    if (pages[i + 1].start_ms - pages[i].end_ms <= PAGE_GAP_MS) pages[i].end_ms = pages[i + 1].start_ms;
  }
  return pages;
}

/** How the export draws burned-in text (captions and text overlays) in an output frame. */
export interface BurnedText {
  /** the text's em as a share of the output width */
  emShare: number;
  /** the widest line as a share of the output width; longer lines wrap between words */
  maxLineShare: number;
  /** line pitch in ems */
  lineHeight: number;
}

/**
 * The export's text size for a style size: the em is min(W, H × 9 / 16) ×
 * (0.06 + 0.0008 × min(size, 100)) pixels, lines wrap at 88 % of the width
 * and follow each other at 1.15 em. The preview draws with these so that what
 * fits there fits in the exported file.
 */
export function burnedText(size: number, out: { w: number; h: number }): BurnedText {
  const w = out.w > 0 ? out.w : 1;
  const base = Math.min(w, (out.h > 0 ? out.h : w) * (9 / 16));
  const px = base * (0.06 + 0.0008 * Math.min(Number.isFinite(size) ? size : 0, 100));
  return { emShare: px / w, maxLineShare: 0.88, lineHeight: 1.15 };
}
