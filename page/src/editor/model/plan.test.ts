import { describe, expect, it } from "vitest";
import { presetWindows } from "./layouts";
import { buildPlan } from "./plan";
import type { PlanContext } from "./plan";
import { seedEditor } from "./seed";
import { clip, job, transcript, video } from "./testing";
import type { EditorState, PlanKey } from "./types";

const sizes = { out: { w: 9, h: 16 }, src: { w: 1920, h: 1080 } };
const ctx: PlanContext = { sizes, transcript, silences: [] };

function state(over: Partial<EditorState> = {}): EditorState {
  const s = seedEditor({
    clip: clip(),
    video: video(),
    job: job("face"),
    plan: null,
    transcript,
    silences: [],
    snapWindowMs: 300,
    assetIds: new Set(),
    logos: new Set(),
  });
  return { ...s, ...over };
}

const key = (t_ms: number, cx: number): PlanKey => ({ t_ms, view: { cx, cy: 0.5, zoom: 1, aspect: null }, ease: "linear" });

describe("building the plan", () => {
  it("drops segments without length and rounds source times", () => {
    const s = state();
    const segs = [
      { ...s.segments[0], start: 10_000.4, end: 19_999.5 },
      { ...s.segments[0], id: "z", start: 25_000, end: 25_000 },
      { ...s.segments[0], id: "y", start: 26_000.2, end: 26_000.4 },
      { ...s.segments[1] },
    ];
    const plan = buildPlan({ ...s, segments: segs }, ctx);
    expect(plan.segments.map((g) => [g.src_start_ms, g.src_end_ms])).toEqual([
      [10_000, 20_000],
      [30_000, 40_000],
    ]);
  });

  it("writes preset windows for the sizes with their keys, and null keys and b-roll when there are none", () => {
    const s = state();
    const followed = { ...s.segments[0].windows[0], keys: [key(10_000.6, 0.3), key(12_000, 0.6)] };
    const plan = buildPlan({ ...s, segments: [{ ...s.segments[0], windows: [followed] }, s.segments[1]] }, ctx);
    expect(plan.ratio).toBe("9:16");
    expect(plan.segments[0].windows).toEqual([
      {
        frame: { x: 0, y: 0, w: 1, h: 1 },
        facecam: false,
        contain: false,
        src: { cx: 0.5, cy: 0.5, zoom: 1, aspect: null },
        keys: [key(10_001, 0.3), key(12_000, 0.6)],
        broll: null,
      },
    ]);
    expect(plan.segments[1].windows[0].keys).toBeNull();
  });

  it("marks only the Facecam inset and only contained views", () => {
    const s = state();
    const facecam = { ...s.segments[0], layout: "Facecam" as const, windows: presetWindows("Facecam", sizes.out, sizes.src) };
    const fit = { ...s.segments[1], layout: "Fit" as const, windows: presetWindows("Fit", sizes.out, sizes.src) };
    const plan = buildPlan({ ...s, segments: [facecam, fit] }, ctx);
    expect(plan.segments[0].windows.map((w) => [w.facecam, w.contain])).toEqual([
      [false, false],
      [true, false],
    ]);
    expect(plan.segments[1].windows).toMatchObject([{ facecam: false, contain: true, src: { aspect: 1920 / 1080 } }]);
  });

  it("writes a custom segment's own windows with their b-roll", () => {
    const s = state();
    const custom = {
      ...s.segments[1],
      layout: "Custom" as const,
      windows: [
        {
          ...presetWindows("Fill", sizes.out, sizes.src)[0],
          frame: { x: 0.1, y: 0.1, w: 0.5, h: 0.25 },
          broll: {
            assetId: "builtin:images/sky.jpg",
            media: "image" as const,
            dims: { w: 800, h: 600 },
            start: 31_000.5,
            end: 33_000.2,
            view: { cx: 0.4, cy: 0.5, zoom: 1.2, aspect: null },
            keys: [],
            muted: false,
            volume: [{ t_ms: 100.7, db: -6 }],
          },
        },
      ],
    };
    const [w] = buildPlan({ ...s, segments: [s.segments[0], custom] }, ctx).segments[1].windows;
    expect(w.frame).toEqual({ x: 0.1, y: 0.1, w: 0.5, h: 0.25 });
    expect(w.broll).toEqual({
      asset_id: "builtin:images/sky.jpg",
      media: "image",
      dims: { w: 800, h: 600 },
      src_start_ms: 31_001,
      src_end_ms: 33_000,
      view: { cx: 0.4, cy: 0.5, zoom: 1.2, aspect: null },
      keys: null,
      muted: false,
      volume: [{ t_ms: 101, db: -6 }],
    });
  });

  it("clips the layers to the clip's length", () => {
    const plan = buildPlan(
      state({
        colorEffects: [{ id: "a", start: -100, end: 25_000, effect: "warm" }],
        texts: [
          { id: "t1", start: 19_000, end: 30_000, content: "Late", style: {}, x: 0.5, y: 0.2, size: 40.4 },
          { id: "t2", start: 100, end: 100.2, content: "Empty", style: {}, x: 0.5, y: 0.2, size: 40 },
          { id: "t3", start: 0, end: 500, content: "  \n ", style: {}, x: 0.5, y: 0.2, size: 40 },
        ],
        watermarks: [{ id: "w", path: "/l.png", start: 0, end: 99_999, x: 0.9, y: 0.1, size: 12.4, opacity: 99.6 }],
        voiceVolume: [{ t_ms: 30_000, db: -6 }],
      }),
      ctx,
    );
    expect(plan.color_fx).toEqual([{ tl_start_ms: 0, tl_end_ms: 20_000, effect: "warm" }]);
    expect(plan.texts).toMatchObject([{ tl_start_ms: 19_000, tl_end_ms: 20_000, content: "Late", size: 40 }]);
    expect(plan.watermarks).toEqual([{ path: "/l.png", tl_start_ms: 0, tl_end_ms: 20_000, x: 0.9, y: 0.1, size: 12, opacity: 100 }]);
    expect(plan.voice_volume).toEqual([{ t_ms: 20_000, db: -6 }]);
  });

  it("lets a later music item own the overlap and resumes the earlier one at its offset", () => {
    const plan = buildPlan(
      state({
        music: [
          { id: "a", assetId: "song-a", start: 0, end: 20_000, volume: [] },
          { id: "b", assetId: "song-b", start: 5000, end: 8000, volume: [{ t_ms: 0, db: 0 }, { t_ms: 3000, db: -12 }] },
        ],
      }),
      ctx,
    );
    expect(plan.music).toEqual([
      { asset_id: "song-a", tl_start_ms: 0, tl_end_ms: 5000, song_offset_ms: 0, volume: [] },
      { asset_id: "song-b", tl_start_ms: 5000, tl_end_ms: 8000, song_offset_ms: 0, volume: [{ t_ms: 0, db: 0 }, { t_ms: 3000, db: -12 }] },
      { asset_id: "song-a", tl_start_ms: 8000, tl_end_ms: 20_000, song_offset_ms: 8000, volume: [] },
    ]);
  });

  it("builds captions over the caption span and censors only when audio censoring is on", () => {
    const s = state({ censor: { terms: ["darn"], captions: true, audio: true, sfxAssetId: "builtin:sfx/beep.mp3" } });
    const plan = buildPlan({ ...s, caption: { ...s.caption!, start: 500, end: 15_000 } }, ctx);
    expect(plan.caption).toMatchObject({ tl_start_ms: 500, tl_end_ms: 15_000, x: 0.5, y: 0.8, size: 60 });
    expect(plan.caption!.pages[0]).toMatchObject({ start_ms: 500, end_ms: 2000 });
    expect(plan.caption!.pages[0].words.map((w) => w.text)).toEqual(["Hello", "there,", "da**", "friend."]);
    expect(plan.censor).toEqual({ spans: [{ tl_start_ms: 960, tl_end_ms: 1440 }], sfx_asset_id: "builtin:sfx/beep.mp3" });
    expect(buildPlan({ ...s, censor: { ...s.censor, audio: false } }, ctx).censor).toBeNull();
    // a caption span holding no page gives no caption
    expect(buildPlan({ ...s, caption: { ...s.caption!, start: 5000, end: 9000 } }, ctx).caption).toBeNull();
    expect(buildPlan({ ...s, caption: null }, ctx).caption).toBeNull();
    expect(buildPlan(s, { ...ctx, transcript: null }).caption).toBeNull();
  });
});
