import { describe, expect, it } from "vitest";
import { burnedText, captionPages, censorSpans, censorSet, cutEnvelope, clipEnvelope, flatten, maskWord, normaliseCensorWord, tightenWord } from "./layers";
import { keptSegments } from "./timeline";
import { transcript } from "./testing";
import type { Transcript } from "./types";

const fx = (start: number, end: number, effect: string) => ({ start, end, effect });
const flatFx = (items: ReturnType<typeof fx>[], length: number) =>
  flatten(items, length, (i) => (i.effect === "" || i.effect === "original" ? null : i.effect), (a, b) => a === b).map(
    (r) => [r.start, r.end, r.owner],
  );

describe("flattening", () => {
  it.each([
    ["a later item cuts into an earlier one", [fx(0, 10_000, "warm"), fx(4000, 6000, "noir")], [[0, 4000, "warm"], [4000, 6000, "noir"], [6000, 10_000, "warm"]]],
    ["touching runs of one effect join", [fx(0, 10_000, "warm"), fx(4000, 6000, "warm")], [[0, 10_000, "warm"]]],
    ["an original item hides what lies beneath", [fx(0, 10_000, "warm"), fx(4000, 6000, "original")], [[0, 4000, "warm"], [6000, 10_000, "warm"]]],
    ["times are rounded, halves upward, and clamped to the clip", [fx(-50, 2499.5, "bw"), fx(9000.4, 12_000, "vivid")], [[0, 2500, "bw"], [9000, 10_000, "vivid"]]],
    ["a gap has no owner", [fx(0, 1000, "bw"), fx(2000, 3000, "bw")], [[0, 1000, "bw"], [2000, 3000, "bw"]]],
  ] as const)("%s", (_n, items, want) => {
    expect(flatFx([...items], 10_000)).toEqual(want);
  });
});

describe("envelopes", () => {
  const env = [
    { t_ms: 0, db: 0 },
    { t_ms: 3000, db: -12 },
  ];
  it("cuts an envelope to a run and counts from the run's start", () => {
    expect(cutEnvelope(env, 1000, 1000)).toEqual([
      { t_ms: 0, db: -4 },
      { t_ms: 1000, db: -8 },
    ]);
    expect(cutEnvelope(env, 0, 5000)).toEqual([
      { t_ms: 0, db: 0 },
      { t_ms: 3000, db: -12 },
      { t_ms: 5000, db: -12 },
    ]);
    expect(cutEnvelope([], 0, 1000)).toEqual([]);
    expect(cutEnvelope([{ t_ms: 500, db: 0 }], 0, 1000)).toEqual([]);
  });
  it("keeps a clip envelope within the clip", () => {
    expect(clipEnvelope([{ t_ms: 100.4, db: -3 }], 1000)).toEqual([{ t_ms: 100, db: -3 }]);
    expect(clipEnvelope([{ t_ms: -1000, db: 0 }, { t_ms: 1000, db: -10 }, { t_ms: 3000, db: -10 }], 2000)).toEqual([
      { t_ms: 0, db: -5 },
      { t_ms: 1000, db: -10 },
      { t_ms: 2000, db: -10 },
    ]);
  });
});

describe("censoring", () => {
  it.each([
    ["  Darn! ", "darn"],
    ["rock’n’roll", "rock'n'roll"],
    ["«Über-cool»", "über-cool"],
    ["...", ""],
  ])("normalises %j to %j", (raw, want) => {
    expect(normaliseCensorWord(raw)).toBe(want);
  });
  it.each([
    ["hello", "he***"],
    ["bad", "b**"],
    ["a", "*"],
    ["darn,", "da**,"],
    ['"damn!"', '"da**!"'],
  ])("masks %j as %j", (raw, want) => {
    expect(maskWord(raw)).toBe(want);
  });

  it("silences censored words 40 ms around them, merged and on the output timeline", () => {
    const kept = keptSegments([
      { start: 10_000, end: 20_000 },
      { start: 30_000, end: 40_000 },
    ]);
    expect(censorSpans(transcript, kept, censorSet(["DARN", "friend"]), {})).toEqual([
      { tl_start_ms: 960, tl_end_ms: 1440 },
      { tl_start_ms: 1460, tl_end_ms: 2040 },
    ]);
    // "Hello" is clipped at the segment's start; "there" overlaps it and merges
    expect(censorSpans(transcript, kept, censorSet(["hello", "there"]), {})).toEqual([{ tl_start_ms: 0, tl_end_ms: 940 }]);
    // a corrected word counts by its corrected text; word 5 is "Second" (index over all words)
    expect(censorSpans(transcript, kept, censorSet(["heck"]), { "5": "heck" })).toEqual([
      { tl_start_ms: 10_460, tl_end_ms: 11_000 + 40 },
    ]);
    expect(censorSpans(transcript, kept, censorSet([]), {})).toEqual([]);
  });
});

