import { describe, expect, it } from "vitest";
import { MAX_PREVIEW_W, captionEmPx, frameAspect, previewColumn, previewSize, snapWatermark } from "./preview";

describe("the preview frame", () => {
  it.each([
    ["9:16", null, 9 / 16],
    ["16:9", null, 16 / 9],
    ["none", 4 / 3, 4 / 3],
    ["none", null, 16 / 9],
  ])("ratio %s (source %s) has aspect %s", (r, src, a) => expect(frameAspect(r, src)).toBeCloseTo(a, 10));

  it.each([
    [51, 30, { x: 50, y: 30 }],
    [96, 7, { x: 94, y: 5 }], // edges: half size 6 x 5
    [7.5, 96, { x: 6, y: 95 }],
    [80, 40, { x: 80, y: 40 }],
    [-10, 120, { x: 0, y: 100 }],
  ])("snaps a watermark dragged to %s,%s", (x, y, at) => expect(snapWatermark(x, y, 6, 5)).toEqual(at));

  it("sizes caption text as the renderer does", () => {
    expect(captionEmPx(1080, 1920, 50)).toBeCloseTo(1080 * 0.1, 6);
    expect(captionEmPx(1920, 1080, 200)).toBeCloseTo(607.5 * 0.14, 6);
  });
});

describe("the preview's size", () => {
  it.each([
    ["9:16 with room to spare", 9 / 16, null, { w: 300, h: 533 }],
    ["9:16 in a narrow column", 9 / 16, { w: 195, h: 460 }, { w: 195, h: 347 }],
    ["9:16 in a short window", 9 / 16, { w: 300, h: 380 }, { w: 214, h: 380 }],
    ["9:16 in a very short window keeps a readable height", 9 / 16, { w: 300, h: 100 }, { w: 113, h: 200 }],
    ["16:9 in a narrow column", 16 / 9, { w: 280, h: 560 }, { w: 280, h: 158 }],
  ])("%s", (_, aspect, room, size) => expect(previewSize(aspect, room)).toEqual(size));

  it("takes a column as wide as the full-size frame, at most MAX_PREVIEW_W", () => {
    expect(previewColumn(9 / 16)).toBe(300);
    expect(previewColumn(16 / 9)).toBe(MAX_PREVIEW_W);
  });
});
