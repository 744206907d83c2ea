import { describe, expect, it } from "vitest";
import { contrastRatio, sampleBackdrop, samplePairs } from "./styleCss";
import { CAPTION_PRESETS, TEXT_PRESETS, type CaptionStyle } from "./stylePresets";

describe("a look's sample on its backdrop", () => {
  it("measures contrast as the guidelines do", () => {
    expect(contrastRatio("#000000", "#ffffff")).toBeCloseTo(21, 5);
    expect(contrastRatio("#767676", "#ffffff")).toBeCloseTo(4.54, 2);
    expect(contrastRatio("#777777", "#777777")).toBe(1);
  });

  const own = (base: Partial<CaptionStyle["base"]>, active?: CaptionStyle["active"]): CaptionStyle => ({
    base: { font: "Inter", weight: 600, color: "#ffffff", ...base },
    active,
  });
  const looks: [string, CaptionStyle][] = [
    ...CAPTION_PRESETS.map((p): [string, CaptionStyle] => [`caption look ${p.id}`, p.style]),
    ...TEXT_PRESETS.map((p): [string, CaptionStyle] => [`text look ${p.id}`, { base: p.style }]),
    ["a saved look in dark grey", own({ color: "#333333" })],
    ["a saved look in middle grey", own({ color: "#777777" })],
    ["a saved look in pale yellow with a dark spoken word on a box", own({ color: "#fff59d" }, { color: "#111111", box: { color: "#ffffff", opacity: 0.9, padX: 0.2, padY: 0.1, radius: 0.1 } })],
    ["a hollow saved look", own({ color: "#000000", fillOpacity: 0, outline: { width: 0.05, color: "#1a1a1a" } })],
  ];
  it.each(looks)("keeps every word of %s at 4.5:1 or more", (_, style) => {
    const backdrop = sampleBackdrop(style);
    for (const p of samplePairs(style, backdrop)) expect(contrastRatio(p.text, p.on), `${p.text} on ${p.on}`).toBeGreaterThanOrEqual(4.5);
  });
});

describe("the colour a sample's letters show", () => {
  it("is the outline's once the outline is wide enough to be the letters' edge", () => {
    const outlined = { base: { font: "Inter", weight: 600, color: "#ffffff", outline: { width: 0.06, color: "#000000" } } };
    expect(samplePairs(outlined, "#2a303c")[0].text).toBe("#000000");
    const thin = { base: { ...outlined.base, outline: { width: 0.01, color: "#000000" } } };
    expect(samplePairs(thin, "#2a303c")[0].text).toBe("#ffffff");
    // a white look with a black outline stands on a light backdrop
    expect(contrastRatio("#000000", sampleBackdrop(outlined))).toBeGreaterThanOrEqual(4.5);
  });
});