describe("caption pages", () => {
  const kept = keptSegments([
    { start: 10_000, end: 20_000 },
    { start: 30_000, end: 40_000 },
  ]);
  const base = { transcript, kept, silences: [], edits: {}, terms: new Set<string>(), maskCaptions: true };

  it("groups words into pages and appends punctuation to the word before", () => {
    const pages = captionPages(base);
    expect(pages.map((p) => p.words.map((w) => w.text))).toEqual([["Hello", "there,", "darn", "friend."], ["Second", "part."]]);
    expect(pages[0]).toMatchObject({ start_ms: 0, end_ms: 2000 });
    expect(pages[1].words[0]).toEqual({ text: "Second", start_ms: 10_500, end_ms: 11_000 });
  });

  it("masks censored words when caption censoring is on", () => {
    const words = (maskCaptions: boolean) =>
      captionPages({ ...base, terms: censorSet(["darn"]), maskCaptions })[0].words.map((w) => w.text);
    expect(words(true)[2]).toBe("da**");
    expect(words(false)[2]).toBe("darn");
  });

  it("places a word 2 s into the second kept segment at 12 s when the first lasts 10 s", () => {
    const t: Transcript = { language: "en", segments: [{ text: "x", start_ms: 32_000, end_ms: 32_300, words: [{ word: "Word", start_ms: 32_000, end_ms: 32_300 }] }] };
    expect(captionPages({ ...base, transcript: t })[0].words[0].start_ms).toBe(12_000);
  });

  it("opens a new page after four words, a gap over a second or a new segment, and closes small gaps", () => {
    const words = [0, 1, 2, 3, 4].map((i) => ({ word: `w${i}`, start_ms: 10_000 + i * 300, end_ms: 10_000 + i * 300 + 200 }));
    const t: Transcript = {
      language: "en",
      segments: [
        { text: "", start_ms: 10_000, end_ms: 12_000, words },
        { text: "", start_ms: 14_000, end_ms: 15_000, words: [{ word: "late", start_ms: 14_000, end_ms: 14_500 }] },
      ],
    };
    const pages = captionPages({ ...base, transcript: t });
    expect(pages.map((p) => [p.start_ms, p.end_ms, p.words.length])).toEqual([
      [0, 1200, 4], // its end stretched to the next page's start
      [1200, 1400, 1], // the next page starts 2600 ms later: it keeps its end
      [4000, 4500, 1],
    ]);
  });

  it.each([
    // [word start, end, silences, tightened]
    [1000, 2000, [{ start_ms: 900, end_ms: 1200 }], [1200, 2000]], // silence eating the start
    [1000, 2000, [{ start_ms: 1800, end_ms: 2500 }], [1000, 1800]], // silence eating the end
    [1000, 2000, [{ start_ms: 900, end_ms: 2100 }], [1000, 2000]], // covering it: unchanged
    [1000, 2000, [{ start_ms: 1300, end_ms: 1500 }], [1000, 2000]], // inside, too late for the start
    [1000, 1100, [{ start_ms: 1050, end_ms: 1500 }], [1000, 1080]], // the end stays 80 ms after the start
    [1000, 2000, [{ start_ms: 2000, end_ms: 2500 }], [1000, 2000]], // starting at the end: the walk stops
  ] as const)("tightens %d–%d by %j to %j", (start, end, silences, want) => {
    expect(tightenWord(start, end, silences)).toEqual(want);
  });
});

describe("burned-in text size", () => {
  it.each([
    // out, size, em in output pixels
    [{ w: 1080, h: 1920 }, 30, 90.72],
    [{ w: 1080, h: 1920 }, 300, 151.2], // sizes above 100 draw as 100
    [{ w: 1920, h: 1080 }, 50, 60.75], // landscape: the height bounds it
    [{ w: 1080, h: 1080 }, 0, 36.45], // square: bounded by the height too
  ])("in %o at size %d is %d px, wrapping at 88 %% of the width", (out, size, px) => {
    const m = burnedText(size, out);
    expect(m.emShare * out.w).toBeCloseTo(px, 6);
    expect([m.maxLineShare, m.lineHeight]).toEqual([0.88, 1.15]);
  });
});
