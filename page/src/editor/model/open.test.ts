import { describe, expect, it } from "vitest";
import { draftOf } from "./draft";
import { DEFAULT_SNAP_WINDOW_MS, openEditor } from "./open";
import { CLIP_ID, clip, job, JOB_ID, storedPlan, transcript, video, VIDEO_ID } from "./testing";
import type { EditorApi } from "./types";

const fail = () => Promise.reject({ message: "broken", support: false });

function fakeApi(over: Partial<EditorApi> = {}) {
  const log: string[] = [];
  const note = <T>(name: string, value: T) => {
    log.push(name);
    return Promise.resolve(value);
  };
  const api: EditorApi = {
    getClip: (id) => note(`get_clip ${id}`, clip({ edit: { music_asset_id: "song-1", color_effect: "warm" } })),
    getVideo: (id) => note(`get_video ${id}`, video()),
    getJob: (id) => note(`get_job ${id}`, { id, video_id: VIDEO_ID, pipeline_config: job("face", { branding: { watermark_path: "/l.png" } }) }),
    getTranscript: (id) => note(`get_transcript ${id}`, transcript),
    getPeaks: (id) => note(`get_peaks ${id}`, { video_id: id, duration_ms: 60_000, silence_spans: [{ start_ms: 20_050, end_ms: 20_150 }] }),
    getClipPlan: (id) => note(`get_clip_plan ${id}`, storedPlan()),
    getClipDraft: (id) => note(`get_clip_draft ${id}`, null),
    getCutSnapWindowMs: () => note("get_cut_snap_window_ms", 300),
    listAssets: (kind) => note(`list_assets ${kind}`, kind === "song" ? [{ id: "song-1" }, { id: "song-2" }] : [{ id: "builtin:footage/city.mp4" }]),
    listWatermarks: () => note("list_watermarks", ["/l.png"]),
    saveClipDraft: fail,
    deleteClipDraft: fail,
    planPresetFollows: fail,
    planFollow: fail,
    getMusicGain: fail,
    ...over,
  };
  return { api, log };
}

