// @vitest-environment node
// Settings stored by an earlier version, as a rerun brings them back into the
// form, and what the form then sends: the committed fixture
// tests/fixtures/page_reruns.json holds both. The core's served test
// (tests/app/serve_job_test.cpp) stores the first as that version did and
// creates the rerun with the second through create_rerun_job, as the page
// does, then runs it. This test fails when the form's output and the fixture
// part; VORLANE_UPDATE_FIXTURES=1 rewrites the fixture.
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { applyConfig, COLOR_EFFECTS, defaultForm, MODEL_IDS, rerunForm, toPipelineConfig, type FormSource } from "./form";
import { STYLE_BOUNDS } from "./stylePresets";

const FIXTURE = new URL("../../../tests/fixtures/page_reruns.json", import.meta.url);

// A video's last run as an earlier version stored it: colours in CSS words, a
// model the catalogue no longer holds, a music name and a colour effect in
// capitals it offered, numbers past today's bounds. Every member is given, as
// the core writes the record back when the page reads it.
const stored = {
  range: [0, 40],
  detection: { genre: "talk", clip_length: [5, 60], prompt: "", max_clips: 250 },
  captions: {
    enabled: true,
    x: 0.5,
    y: 0.82,
    size: 50,
    style: {
      base: { font: "DejaVu Sans", weight: 700, color: "white", outline: { width: 0.06, color: "rgb(0, 0, 0)" }, tracking: 1.5 },
      active: { color: "Gold", sizeScale: 9 },
    },
  },
  branding: { watermark_path: null, x: 85, y: 8, size: 12, opacity: 100 },
  layout: { ratio: "9:16", mode: "static", quality: "hd" },
  editing_style: {
    enabled: false,
    sfx: false,
    music: "Lo-fi",
    color_effect: "Vivid",
    color_effect_auto: false,
    broll: false,
    prompt: "",
    music_pool: [],
    broll_pool: [],
  },
  model: { provider: "local", model: "qwen3-8b" },
};

const video: FormSource = { type: "video", video_id: "00000000-0000-4000-8000-000000000000", title: "talk.mp4", duration_secs: 40, height: 360 };

const cases = () => [{ name: "earlier_version", stored, sent: toPipelineConfig(rerunForm(video, stored)) }];

const isHex = (v: unknown) => typeof v === "string" && /^#[0-9a-f]{6}$/.test(v);

describe("a rerun of settings an earlier version stored", () => {
  it("matches the committed fixture", () => {
    const text = JSON.stringify(cases(), null, 2) + "\n";
    if ((import.meta.env as Record<string, unknown>).VORLANE_UPDATE_FIXTURES === "1") writeFileSync(FIXTURE, text);
    expect(existsSync(FIXTURE), "tests/fixtures/page_reruns.json is missing: run with VORLANE_UPDATE_FIXTURES=1").toBe(true);
    expect(readFileSync(FIXTURE, "utf8"), "the settings differ from the fixture: review, then run with VORLANE_UPDATE_FIXTURES=1").toBe(text);
  });

  it("sends only what the form offers", () => {
    const sent = cases()[0].sent as unknown as ReturnType<typeof defaultForm>;
    const { base, active } = sent.captions.style;
    expect([base.color, base.outline?.color, active?.color].every(isHex)).toBe(true);
    expect([base.color, base.outline?.color, active?.color]).toEqual(["#ffffff", "#000000", "#ffd700"]);
    expect(base.tracking).toBe(STYLE_BOUNDS.tracking[1]);
    expect(active?.sizeScale).toBe(STYLE_BOUNDS.sizeScale[1]);
    expect(sent.model).toEqual({ provider: "local", model: MODEL_IDS.local[0] });
    expect(sent.editing_style.music).toBe("None");
    expect(sent.editing_style.color_effect).toBe("vivid");
    expect(COLOR_EFFECTS).toContain(sent.editing_style.color_effect);
    expect(sent.detection.max_clips).toBe(100);
    expect(sent.range).toEqual([0, 40]);
  });

  it("is the same for a configuration preset loaded over the form", () => {
    const { range: _range, ...preset } = stored;
    void _range;
    const loaded = toPipelineConfig({ ...applyConfig({ ...defaultForm(), source: video }, preset), range: [0, 40] });
    expect(loaded).toEqual(cases()[0].sent);
  });
});
