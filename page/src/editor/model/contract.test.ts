// @vitest-environment node
// Plans built here are read by the core: the committed fixture
// tests/fixtures/page_plans.json holds what the builder makes of a few
// representative editor states, and the core's plan reader test reads every
// one of them. This test fails when the builder's output and the fixture
// part; VORLANE_UPDATE_FIXTURES=1 rewrites the fixture.
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { followRequest, applyFollow, applyPresetFollows } from "./follow";
import { presetWindows, withLayout } from "./layouts";
import { frameSizes } from "./open";
import { buildPlan } from "./plan";
import { seedEditor } from "./seed";
import type { SeedInput } from "./seed";
import { clip, job, storedPlan, transcript, video } from "./testing";
import type { EditorState, PlanKey, RenderPlan } from "./types";

const FIXTURE = new URL("../../../../tests/fixtures/page_plans.json", import.meta.url);

const key = (t_ms: number, cx: number, ease: PlanKey["ease"] = "linear"): PlanKey => ({
  t_ms,
  view: { cx, cy: 0.42, zoom: 1.25, aspect: null },
  ease,
});

function seed(over: Partial<SeedInput>): EditorState {
  return seedEditor({
    clip: clip(),
    video: video(),
    job: job(),
    plan: null,
    transcript,
    silences: [{ start_ms: 20_100, end_ms: 20_300 }],
    snapWindowMs: 300,
    assetIds: new Set(),
    logos: new Set(),
    ...over,
  });
}

function layeredFill(): { name: string; plan: RenderPlan } {
  const s = seed({
    clip: clip({ edit: { music_asset_id: "song-1", color_effect: "warm" } }),
    job: job("face", { branding: { watermark_path: "/data/logos/logo.png", x: 85, y: 8, size: 12, opacity: 90 } }),
    assetIds: new Set(["song-1"]),
    logos: new Set(["/data/logos/logo.png"]),
  });
  const sizes = frameSizes(s.ratio, video());
  const first = applyPresetFollows(s.segments[0], [{ index: 0, person_id: null, keys: [key(10_000, 0.3, "none"), key(12_500, 0.62)] }]);
  const state: EditorState = {
    ...s,
    segments: [first, s.segments[1]],
    colorEffects: [...s.colorEffects, { id: "n", start: 4000.4, end: 6000.6, effect: "noir" }],
    wordEdits: { "4": "pal." },
    texts: [{ id: "t", start: 250.5, end: 3000, content: "Wait for it\nreally", style: { font: "Anton", weight: 700, color: "#ffffff" }, x: 0.5, y: 0.2, size: 40 }],
    censor: { terms: ["darn"], captions: true, audio: true, sfxAssetId: "builtin:sfx/beep.mp3" },
    music: [...s.music, { id: "m2", assetId: "song-2", start: 5000, end: 8000, volume: [{ t_ms: 0, db: 0 }, { t_ms: 3000, db: -12 }] }],
    voiceVolume: [{ t_ms: 0, db: -2.5 }, { t_ms: 18_000.7, db: -8 }],
  };
  void sizes;
  return { name: "fill_followed_with_every_layer", plan: buildPlan(state, { sizes, transcript, silences: [{ start_ms: 20_100, end_ms: 20_300 }] }) };
}

function facecamLandscape(): { name: string; plan: RenderPlan } {
  const s = seed({ job: job("facecam", { layout: { ratio: "16:9", mode: "facecam" } }) });
  const sizes = frameSizes(s.ratio, video());
  const [a, b] = s.segments;
  const inset = applyFollow(a, 1, { person_id: 4, keys: [key(10_000.2, 0.7), key(11_000, 0.71, "ease-in-out")] });
  const fit = withLayout(b, "Fit", sizes.out, sizes.src);
  const empty = { ...b, id: "empty", start: 41_000, end: 41_000 };
  void followRequest;
  return {
    name: "facecam_landscape_fit_and_empty_segment",
    plan: buildPlan({ ...s, segments: [inset, fit, empty] }, { sizes, transcript, silences: [] }),
  };
}

function customBroll(): { name: string; plan: RenderPlan } {
  const stored = storedPlan();
  stored.segments[1].windows[1].broll!.keys = [key(30_000, 0.5), key(32_000, 0.4, "ease-out")];
  stored.segments[1].windows[1].broll!.muted = false;
  stored.segments[1].windows[1].broll!.volume = [{ t_ms: 0, db: -6 }];
  const s = seed({ plan: stored, assetIds: new Set(["builtin:footage/city.mp4"]), job: job("face", { captions: { enabled: false } }) });
  const sizes = frameSizes(s.ratio, video());
  const presets = ["Three", "Four", "ScreenShare", "Gameplay"] as const;
  const extra = presets.map((p, i) => ({
    id: `p${i}`,
    start: 41_000 + i * 1000,
    end: 41_500 + i * 1000,
    layout: p,
    windows: presetWindows(p, sizes.out, sizes.src),
  }));
  const custom = {
    ...s.segments[1],
    windows: [...s.segments[1].windows, { ...s.segments[1].windows[0], frame: { x: 0.35, y: 0.6, w: 0.3, h: 0.3 }, facecam: true }],
  };
  return {
    name: "custom_broll_and_every_preset",
    plan: buildPlan({ ...s, segments: [s.segments[0], custom, s.segments[2], ...extra] }, { sizes, transcript, silences: [] }),
  };
}

function bare(): { name: string; plan: RenderPlan } {
  const s = seed({ job: null, transcript: null, video: video({ width: 1280, height: 720 }) });
  return { name: "no_job_no_layers", plan: buildPlan(s, { sizes: frameSizes(s.ratio, video({ width: 1280, height: 720 })), transcript: null, silences: [] }) };
}

const cases = () => [layeredFill(), facecamLandscape(), customBroll(), bare()];

describe("page plans read by the core", () => {
  it("match the committed fixture", () => {
    const text = JSON.stringify(cases(), null, 2) + "\n";
    if ((import.meta.env as Record<string, unknown>).VORLANE_UPDATE_FIXTURES === "1") writeFileSync(FIXTURE, text);
    expect(existsSync(FIXTURE), "tests/fixtures/page_plans.json is missing: run with VORLANE_UPDATE_FIXTURES=1").toBe(true);
    expect(readFileSync(FIXTURE, "utf8"), "the plans differ from the fixture: review, then run with VORLANE_UPDATE_FIXTURES=1").toBe(text);
  });

  it("cover what the core must read", () => {
    const [fill, facecam, custom, none] = cases().map((c) => c.plan);
    expect(fill.caption?.pages.length).toBeGreaterThan(0);
    expect(fill.censor?.spans.length).toBeGreaterThan(0);
    expect(fill.music.length).toBe(3);
    expect(fill.watermarks.length).toBe(1);
    expect(fill.segments[0].windows[0].keys?.length).toBe(2);
    expect(facecam.segments.length).toBe(2); // the empty segment is left out
    expect(facecam.segments[0].windows[1].facecam).toBe(true);
    expect(facecam.segments[1].windows[0].contain).toBe(true);
    expect(custom.segments[1].windows[1].broll?.keys?.length).toBe(2);
    expect(custom.segments.map((s) => s.windows.length)).toEqual([1, 3, 1, 3, 4, 2, 2]);
    expect([none.ratio, none.caption, none.censor, none.music, none.color_fx]).toEqual(["none", null, null, [], []]);
  });
});
