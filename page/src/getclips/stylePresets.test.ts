import { describe, expect, it } from "vitest";
import { CAPTION_PRESETS, TEXT_PRESETS, captionPreset, captionPresetOf, captionStyleFrom, captionStyleName, defaultCaptionStyle, sameStyle, textPresetOf } from "./stylePresets";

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

describe("a stored caption style", () => {
  it("keeps every preset as it is", () => {
    for (const p of CAPTION_PRESETS) expect(captionStyleFrom(JSON.parse(JSON.stringify(p.style)))).toEqual(p.style);
  });

  it("is brought to what a job takes: colours as #rrggbb, numbers within bounds", () => {
    const stored = {
      base: {
        font: "Oswald",
        weight: 1200.4,
        uppercase: true,
        color: "white",
        fillOpacity: 1.5,
        outline: { width: 3, color: "rgb(255,0,0)" },
        blur: -1,
        shadow: { offset: 0.04, color: "#0008", opacity: -0.2 },
        box: { color: "hsl(240, 100%, 50%)", opacity: 2, padX: 0.3, padY: 9, radius: 0.1 },
        tracking: 1.5,
        rotation: -720,
        glow: true,
      },
      active: { color: "#FD0", outline: { width: 0.05, color: "banana" }, sizeScale: 10 },
    };
    expect(captionStyleFrom(stored)).toEqual({
      base: {
        font: "Oswald",
        weight: 1000,
        uppercase: true,
        color: "#ffffff",
        fillOpacity: 1,
        outline: { width: 2, color: "#ff0000" },
        blur: 0,
        shadow: { offset: 0.04, color: "#000000", opacity: 0 },
        box: { color: "#0000ff", opacity: 1, padX: 0.3, padY: 2, radius: 0.1 },
        tracking: 1,
        rotation: -360,
      },
      active: { color: "#ffdd00", outline: { width: 0.05, color: "#000000" }, sizeScale: 4 },
    });
  });

  it.each([
    ["no colour at all", { base: { font: "X", weight: 400, color: "banana" }, active: { color: "nope" } }, { base: { font: "X", weight: 400, color: "#ffffff" }, active: {} }],
    ["members of the wrong kind", { base: { font: 7, weight: "bold", color: 3, outline: "thin", tracking: "wide" } }, { base: { font: "Anton", weight: 400, color: "#ffffff" } }],
    ["a font name past 256 bytes", { base: { font: "é".repeat(129), weight: 400, color: "#000000" } }, { base: { font: "Anton", weight: 400, color: "#000000" } }],
  ])("with %s takes the default style's values", (_what, stored, style) => expect(captionStyleFrom(stored)).toEqual(style));

  it.each([[null], ["bold"], [[1, 2]]])("%j is the default style", (stored) => expect(captionStyleFrom(stored)).toEqual(defaultCaptionStyle()));
});
