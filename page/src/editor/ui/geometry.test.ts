import { afterEach, describe, expect, it } from "vitest";
import { keptClipToSource, keptSegments, keptSourceToClip } from "../model/timeline";
import {
  clampTranscriptWidth,
  clampTracksHeight,
  coalesce,
  outputToSource,
  storeTranscriptWidth,
  storedTracksHeight,
  storedTranscriptWidth,
  TRACKS_H,
  visibleItems,
  wordToShow,
  workspaceLayout,
  zoomView,
} from "./geometry";

afterEach(() => localStorage.clear());

describe("the visible slice of a long list", () => {
  const items = Array.from({ length: 1000 }, (_, i) => ({ start: i * 100, end: i * 100 + 80 }));
  it.each([
    [0, 250, [0, 100, 200]],
    [85, 95, []],
    [50, 150, [0, 100]],
    [99_900, 200_000, [99_900]],
  ])("[%d, %d) holds the items starting at %j", (a, b, starts) => {
    expect(visibleItems(items, (x) => x.start, (x) => x.end, a, b, 80).map((x) => x.start)).toEqual(starts);
  });
  it("finds a long item that began before the window", () => {
    const mixed = [{ start: 0, end: 10_000 }, ...items.slice(10)];
    expect(visibleItems(mixed, (x) => x.start, (x) => x.end, 5000, 5050, 10_000)[0]).toEqual({ start: 0, end: 10_000 });
  });
});

describe("the word the transcript shows", () => {
  const words = [
    { index: 0, start: 1000, end: 1400 },
    { index: 1, start: 1500, end: 1900 },
    { index: 2, start: 3000, end: 3400 },
  ];
  it.each([
    [0, 0], // before the first word: the first
    [1000, 0],
    [1399, 0],
    [1450, 1], // a short pause: the next word
    [1900, 2], // the clip starts in a pause
    [3200, 2],
    [9000, 2], // after the last: the last
  ])("at %d ms: word %d", (t, want) => expect(wordToShow(words, t)).toBe(want));
  it("has none without words", () => expect(wordToShow([], 5)).toBeNull());
});

describe("blocks at the view's scale", () => {
  it("keeps items apart when they are pixels apart and joins them when they are not", () => {
    const items = Array.from({ length: 100 }, (_, i) => ({ start: i * 400, end: i * 400 + 300 }));
    expect(coalesce(items, { start: 0, end: 40_000, width: 1000 }, 1)).toHaveLength(100);
    const far = coalesce(items, { start: 0, end: 40_000, width: 10 }, 2);
    expect(far.length).toBeLessThanOrEqual(5);
    expect(far.reduce((n, b) => n + b.count, 0)).toBe(100);
    expect(far.every((b) => b.item === null)).toBe(true);
  });
  it("never swallows a wide item", () => {
    const blocks = coalesce([{ start: 0, end: 1 }, { start: 2, end: 50_000 }, { start: 50_001, end: 50_002 }], { start: 0, end: 60_000, width: 100 }, 3);
    expect(blocks.map((b) => b.count)).toEqual([1, 1, 1]);
  });
});

describe("the output timeline on the source axis", () => {
  // Kept: 1000–4000 (output 0–3000) and 6000–8000 (output 3000–5000).
  const kept = keptSegments([{ start: 1000, end: 4000 }, { start: 5000, end: 5000 }, { start: 6000, end: 8000 }]);
  it("splits an item over the segments it spans", () => {
    expect(outputToSource(kept, 2000, 4000)).toEqual([{ start: 3000, end: 4000 }, { start: 6000, end: 7000 }]);
    expect(outputToSource(kept, 5000, 6000)).toEqual([]);
  });
  it.each([
    [500, null],
    [1000, 0],
    [3999, 2999],
    [4500, null],
    [7000, 4000],
  ])("source %d is output %j", (src, out) => expect(keptSourceToClip(kept, src)).toBe(out));
  it("maps output times back", () => {
    expect(keptClipToSource(kept, 3500)).toBe(6500);
    expect(keptClipToSource(kept, 9000)).toBe(8000);
  });
});

describe("zooming", () => {
  it("keeps the time under the pointer and stays inside the source", () => {
    const v = zoomView({ start: 10_000, end: 20_000, width: 1000 }, 0.5, 250, 60_000);
    expect(v.start + (250 / 1000) * (v.end - v.start)).toBeCloseTo(12_500);
    expect(v.end - v.start).toBe(5000);
    expect(zoomView({ start: 0, end: 10_000, width: 1000 }, 100, 0, 30_000)).toEqual({ start: 0, end: 30_000, width: 1000 });
  });
});

describe("panel sizes", () => {
  it.each([
    [384, 1600, 384],
    [100, 1600, 240],
    [900, 1600, 640],
    [600, 1000, 500],
    [Number.NaN, 1600, 384],
  ])("transcript width %d in a window of %d is %d", (w, win, out) => expect(clampTranscriptWidth(w, win)).toBe(out));
  it("reads the stored sizes, with defaults for what cannot be read", () => {
    expect(storedTranscriptWidth(1600)).toBe(384);
    storeTranscriptWidth(700);
    expect(localStorage.getItem("vorlane-editor-transcript-w")).toBe("700");
    expect(storedTranscriptWidth(1600)).toBe(640);
    localStorage.setItem("vorlane-editor-tracks-h", "not a number");
    expect(storedTracksHeight(1000)).toBe(clampTracksHeight(TRACKS_H.default, 1000));
    localStorage.setItem("vorlane-editor-tracks-h", "50");
    expect(storedTracksHeight(1000)).toBe(140);
  });
});

describe("the workspace in a window", () => {
  // Width and height are the workspace's own (the window less the side bar and the header).
  it.each([
    // width, height, chosen transcript and tracks -> transcript, its width, tracks
    [1144, 900, 384, 320, "side", 384, 320],
    [1144, 760, 384, 320, "side", 384, 306],
    [1144, 560, 384, 320, "side", 384, 168],
    [900, 900, 384, 320, "side", 354, 320],
    [786, 900, 384, 320, "side", 240, 320],
    [785, 900, 200, 320, "tab", 200, 320],
    [728, 300, 384, 320, "tab", 384, 140],
  ] as const)("%d x %d with a %d px transcript and %d px tracks", (w, h, tw, th, where, outW, outH) => {
    expect(workspaceLayout(w, h, tw, th)).toEqual({ transcript: where, transcriptW: outW, tracksH: outH });
  });
});
