import { describe, expect, it } from "vitest";
import { analysisCompleted, analysisSegments, outwardRange } from "./analysis";
import type { EditorState } from "./types";

describe("editor analysis", () => {
  it("analyses the kept segments rounded to whole milliseconds", () => {
    const state = {
      segments: [
        { id: "a", start: 1000.5, end: 2000.4, layout: "Fill", windows: [] },
        { id: "b", start: 3000, end: 3000, layout: "Fill", windows: [] },
      ],
    } as unknown as EditorState;
    expect(analysisSegments(state)).toEqual([{ start_ms: 1001, end_ms: 2000 }]);
  });
  it("re-plans only on a completed analysis of this video", () => {
    expect(analysisCompleted({ video_id: "v", stage: "active_speaker", fraction: 1, status: "completed", error: null }, "v")).toBe(true);
    expect(analysisCompleted({ video_id: "v", status: "running" }, "v")).toBe(false);
    expect(analysisCompleted({ video_id: "w", status: "completed" }, "v")).toBe(false);
    expect(analysisCompleted(null, "v")).toBe(false);
  });
  it("rounds visible ranges outward", () => {
    expect(outwardRange(1000.9, 2000.1)).toEqual({ startMs: 1000, endMs: 2001 });
  });
});
