import { describe, expect, it } from "vitest";
import { checkForm } from "./checks";
import {
  applyConfig,
  captionsFromConfig,
  changeRatio,
  clipLengthFrom,
  defaultForm,
  layoutFromConfig,
  maxClipsFrom,
  maxClipsFromText,
  modelFromConfig,
  moveClipLength,
  parseTime,
  restoreForm,
  toPipelineConfig,
  toPresetConfig,
  type ClipForm,
  type FormSource,
  type LayoutForm,
} from "./form";
import { captionPreset, defaultCaptionStyle } from "./stylePresets";

const file: FormSource = {
  type: "file",
  path: "/tmp/talk.mp4",
  file_name: "talk.mp4",
  duration_secs: 1800,
  width: 1280,
  height: 720,
  fps: 30,
  file_size_bytes: 1000,
};
const withSource = (over: Partial<ClipForm> = {}): ClipForm => ({ ...defaultForm(), source: file, ...over });
const ok = { keyPresent: true, online: true };

describe("checks before generating", () => {
  it.each([
    [119, "getClips.validation.rangeTooShort"],
    [119.5, "getClips.validation.rangeTooShort"],
    [120, null],
    [121, null],
  ])("a range of %s s gives %s", (len, key) => {
    expect(checkForm(withSource({ range: [30, 30 + len] }), ok)).toBe(key);
  });

  it("stop at the first failing check, in order", () => {
    const hosted = { provider: "openai" as const, model: "gpt-x" };
    const cases: [ClipForm, { keyPresent: boolean; online: boolean }, string | null][] = [
      [{ ...defaultForm(), range: [0, 10], model: hosted }, { keyPresent: false, online: false }, "getClips.validation.noSource"],
      [withSource({ range: [0, 10], model: hosted }), { keyPresent: false, online: false }, "getClips.validation.rangeTooShort"],
      [withSource({ model: hosted }), { keyPresent: false, online: false }, "getClips.validation.openaiNoKey"],
      [withSource({ model: hosted }), { keyPresent: true, online: false }, "getClips.validation.openaiOffline"],
      [withSource({ model: hosted }), ok, null],
      [withSource(), { keyPresent: false, online: false }, null], // the local model needs neither
    ];
    for (const [form, ctx, key] of cases) expect(checkForm(form, ctx)).toBe(key);
  });
});

describe("form to configuration", () => {
  it.each([
    ["custom", "  a cooking show ", "a cooking show"],
    ["custom", "   ", "custom"],
    ["custom", "", "custom"],
    ["vlog", "ignored", "vlog"],
  ] as const)("genre %s with description %j is sent as %j", (genre, text, sent) => {
    const f = withSource();
    f.detection = { ...f.detection, genre, custom_genre: text };
    const c = toPipelineConfig(f) as { detection: Record<string, unknown> };
    expect(c.detection.genre).toBe(sent);
    expect(c.detection).not.toHaveProperty("custom_genre");
  });

  it("carries the range and every section, and the preset leaves the range out", () => {
    const f = withSource({ range: [10, 400] });
    const c = toPipelineConfig(f);
    expect(Object.keys(c)).toEqual(["range", "detection", "captions", "branding", "layout", "editing_style", "model"]);
    expect(c.range).toEqual([10, 400]);
    expect(c.layout).toEqual({ ratio: "9:16", mode: "face", quality: "hd" });
    expect(c.model).toEqual({ provider: "local", model: "qwen3.5-9b" });
    expect((c.detection as Record<string, unknown>).max_clips).toBeNull();
    expect(toPresetConfig(f)).not.toHaveProperty("range");
  });

  it("sends Full HD only when the source allows it", () => {
    const full = (height: number) => {
      const f = withSource({ source: { ...file, height } as FormSource });
      f.layout = { ...f.layout, quality: "full_hd" };
      return (toPresetConfig(f).layout as { quality: string }).quality;
    };
    expect(full(720)).toBe("hd");
    expect(full(791)).toBe("hd");
    expect(full(792)).toBe("full_hd");
    expect(full(0)).toBe("full_hd"); // unknown height
  });

  it("survives a round trip through configuration", () => {
    const f = withSource({ range: [5, 300] });
    f.detection = { genre: "custom", custom_genre: "chess", clip_length: [30, 60], prompt: "find it", max_clips: 7 };
    f.captions = { enabled: false, x: 0.3, y: 0.2, size: 62, style: captionPreset("neon")! };
    f.branding = { watermark_path: "/w/logo.png", x: 10, y: 90, size: 20, opacity: 55 };
    f.layout = { ratio: "none", mode: "facecam", quality: "hd", mode_before_fit: null };
    f.editing_style = { ...f.editing_style, music: "auto", color_effect: "warm", broll: true, music_pool: ["a"], broll_pool: ["builtin:x"] };
    f.model = { provider: "openai", model: "openai-sol" };
    const back = applyConfig({ ...defaultForm(), source: file, range: [5, 300] }, toPipelineConfig(f));
    expect(back).toEqual(f);
  });
});

