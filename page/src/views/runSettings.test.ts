import { beforeAll, describe, expect, it } from "vitest";
import { initI18n, translate as t } from "../i18n";
import { runSettings } from "./runSettings";

beforeAll(() => initI18n());

describe("a run's settings in words", () => {
  const lines = (config: unknown) => Object.fromEntries(runSettings(config, t).map((l) => [l.label, l.value]));

  it("names every section of a full configuration as the form does", () => {
    expect(
      lines({
        range: [0, 600],
        detection: { genre: "podcast", clip_length: [15, 60], prompt: "", max_clips: null },
        captions: { enabled: true, style: { base: { font: "Some Font" } } },
        branding: { watermark_path: "/d/logos/Studio-logo_0b7e6f1c-2a4d-4e8b-9c3f-5d6e7f8a9b0c.png", x: 85, y: 8, size: 12, opacity: 100 },
        layout: { ratio: "9:16", mode: "facecam", quality: "full_hd" },
        editing_style: { enabled: true, color_effect: "warm", color_effect_auto: false, music: "None", broll: true, sfx: false },
        model: { provider: "openai", model: "gpt-x" },
      }),
    ).toEqual({
      "Processing range": "0:00 – 10:00",
      "Content type": "Podcast",
      "Clip length": "15–60s",
      "Maximum number of clips": "Automatic",
      "Detection prompt": "Default prompt",
      Captions: "On, style Some Font",
      Branding: "Studio logo",
      "Aspect ratio": "9:16",
      Reframing: "Facecam + content",
      Quality: "Full HD",
      "Editing style": "On · Colour effect: Warm · B-roll",
      "Language model": "Hosted model gpt-x",
    });
  });

  it("shows sections turned off, a custom genre and an open length in words", () => {
    expect(
      lines({
        detection: { genre: "a cooking show", clip_length: [0, 90], max_clips: 5 },
        captions: { enabled: false },
        branding: { watermark_path: null },
        layout: { ratio: "none", mode: "fit", quality: "hd" },
        editing_style: { enabled: false },
        model: { provider: "local", model: "x" },
      }),
    ).toEqual({
      "Content type": "a cooking show",
      "Clip length": "up to 90s",
      "Maximum number of clips": "5",
      Captions: "Off",
      Branding: "No watermark",
      "Aspect ratio": "Original",
      Reframing: "Zoom to fit",
      Quality: "HD",
      "Editing style": "Off",
      "Language model": "Built-in model on this computer",
    });
  });

  it.each([
    [{ provider: "openai", model: "openai-luna" }, "Hosted model GPT-5.6 Luna"],
    [{ provider: "openai", model: "openai-sol" }, "Hosted model GPT-5.6 Sol"],
    [{ provider: "local", model: "qwen3.5-9b" }, "Built-in model on this computer"],
  ])("names the model %j as the list does: %s", (model, out) => expect(lines({ model })["Language model"]).toBe(out));

  // The built-in prompt as the core gives it: long, with the run's placeholders.
  const builtIn = "Analyze the transcript of a longer {{content_type}} video and find the best moments.\n\nRules:\n1. Between {{min_secs}} and {{max_moment_secs}} seconds.\n".repeat(20);
  it.each([
    ["the built-in prompt the form filled in", builtIn, "Default prompt"],
    ["the built-in prompt with other line ends and blanks", `  ${builtIn.replace(/\n/g, "\r\n")}  `, "Default prompt"],
    ["no prompt", "", "Default prompt"],
    ["a prompt of the user's own", "Find the funniest bits.", "Find the funniest bits."],
    [
      "an edited built-in prompt, its placeholders in words",
      "Clips of a {{content_type}} show, {{min_secs}}–{{max_moment_secs}} s, at most {{max_clips}}, in {{language}}.",
      "Clips of a Podcast show, 15–60 s, at most 4, in ….",
    ],
  ])("names %s as the run used it", (_, prompt, shown) => {
    const config = { detection: { genre: "podcast", clip_length: [15, 60], max_clips: 4, prompt } };
    const value = lines({ ...config })["Detection prompt"];
    const known = Object.fromEntries(runSettings(config, t, builtIn).map((l) => [l.label, l.value]))["Detection prompt"];
    expect(known).toBe(shown);
    expect(known).not.toMatch(/\{\{|\}\}/);
    // Without the built-in text at hand the page still shows no template.
    expect(value).not.toMatch(/\{\{|\}\}/);
  });

  it("leaves out what it cannot read rather than showing raw data", () => {
    const shown = runSettings({ range: "all", detection: 7, layout: { ratio: 3, mode: "sideways", quality: "8k" }, editing_style: { enabled: true, color_effect: "<b>x</b>" }, extra: { a: 1 } }, t);
    expect(shown).toEqual([{ label: "Editing style", value: "On" }]);
    expect(runSettings(null, t)).toEqual([]);
  });
});
