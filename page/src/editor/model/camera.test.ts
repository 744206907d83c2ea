import { describe, expect, it } from "vitest";
import { viewAt, viewRect, windowPicture } from "./camera";
import { presetWindows } from "./layouts";
import type { Ease, PlanKey } from "./types";

const v = (cx: number, zoom = 1, aspect: number | null = null) => ({ cx, cy: 0.5, zoom, aspect });
const k = (t_ms: number, cx: number, ease: Ease = "linear"): PlanKey => ({ t_ms, view: v(cx), ease });

describe("camera", () => {
  it.each([
    ["linear", 0.5],
    ["ease-in", 0.25],
    ["ease-out", 0.75],
    ["ease-in-out", 0.5],
  ] as const)("moves %s halfway to %d", (ease, want) => {
    expect(viewAt(v(0.5), [k(0, 0), k(1000, 1, ease)], 500).cx).toBeCloseTo(want, 9);
  });
  it("holds before, after and across an ease of none, and keeps the base view without keys", () => {
    const keys = [k(1000, 0.2), k(2000, 0.8, "none")];
    expect([viewAt(v(0.5), keys, 0).cx, viewAt(v(0.5), keys, 1999).cx, viewAt(v(0.5), keys, 2000).cx, viewAt(v(0.5), keys, 9000).cx]).toEqual([0.2, 0.2, 0.8, 0.8]);
    expect(viewAt(v(0.4), [], 10)).toEqual(v(0.4));
  });
  it("shows the largest region of the window's aspect, kept inside the picture", () => {
    const pic = { w: 1920, h: 1080 };
    expect(viewRect(v(0.5), 9 / 16, pic, "fill")).toEqual({ x: 656.25, y: 0, w: 607.5, h: 1080 });
    expect(viewRect(v(0.0), 9 / 16, pic, "fill").x).toBe(0);
    expect(viewRect(v(1.0, 2), 9 / 16, pic, "fill")).toEqual({ x: 1920 - 303.75, y: 270, w: 303.75, h: 540 });
    expect(viewRect(v(0.5, 1, 16 / 9), 9 / 16, pic, "contain")).toEqual({ x: 0, y: 0, w: 1920, h: 1080 });
  });
  it("shows the b-roll picture while it runs", () => {
    const [w] = presetWindows("Fill", { w: 9, h: 16 }, { w: 1920, h: 1080 });
    const win = { ...w, broll: { assetId: "x", media: "image" as const, dims: { w: 1000, h: 1000 }, start: 100, end: 200, view: v(0.5), keys: [], muted: true, volume: [] } };
    expect(windowPicture(win, 150, { w: 9, h: 16 }, { w: 1920, h: 1080 }).broll).not.toBeNull();
    expect(windowPicture(win, 200, { w: 9, h: 16 }, { w: 1920, h: 1080 })).toMatchObject({ broll: null, rect: { h: 1080 } });
  });
});