describe("configuration to form", () => {
  it.each([
    [0, null],
    [-3, null],
    ["12", null],
    [null, null],
    [Number.NaN, null],
    [Infinity, null],
    [0.4, null],
    [1, 1],
    [2.6, 3],
    [100, 100],
    [250, 100],
  ])("max_clips %j loads as %j", (stored, loaded) => {
    expect(maxClipsFrom(stored)).toBe(loaded);
    expect(applyConfig(defaultForm(), { detection: { genre: "podcast", max_clips: stored } }).detection.max_clips).toBe(loaded);
  });

  it.each([
    ["", null],
    ["  ", null],
    ["0", null],
    ["abc", null],
    ["5", 5],
    ["250", 100],
  ])("the typed maximum %j is %j", (text, v) => expect(maxClipsFromText(text)).toBe(v));

  it.each([
    ["interview", "interview", ""],
    ["a cooking show", "custom", "a cooking show"],
    ["custom", "custom", ""],
    ["", "podcast", ""],
    [42, "podcast", ""],
  ])("genre %j loads as %s with description %j", (stored, genre, text) => {
    const d = applyConfig(defaultForm(), { detection: { genre: stored } }).detection;
    expect([d.genre, d.custom_genre]).toEqual([genre, text]);
  });

  it.each([
    [[20, 40], [20, 40]],
    [[40, 20], [20, 40]],
    [[33, 34], [35, 40]],
    [[120, 120], [115, 120]],
    [[-10, 500], [0, 120]],
    ["x", [15, 60]],
  ])("clip length %j loads as %j", (stored, loaded) => expect(clipLengthFrom(stored)).toEqual(loaded));

  it("keeps the clip-length handles one step apart", () => {
    expect(moveClipLength([15, 60], 0, 60)).toEqual([55, 60]);
    expect(moveClipLength([15, 60], 1, 0)).toEqual([15, 20]);
    expect(moveClipLength([15, 60], 1, 93)).toEqual([15, 95]);
  });

  it.each([
    [{ ratio: "16:9", mode: "face", quality: "full_hd" }, { ratio: "16:9", mode: "fit", quality: "full_hd" }],
    [{ ratio: "9:16", mode: "facecam", quality: "4k" }, { ratio: "9:16", mode: "facecam", quality: "hd" }],
    [{ ratio: "9:16", mode: "Static", quality: "hd" }, { ratio: "9:16", mode: "fit", quality: "hd" }],
    [{ ratio: "21:9", mode: "static" }, { ratio: "9:16", mode: "static", quality: "hd" }],
    [{ ratio: "none", mode: "face" }, { ratio: "none", mode: "face", quality: "hd" }],
    [{ ratio: "4:5", mode: "static" }, { ratio: "4:5", mode: "fit", quality: "hd" }],
  ])("layout %j loads as %j", (stored, loaded) => {
    const { mode_before_fit: _m, ...l } = layoutFromConfig(stored);
    void _m;
    expect(l).toEqual(loaded);
  });

  it.each([
    // A model the catalogue no longer holds, or none, is the provider's default.
    [{ provider: "openai", model: "gpt-5" }, { provider: "openai", model: "openai-luna" }],
    [{ provider: "openai", model: "" }, { provider: "openai", model: "openai-luna" }],
    [{ provider: " OpenAI ", model: "openai-terra" }, { provider: "openai", model: "openai-terra" }],
    [{ provider: "openai", model: "qwen3.5-9b" }, { provider: "openai", model: "openai-luna" }],
    [{ provider: "other", model: "" }, { provider: "local", model: "qwen3.5-9b" }],
    [{ provider: "local", model: "tiny" }, { provider: "local", model: "qwen3.5-9b" }],
    [{ provider: "local", model: "openai-sol" }, { provider: "local", model: "qwen3.5-9b" }],
    [undefined, { provider: "local", model: "qwen3.5-9b" }],
  ])("model %j loads as %j", (stored, loaded) => expect(modelFromConfig(stored)).toEqual(loaded));

  it("overlays editing style members and keeps only text pool entries", () => {
    const e = applyConfig(defaultForm(), { editing_style: { broll: true, music_pool: ["a", 3, null, "b"], broll_pool: "x" } }).editing_style;
    expect(e).toEqual({ ...defaultForm().editing_style, broll: true, music_pool: ["a", "b"], broll_pool: [] });
  });

  it("clamps branding and caption placement", () => {
    const f = applyConfig(defaultForm(), {
      branding: { x: -5, y: 130, size: 3.4, opacity: 100.6 },
      captions: { x: 1.5, y: -0.2, size: 7, enabled: false },
    });
    expect(f.branding).toEqual({ watermark_path: null, x: 0, y: 100, size: 4, opacity: 100 });
    expect([f.captions.x, f.captions.y, f.captions.size, f.captions.enabled]).toEqual([1, 0, 10, false]);
    expect(captionsFromConfig({ x: 0.2 }).x).toBe(0.5); // x without y is not taken
  });

  it("keeps the source and range when a saved configuration is applied", () => {
    const f = withSource({ range: [60, 500] });
    const after = applyConfig(f, { range: [0, 10], layout: { ratio: "1:1", mode: "face" } });
    expect(after.source).toBe(file);
    expect(after.range).toEqual([60, 500]);
    expect(after.layout.mode).toBe("fit");
  });
});

