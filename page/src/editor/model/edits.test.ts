import { describe, expect, it } from "vitest";
import { clipToSource, setRatio, setSegmentLayout, sourceToClip } from "./edits";
import { presetWindows } from "./layouts";
import { video } from "./testing";
import type { EditorState } from "./types";

const src = { w: 1920, h: 1080 };
const portrait = { w: 9, h: 16 };
const state = {
  ratio: "9:16",
  segments: [
    { id: "a", start: 1000, end: 3000, layout: "Split", windows: presetWindows("Split", portrait, src) },
    { id: "b", start: 5000, end: 6000, layout: "Custom", windows: [] },
  ],
} as unknown as EditorState;

describe("edits", () => {
  it("re-lays preset windows for a new ratio and leaves custom ones", () => {
    const wide = setRatio(state, "16:9", video());
    expect(wide.segments[0].windows.map((w) => [w.frame.w, w.frame.h])).toEqual([
      [0.5, 1],
      [0.5, 1],
    ]);
    expect(wide.segments[1]).toBe(state.segments[1]);
    expect(setRatio(state, "9:16", video())).toBe(state);
  });
  it("switches one segment's layout", () => {
    const next = setSegmentLayout(state, "a", "Four", { out: portrait, src });
    expect(next.segments[0].windows.length).toBe(4);
    expect(next.segments[1]).toBe(state.segments[1]);
  });
  it.each([
    [1000, 0],
    [2999, 1999],
    [3000, null],
    [5500, 2500],
  ])("source %d is clip time %j", (t, want) => {
    expect(sourceToClip(state.segments, t)).toBe(want);
  });
  it.each([
    [0, 1000],
    [2000, 5000],
    [2500, 5500],
    [9999, 6000],
  ])("clip time %d shows source %d", (tl, want) => {
    expect(clipToSource(state.segments, tl)).toBe(want);
  });
});
