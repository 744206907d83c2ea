import { describe, expect, it } from "vitest";
import { applyFollow, applyPresetFollows, followRequest, presetFollowRequest, replanPresetFollows } from "./follow";
import { customWindow, presetWindows } from "./layouts";
import { VIDEO_ID } from "./testing";
import type { EditorSegment, EditorState, PlanKey, PresetFollowRequest } from "./types";

const sizes = { out: { w: 9, h: 16 }, src: { w: 1920, h: 1080 } };
const key = (t_ms: number, cx: number): PlanKey => ({ t_ms, view: { cx, cy: 0.4, zoom: 1.2, aspect: null }, ease: "linear" });
const seg = (id: string, layout: EditorSegment["layout"], start = 1000.6, end = 4999.2): EditorSegment => ({
  id,
  start,
  end,
  layout,
  windows: layout === "Custom" ? [customWindow()] : presetWindows(layout, sizes.out, sizes.src),
});

describe("follow requests", () => {
  it("asks for a preset segment's windows with its range rounded outward", () => {
    const req = presetFollowRequest(VIDEO_ID, seg("s", "Facecam"), sizes)!;
    expect(req.range).toEqual({ start_ms: 1000, end_ms: 5000 });
    expect(req.intents).toEqual(["subject", "speaker"]);
    expect(req.frames[0]).toEqual({ x: 0, y: 0, w: 1, h: 1 });
    expect([req.out, req.dims, req.videoId]).toEqual([[9, 16], [1920, 1080], VIDEO_ID]);
    expect(presetFollowRequest(VIDEO_ID, seg("c", "Custom"), sizes)).toBeNull();
  });

  it("asks for one window with its aspect in output pixels", () => {
    const req = followRequest(VIDEO_ID, seg("s", "Split"), 1, sizes, { kind: "fresh", taken: [3] });
    expect(req.aspectPx).toBeCloseTo(9 / 8, 9);
    expect(req.range).toEqual({ start_ms: 1000, end_ms: 5000 });
    expect(req.target).toEqual({ kind: "fresh", taken: [3] });
  });

  it("stores the answered keys with their windows and clears the others", () => {
    const split = seg("s", "Split");
    const stale = { ...split, windows: split.windows.map((w) => ({ ...w, keys: [key(0, 0.1)], personId: 9 })) };
    const after = applyPresetFollows(stale, [{ index: 1, person_id: 2, keys: [key(1000, 0.3), key(2000, 0.7)] }, { index: 7, person_id: 1, keys: [] }]);
    expect(after.windows[0]).toMatchObject({ keys: [], personId: null });
    expect(after.windows[1]).toMatchObject({ keys: [key(1000, 0.3), key(2000, 0.7)], personId: 2, view: key(1000, 0.3).view });
    const single = applyFollow(split, 0, { person_id: null, keys: [key(1500, 0.5)] });
    expect(single.windows[0].keys).toEqual([key(1500, 0.5)]);
    expect(single.windows[1]).toBe(split.windows[1]);
  });

  it("re-plans every preset segment and keeps a failed one as it was", async () => {
    const state = { segments: [seg("a", "Fill"), seg("b", "Custom"), seg("c", "Split", 6000, 8000)] } as EditorState;
    const asked: PresetFollowRequest[] = [];
    const errors: unknown[] = [];
    const next = await replanPresetFollows(
      state,
      VIDEO_ID,
      sizes,
      {
        planPresetFollows: async (req) => {
          asked.push(req);
          if (req.range.start_ms === 6000) throw { message: "no faces", support: false };
          return [{ index: 0, person_id: null, keys: [key(1000, 0.2)] }];
        },
      },
      (e) => errors.push(e),
    );
    expect(asked.map((r) => r.range.start_ms)).toEqual([1000, 6000]);
    expect(next.segments[0].windows[0].keys).toEqual([key(1000, 0.2)]);
    expect(next.segments[1]).toBe(state.segments[1]);
    expect(next.segments[2]).toBe(state.segments[2]);
    expect(errors).toEqual([{ message: "no faces", support: false }]);
  });
});