describe("captions stored in the earlier shape", () => {
  const shadow = { offset: 0.04, color: "#000000", opacity: 0.35 };
  it.each([
    [{ position: "top" }, 0.18],
    [{ position: "middle", offset_y: 10 }, 0.6],
    [{ offset_y: -50 }, 0.52],
    [{ position: "bottom", offset_y: 30 }, 1],
    [{ position: "sideways" }, 0.82],
  ])("placement %j lies at y %s", (stored, y) => {
    const c = captionsFromConfig(stored);
    expect(c.x).toBe(0.5);
    expect(c.y).toBeCloseTo(y, 10);
  });

  it.each([
    [
      { font: "Oswald", weight: 700, color: "#ff0000", style: "karaoke", highlight_fg: "#111111" },
      {
        base: { font: "Oswald", weight: 700, uppercase: true, color: "#ff0000", shadow },
        active: { color: "#111111", box: { color: "#f59e0b", opacity: 1, padX: 0.28, padY: 0.22, radius: 0.24 } },
      },
    ],
    [
      { style: "highlight", highlight_bg: "#00ff00" },
      { base: { font: "Inter", weight: 600, uppercase: true, color: "#ffffff", shadow }, active: { color: "#00ff00" } },
    ],
    [{ font: "Lato", style: "plain" }, { base: { font: "Lato", weight: 600, uppercase: true, color: "#ffffff", shadow } }],
    [{ position: "top" }, defaultCaptionStyle()],
    [{ style: { base: { font: "X", weight: 1, color: "#000000" } }, font: "Lato" }, { base: { font: "X", weight: 1, color: "#000000" } }],
  ])("style of %j", (stored, style) => expect(captionsFromConfig(stored).style).toEqual(style));
});

describe("ratio and mode", () => {
  it("forces fit for ratios that show the whole frame and restores the mode after", () => {
    let l: LayoutForm = { ...defaultForm().layout, mode: "facecam" };
    l = changeRatio(l, "16:9");
    expect(l.mode).toBe("fit");
    l = changeRatio(l, "1:1");
    expect(l.mode).toBe("fit");
    l = changeRatio(l, "9:16");
    expect([l.ratio, l.mode]).toEqual(["9:16", "facecam"]);
    l = changeRatio(changeRatio(l, "16:9"), "none");
    expect([l.ratio, l.mode]).toEqual(["none", "facecam"]);
    expect(changeRatio({ ...l, mode: "static" }, "9:16").mode).toBe("static");
  });

  it("restores a stored mode that a forced ratio overrode", () => {
    expect(changeRatio(layoutFromConfig({ ratio: "16:9", mode: "static" }), "9:16").mode).toBe("static");
    expect(changeRatio(layoutFromConfig({ ratio: "16:9", mode: "fit" }), "9:16").mode).toBe("fit");
  });

  it("restores the mode after a reload in between", () => {
    const f = withSource();
    f.layout = changeRatio({ ...f.layout, mode: "static" }, "16:9");
    const back = restoreForm(JSON.parse(JSON.stringify(f)))!;
    expect(changeRatio(back.layout, "9:16").mode).toBe("static");
  });
});

describe("the stored form", () => {
  it("comes back as it was", () => {
    const f = withSource({ range: [12, 700] });
    f.detection = { ...f.detection, genre: "custom", custom_genre: "", max_clips: 4 };
    f.captions = { ...f.captions, x: 0.4 };
    expect(restoreForm(JSON.parse(JSON.stringify(f)))).toEqual(f);
  });

  it.each([[null], ["text"], [{ range: [0, 700] }], [{ source: { type: "file", path: "" } }]])("%j without a source starts over", (stored) => {
    expect(restoreForm(stored)).toBeNull();
  });
});

describe("times", () => {
  it.each([
    ["90", 90],
    ["1:30", 90],
    ["1:01:30", 3690],
    ["2:5", 125],
    ["", null],
    ["1:75", null],
    ["-3", null],
    ["abc", null],
  ])("%j reads as %j", (text, secs) => expect(parseTime(text)).toBe(secs));
});
