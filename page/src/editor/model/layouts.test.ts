import { describe, expect, it } from "vitest";
import { outputSize, parseRatio, presetWindows, relaid, withLayout, PRESETS } from "./layouts";
import type { EditorSegment } from "./types";

const portrait = { w: 9, h: 16 };
const landscape = { w: 16, h: 9 };
const src = { w: 1920, h: 1080 };

describe("output size", () => {
  it.each([
    ["9:16", { w: 1920, h: 1080 }, { w: 9, h: 16 }],
    [" 1 : 1 ", null, { w: 1, h: 1 }],
    ["none", { w: 1280, h: 720 }, { w: 1280, h: 720 }],
    ["16:x", null, { w: 9, h: 16 }],
    ["0:16", { w: 640, h: 480 }, { w: 640, h: 480 }],
    ["4.5:3", null, { w: 9, h: 16 }],
    [undefined, { w: 0, h: 0 }, { w: 9, h: 16 }],
  ])("ratio %j with source %j gives %j", (ratio, source, want) => {
    expect(outputSize(ratio, source)).toEqual(want);
  });
  it("reads ratios as two whole numbers only", () => {
    expect(parseRatio("4:5")).toEqual({ w: 4, h: 5 });
    expect(parseRatio("-4:5")).toBeNull();
  });
});

describe("preset windows", () => {
  it("places the Facecam inset on a 9:16 frame", () => {
    const [full, inset] = presetWindows("Facecam", portrait, src);
    expect(full.frame).toEqual({ x: 0, y: 0, w: 1, h: 1 });
    expect([full.intent, full.facecam]).toEqual(["subject", false]);
    expect([inset.intent, inset.facecam]).toEqual(["speaker", true]);
    expect(inset.frame.w).toBeCloseTo(0.37, 3);
    expect(inset.frame.h).toBeCloseTo(0.208, 3);
    expect(1 - inset.frame.x - inset.frame.w).toBeCloseTo(0.044, 3);
    expect(inset.frame.y).toBeCloseTo(0.025, 3);
  });

  it("scales the Facecam inset by the height on a landscape frame", () => {
    const [, inset] = presetWindows("Facecam", landscape, src);
    const a = 16 / 9;
    // l = (400/1080)/a of the width, l·a = 400/1080 of the height: a square in pixels
    expect(inset.frame.w * 16).toBeCloseTo(inset.frame.h * 9, 9);
    expect(inset.frame.h).toBeCloseTo(400 / 1080, 9);
    expect(inset.frame.y).toBeCloseTo(48 / 1080, 9);
    expect(1 - inset.frame.x - inset.frame.w).toBeCloseTo(48 / 1080 / a, 9);
  });

  it.each([
    ["Fill", portrait, [[0, 0, 1, 1, "speaker"]]],
    ["Split", portrait, [[0, 0, 1, 0.5, "subject"], [0, 0.5, 1, 0.5, "subject"]]],
    ["Split", landscape, [[0, 0, 0.5, 1, "subject"], [0.5, 0, 0.5, 1, "subject"]]],
    ["Three", portrait, [[0, 0, 1, 0.5, "subject"], [0, 0.5, 0.5, 0.5, "subject"], [0.5, 0.5, 0.5, 0.5, "subject"]]],
    ["Three", landscape, [[0, 0, 1 / 3, 1, "subject"], [1 / 3, 0, 1 / 3, 1, "subject"], [2 / 3, 0, 1 / 3, 1, "subject"]]],
    ["Four", portrait, [[0, 0, 0.5, 0.5, "subject"], [0.5, 0, 0.5, 0.5, "subject"], [0, 0.5, 0.5, 0.5, "subject"], [0.5, 0.5, 0.5, 0.5, "subject"]]],
    ["ScreenShare", portrait, [[0, 0, 1, 0.4, "speaker"], [0, 0.4, 1, 0.6, "center"]]],
    ["ScreenShare", landscape, [[0, 0, 0.4, 1, "speaker"], [0.4, 0, 0.6, 1, "center"]]],
    ["Gameplay", portrait, [[0, 0, 1, 0.3, "speaker"], [0, 0.3, 1, 0.7, "center"]]],
    ["Gameplay", landscape, [[0, 0, 0.3, 1, "speaker"], [0.3, 0, 0.7, 1, "center"]]],
  ] as const)("%s on %j", (preset, out, want) => {
    const got = presetWindows(preset, out, src).map((w) => [w.frame.x, w.frame.y, w.frame.w, w.frame.h, w.intent]);
    expect(got.length).toBe(want.length);
    got.forEach((g, i) => {
      for (let k = 0; k < 4; k++) expect(g[k]).toBeCloseTo(want[i][k] as number, 9);
      expect(g[4]).toBe(want[i][4]);
    });
  });

  it("fits the whole source in Fit and starts every view centred", () => {
    const [fit] = presetWindows("Fit", portrait, src);
    expect(fit).toMatchObject({ intent: "center", contain: true, view: { cx: 0.5, cy: 0.5, zoom: 1, aspect: 1920 / 1080 } });
    for (const p of PRESETS)
      for (const w of presetWindows(p, portrait, src)) {
        expect(w.keys).toEqual([]);
        expect(w.contain).toBe(p === "Fit");
        expect([w.view.cx, w.view.cy, w.view.zoom]).toEqual([0.5, 0.5, 1]);
        if (p !== "Fit") expect(w.view.aspect).toBeNull();
      }
  });
});

describe("changing layouts", () => {
  const seg: EditorSegment = { id: "s", start: 0, end: 1000, layout: "Fill", windows: presetWindows("Fill", portrait, src) };
  it("starts a custom segment from the windows it showed, or one full-frame window", () => {
    const custom = withLayout(seg, "Custom", portrait, src);
    expect(custom.windows).toEqual(seg.windows);
    expect(withLayout({ ...seg, windows: [] }, "Custom", portrait, src).windows).toMatchObject([
      { frame: { x: 0, y: 0, w: 1, h: 1 }, intent: "subject" },
    ]);
    expect(withLayout(custom, "Split", portrait, src).windows.map((w) => w.frame.h)).toEqual([0.5, 0.5]);
  });
  it("keeps keys when a preset is laid out for a new ratio", () => {
    const key = { t_ms: 0, view: { cx: 0.3, cy: 0.5, zoom: 1, aspect: null }, ease: "none" as const };
    const split = { ...seg, layout: "Split" as const, windows: presetWindows("Split", portrait, src).map((w) => ({ ...w, keys: [key] })) };
    const wide = relaid(split, landscape, src);
    expect(wide.windows.map((w) => w.frame.w)).toEqual([0.5, 0.5]);
    expect(wide.windows.every((w) => w.keys.length === 1)).toBe(true);
  });
});