describe("opening the editor", () => {
  it("loads the clip, then the video, then the rest, and looks up only the named assets", async () => {
    const { api, log } = fakeApi();
    const opened = await openEditor(CLIP_ID, api);
    expect(log.slice(0, 2)).toEqual([`get_clip ${CLIP_ID}`, `get_video ${VIDEO_ID}`]);
    expect(new Set(log.slice(2, 8))).toEqual(
      new Set([
        `get_transcript ${VIDEO_ID}`,
        `get_peaks ${VIDEO_ID}`,
        `get_job ${JOB_ID}`,
        `get_clip_plan ${CLIP_ID}`,
        `get_clip_draft ${CLIP_ID}`,
        "get_cut_snap_window_ms",
      ]),
    );
    expect(new Set(log.slice(8))).toEqual(new Set(["list_assets song", "list_assets footage", "list_watermarks"]));
    const s = opened.state;
    expect(opened.fromDraft).toBe(false);
    expect(s).toBe(opened.initial);
    expect(s.snapCuts).toBe(false); // the plan's b-roll still exists
    expect(s.segments.map((g) => g.layout)).toEqual(["Fill", "Custom", "Fill"]);
    expect(s.music.map((m) => m.assetId)).toEqual(["song-1"]);
    expect(s.watermarks.map((w) => w.path)).toEqual(["/l.png"]);
  });

  it("counts a failed job, plan or draft as absent and takes the default snap window", async () => {
    const { api, log } = fakeApi({ getJob: fail, getClipPlan: fail, getClipDraft: fail, getCutSnapWindowMs: fail });
    const opened = await openEditor(CLIP_ID, api);
    expect([opened.job, opened.plan, opened.snapWindowMs]).toEqual([null, null, DEFAULT_SNAP_WINDOW_MS]);
    expect(opened.state.ratio).toBe("none");
    expect(opened.state.snapCuts).toBe(true);
    // 20 000 snaps to the silence 50 ms away with the default window
    expect(opened.state.segments[0].end).toBe(20_100);
    expect(log).not.toContain("list_watermarks");
    expect(log).not.toContain("list_assets footage");
  });

  it("fails when the clip, the video, the transcript or the loudness summary fails", async () => {
    for (const broken of ["getClip", "getVideo", "getTranscript", "getPeaks"] as const) {
      await expect(openEditor(CLIP_ID, fakeApi({ [broken]: fail }).api)).rejects.toEqual({ message: "broken", support: false });
    }
  });

  it("opens on a saved draft, keeping the seeded state as the unchanged one", async () => {
    const { api } = fakeApi();
    const first = await openEditor(CLIP_ID, api);
    const drafted = { ...first.initial, ratio: "1:1" };
    const reopened = await openEditor(CLIP_ID, fakeApi({ getClipDraft: async () => ({ clip_id: CLIP_ID, draft: draftOf(drafted), created_at: "", updated_at: "" }) }).api);
    expect([reopened.fromDraft, reopened.draftStored, reopened.state.ratio, reopened.initial.ratio]).toEqual([true, true, "1:1", "9:16"]);
    expect(reopened.sizes).toEqual({ out: { w: 1, h: 1 }, src: { w: 1920, h: 1080 } });
    const unreadable = await openEditor(CLIP_ID, fakeApi({ getClipDraft: async () => ({ clip_id: CLIP_ID, draft: { old: true }, created_at: "", updated_at: "" }) }).api);
    expect([unreadable.fromDraft, unreadable.draftStored]).toEqual([false, true]);
  });

  it("plans the follows of unfollowed preset segments at open where faces are tracked", async () => {
    const asked: { start: number; windows: number }[] = [];
    const planPresetFollows: EditorApi["planPresetFollows"] = async (r) => {
      asked.push({ start: r.range.start_ms, windows: r.frames.length });
      return r.frames.map((_, index) => ({ index, person_id: 3, keys: [{ t_ms: r.range.start_ms, view: { cx: 0.31, cy: 0.4, zoom: 1, aspect: null }, ease: "linear" as const }] }));
    };
    const noPlan = { getClipPlan: async () => null };
    const cx = (o: Awaited<ReturnType<typeof openEditor>>) => o.state.segments.map((g) => g.windows.map((w) => [w.view.cx, w.keys?.length ?? 0]));

    // A face-tracked clip: every preset segment framed, in the seeded state too (it is the unchanged one).
    const face = await openEditor(CLIP_ID, fakeApi({ ...noPlan, planPresetFollows }).api);
    expect(asked).toEqual([{ start: 10_000, windows: 1 }, { start: 30_000, windows: 1 }]);
    expect(cx(face)).toEqual([[[0.31, 1]], [[0.31, 1]]]);
    expect(face.state).toBe(face.initial);

    // A stored plan's custom (b-roll) segment keeps its windows; only the preset ones are asked for.
    asked.length = 0;
    await openEditor(CLIP_ID, fakeApi({ planPresetFollows }).api);
    expect(asked.map((a) => a.start)).toEqual([10_000, 35_000]);

    // A draft whose segment already follows somebody keeps its keys; the other is planned.
    const keyed = { ...face.initial, segments: [face.initial.segments[0], { ...face.initial.segments[1], windows: face.initial.segments[1].windows.map((w) => ({ ...w, keys: [] })) }] };
    asked.length = 0;
    const drafted = await openEditor(CLIP_ID, fakeApi({ ...noPlan, planPresetFollows, getClipDraft: async () => ({ clip_id: CLIP_ID, draft: draftOf(keyed), created_at: "", updated_at: "" }) }).api);
    expect(drafted.fromDraft).toBe(true);
    expect(asked.filter((a) => a.start === 10_000)).toHaveLength(1); // the seeded state's only
    expect(cx(drafted)).toEqual([[[0.31, 1]], [[0.31, 1]]]);

    // Not tracked ("fit" here), or the planner failing: the windows stay centred and the editor opens.
    asked.length = 0;
    const fit = await openEditor(CLIP_ID, fakeApi({ ...noPlan, planPresetFollows, getJob: async (id) => ({ id, video_id: VIDEO_ID, pipeline_config: job("fit") }) }).api);
    expect(asked).toEqual([]);
    expect(fit.state.segments.every((g) => g.windows.every((w) => (w.keys?.length ?? 0) === 0))).toBe(true);
    const failing = await openEditor(CLIP_ID, fakeApi({ ...noPlan, planPresetFollows: fail }).api);
    expect(cx(failing)).toEqual([[[0.5, 0]], [[0.5, 0]]]);
  });
});
