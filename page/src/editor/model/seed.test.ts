import { describe, expect, it } from "vitest";
import { layoutForMode, planSegmentsUsable, seedEditor } from "./seed";
import type { SeedInput } from "./seed";
import { clip, job, storedPlan, transcript, video } from "./testing";

const silences = [
  { start_ms: 20_100, end_ms: 20_300 }, // 100 ms after the first cut
  { start_ms: 29_500, end_ms: 29_700 }, // 300 ms before the second: the cut moves to its edge, the window's reach
];

function input(over: Partial<SeedInput> = {}): SeedInput {
  return {
    clip: clip(),
    video: video(),
    job: job(),
    plan: null,
    transcript,
    silences,
    snapWindowMs: 300,
    assetIds: new Set(),
    logos: new Set(),
    ...over,
  };
}

describe("seeding", () => {
  it.each([
    ["fit", "Fit", false],
    ["facecam", "Facecam", true],
    ["face", "Fill", true],
    ["static", "Fill", false],
    [undefined, "Fill", false],
  ] as const)("mode %s opens with %s, face tracking %s", (mode, preset, tracked) => {
    expect(layoutForMode(mode)).toEqual({ preset, faceTracking: tracked });
  });

  it("opens a fit clip with one contained window over snapped cuts", () => {
    const s = seedEditor(input({ job: job("fit") }));
    expect(s.faceTracking).toBe(false);
    expect(s.snapCuts).toBe(true);
    expect(s.ratio).toBe("9:16");
    expect(s.segments.map((g) => [g.start, g.end, g.layout])).toEqual([
      [10_000, 20_200, "Fit"],
      [29_700, 40_000, "Fit"],
    ]);
    expect(s.segments[0].windows).toMatchObject([{ contain: true, intent: "center", view: { aspect: 1920 / 1080 } }]);
  });

  it("opens a facecam clip with the inset and face tracking", () => {
    const s = seedEditor(input({ job: job("facecam") }));
    expect(s.faceTracking).toBe(true);
    expect(s.segments.every((g) => g.layout === "Facecam" && g.windows.length === 2 && g.windows[1].facecam)).toBe(true);
  });

  it("ignores a stored plan whose b-roll was deleted and snaps the clip's own cuts", () => {
    const s = seedEditor(input({ plan: storedPlan("deleted-asset"), assetIds: new Set(["builtin:footage/city.mp4"]) }));
    expect(s.snapCuts).toBe(true);
    expect(s.segments.map((g) => [g.start, g.end, g.layout])).toEqual([
      [10_000, 20_200, "Fill"],
      [29_700, 40_000, "Fill"],
    ]);
  });

  it("takes a stored plan with b-roll whose assets exist, unsnapped", () => {
    const s = seedEditor(input({ plan: storedPlan(), assetIds: new Set(["builtin:footage/city.mp4"]) }));
    expect(s.snapCuts).toBe(false);
    expect(s.segments.map((g) => [g.start, g.end, g.layout])).toEqual([
      [10_000, 20_000, "Fill"],
      [30_000, 35_000, "Custom"],
      [35_000, 40_000, "Fill"],
    ]);
    const custom = s.segments[1].windows;
    expect(custom.map((w) => w.frame.y)).toEqual([0, 0.5]);
    expect(custom[1].broll).toMatchObject({ assetId: "builtin:footage/city.mp4", start: 30_000, end: 35_000, muted: true, keys: [] });
  });

  it("uses the plan's segments only when they run forward inside the clip", () => {
    const ok = new Set(["builtin:footage/city.mp4"]);
    const c = clip();
    const plan = storedPlan();
    expect(planSegmentsUsable(plan, c, ok)).toBe(true);
    const mutate = (f: (p: ReturnType<typeof storedPlan>) => void) => {
      const p = storedPlan();
      f(p);
      return planSegmentsUsable(p, c, ok);
    };
    expect(mutate((p) => (p.segments[0].src_start_ms = 9_999))).toBe(false); // before the clip
    expect(mutate((p) => (p.segments[2].src_end_ms = 40_001))).toBe(false); // after it
    expect(mutate((p) => (p.segments[1].src_start_ms = 19_000))).toBe(false); // overlaps the previous
    expect(mutate((p) => (p.segments[2].src_end_ms = 35_000))).toBe(false); // empty
    expect(mutate((p) => (p.segments[1].windows[1].broll = null))).toBe(false); // no b-roll
    expect(mutate((p) => (p.segments = []))).toBe(false);
  });

  it("seeds the layers from the job and the clip's edit", () => {
    const s = seedEditor(
      input({
        clip: clip({ edit: { music_asset_id: "song-1", color_effect: "warm" } }),
        job: job("face", { branding: { watermark_path: "/logos/a.png", x: 90, y: 5, size: 60, opacity: 130 } }),
        assetIds: new Set(["song-1"]),
        logos: new Set(["/logos/a.png"]),
      }),
    );
    const length = 10_200 + 10_300;
    expect(s.colorEffects).toMatchObject([{ start: 0, end: length, effect: "warm" }]);
    expect(s.caption).toMatchObject({ start: 0, end: length, x: 0.5, y: 0.8, size: 60 });
    expect(s.music).toMatchObject([{ assetId: "song-1", start: 0, end: length, volume: [] }]);
    expect(s.watermarks).toMatchObject([{ path: "/logos/a.png", start: 0, end: length, x: 0.9, y: 0.05, size: 40, opacity: 100 }]);
    expect(s.censor).toEqual({ terms: [], captions: true, audio: true, sfxAssetId: null });
    expect([s.texts, s.voiceVolume, s.wordEdits]).toEqual([[], [], {}]);
  });

  it("leaves out what is gone or off", () => {
    const s = seedEditor(
      input({
        clip: clip({ edit: { music_asset_id: "song-gone", color_effect: "original" } }),
        job: job("face", {
          captions: { enabled: false },
          branding: { watermark_path: "/logos/gone.png" },
          layout: { ratio: "1:1", mode: "face" },
        }),
      }),
    );
    expect([s.colorEffects, s.music, s.watermarks, s.caption]).toEqual([[], [], [], null]);
    expect(s.ratio).toBe("1:1");
  });

  it("opens without a job as Fill, ratio none, no caption", () => {
    const s = seedEditor(input({ job: null }));
    expect([s.ratio, s.faceTracking, s.caption, s.segments[0].layout]).toEqual(["none", false, null, "Fill"]);
    expect(seedEditor(input({ transcript: null })).caption).toBeNull();
  });

  it("keeps the watermark size within 4 to 40 and its opacity within 0 to 100", () => {
    const seeded = (size: number, opacity: number) =>
      seedEditor(
        input({ job: job("face", { branding: { watermark_path: "/l.png", x: 0, y: 0, size, opacity } }), logos: new Set(["/l.png"]) }),
      ).watermarks[0];
    expect(seeded(0, 0)).toMatchObject({ size: 4, opacity: 0 });
    expect(seeded(12, 55)).toMatchObject({ size: 12, opacity: 55 });
  });
});
