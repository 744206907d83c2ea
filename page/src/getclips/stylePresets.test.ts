import { describe, expect, it } from "vitest";
import { CAPTION_PRESETS, TEXT_PRESETS, captionPreset, captionPresetOf, captionStyleName, sameStyle, textPresetOf } from "./stylePresets";

describe("style presets", () => {
  it("are offered in their order", () => {
    expect(CAPTION_PRESETS.map((p) => p.id)).toEqual(["bold", "pop", "neon", "comic", "clean", "subtitle"]);
    expect(TEXT_PRESETS.map((p) => p.id)).toEqual(["bold", "neon", "highlight", "clean", "subtitle", "comic", "retro", "hollow"]);
  });

  it("are recognised member by member, also after the core's round trip", () => {
    for (const p of CAPTION_PRESETS) expect(captionPresetOf(JSON.parse(JSON.stringify(p.style)))).toBe(p.id);
    for (const p of TEXT_PRESETS) expect(textPresetOf(structuredClone(p.style))).toBe(p.id);
    // The core leaves "uppercase" out when false, and absent members are absent on both sides.
    expect(captionPresetOf({ ...captionPreset("clean")!, base: { ...captionPreset("clean")!.base, uppercase: false } })).toBe("clean");
  });

  it.each([
    ["a changed colour", (s: ReturnType<typeof captionPreset>) => (s!.base.color = "#000001")],
    ["an added member", (s: ReturnType<typeof captionPreset>) => (s!.base.blur = 0.1)],
    ["a removed active look", (s: ReturnType<typeof captionPreset>) => delete s!.active],
    ["an empty active look", (s: ReturnType<typeof captionPreset>) => (s!.active = {})],
  ])("are not recognised with %s", (_what, change) => {
    const s = captionPreset("bold");
    change(s);
    expect(captionPresetOf(s)).toBeNull();
    expect(captionStyleName(s!)).toBe(s!.base.font);
  });

  it("name a style by its preset, else its font", () => {
    expect(captionStyleName(captionPreset("pop")!, (id) => `preset ${id}`)).toBe("preset pop");
    expect(captionStyleName({ base: { font: "Lato", weight: 400, color: "#fff" } })).toBe("Lato");
    expect(sameStyle({ a: 1, b: undefined }, { a: 1 })).toBe(true);
    expect(sameStyle({ a: [1, 2] }, { a: [1] })).toBe(false);
  });

  it("hand out copies", () => {
    const a = captionPreset("bold")!;
    a.base.color = "#123456";
    expect(captionPreset("bold")!.base.color).toBe("#ffffff");
  });
});
