// Opening a clip in the editor: the loads in their order, the library look-ups
// and the seeded (or drafted) state.
import { draftExported, stateFromDraft } from "./draft";
import { applySegmentFollows, planPresetSegmentFollows } from "./follow";
import { isPreset, outputSize } from "./layouts";
import { seedEditor, sourceSize } from "./seed";
import type {
  ClipDraftRecord,
  ClipRecord,
  EditorApi,
  EditorState,
  FrameSizes,
  JobRecord,
  PeaksSummary,
  RenderPlan,
  Transcript,
  VideoRecord,
} from "./types";

/** The snap window used when the core does not answer. */
export const DEFAULT_SNAP_WINDOW_MS = 300;

export interface OpenedEditor {
  clip: ClipRecord;
  video: VideoRecord;
  job: JobRecord | null;
  transcript: Transcript | null;
  peaks: PeaksSummary | null;
  plan: RenderPlan | null;
  snapWindowMs: number;
  /** the frame sizes for the opened state's ratio (frameSizes() gives them for another ratio) */
  sizes: FrameSizes;
  /** the state as seeded from the clip: the "unchanged" state of the draft */
  initial: EditorState;
  /** the state to edit: the saved draft's when there is one, else `initial` */
  state: EditorState;
  /** a saved draft was restored */
  fromDraft: boolean;
  /** the restored draft is the state exported last: no changes wait for an export */
  draftExported: boolean;
  /** a draft is stored for the clip (restored or not) */
  draftStored: boolean;
}

/** The frame sizes for a state's ratio and a video's size. */
export function frameSizes(ratio: string, video: VideoRecord): FrameSizes {
  const src = sourceSize(video);
  return { out: outputSize(ratio, src), src: src ?? outputSize(null, null) };
}

const orNull = <T>(p: Promise<T | null>): Promise<T | null> => p.catch(() => null);

/**
 * The state with the camera follow of its preset segments planned, where
 * faces are tracked and a segment's windows carry no keys yet (keys of a
 * draft or the stored plan are the user's or the render's and stay). Where
 * the video's face and speaker analyses cover the clip the preview and the
 * export frame people from the start; without analyses the answers are
 * empty and nothing changes. A failed request leaves its segment centred.
 */
async function followedAtOpen(state: EditorState, videoId: string, sizes: FrameSizes, api: EditorApi): Promise<EditorState> {
  if (!state.faceTracking) return state;
  const unfollowed = state.segments.filter((s) => isPreset(s.layout) && s.windows.every((w) => (w.keys?.length ?? 0) === 0));
  if (unfollowed.length === 0) return state;
  const follows = await planPresetSegmentFollows({ ...state, segments: unfollowed }, videoId, sizes, api);
  return applySegmentFollows(state, follows);
}

/** The asset ids named by the clip's edit and the stored plan, by library kind. */
function namedAssets(clip: ClipRecord, plan: RenderPlan | null): Map<"song" | "footage" | "image", Set<string>> {
  const byKind = new Map<"song" | "footage" | "image", Set<string>>();
  const add = (kind: "song" | "footage" | "image", id: string) => {
    if (!byKind.has(kind)) byKind.set(kind, new Set());
    byKind.get(kind)!.add(id);
  };
  if (clip.edit?.music_asset_id) add("song", clip.edit.music_asset_id);
  for (const seg of plan?.segments ?? [])
    for (const w of seg.windows) if (w.broll) add(w.broll.media === "image" ? "image" : "footage", w.broll.asset_id);
  return byKind;
}

/**
 * Load a clip for editing: the clip, then its video, then at once its
 * transcript, loudness summary, job, stored plan, draft and the snap window.
 * A failed job, plan or draft counts as absent and a failed snap window
 * takes the built-in default; any other failure fails the opening. Then the
 * library is asked which of the named assets and the job's logo still
 * exist, and the state is seeded.
 */
export async function openEditor(clipId: string, api: EditorApi): Promise<OpenedEditor> {
  const clip = await api.getClip(clipId);
  const video = await api.getVideo(clip.video_id);
  const [transcript, peaks, job, plan, draft, snapWindowMs] = await Promise.all([
    api.getTranscript(video.id),
    api.getPeaks(video.id),
    orNull<JobRecord>(api.getJob(clip.job_id)),
    orNull<RenderPlan>(api.getClipPlan(clipId)),
    orNull<ClipDraftRecord>(api.getClipDraft(clipId)),
    api.getCutSnapWindowMs().then(
      (ms) => (typeof ms === "number" && Number.isFinite(ms) && ms >= 0 ? ms : DEFAULT_SNAP_WINDOW_MS),
      () => DEFAULT_SNAP_WINDOW_MS,
    ),
  ]);

  const config = job?.pipeline_config ?? null;
  const logo = config?.branding?.watermark_path ?? null;
  const kinds = [...namedAssets(clip, plan).entries()];
  const [lists, logos] = await Promise.all([
    Promise.all(kinds.map(([kind, ids]) => api.listAssets(kind).then((assets) => assets.filter((a) => ids.has(a.id))))),
    logo ? api.listWatermarks() : Promise.resolve([] as string[]),
  ]);
  const assetIds = new Set(lists.flat().map((a) => a.id));

  const seeded = seedEditor({
    clip,
    video,
    job: config,
    plan,
    transcript,
    silences: peaks?.silence_spans ?? [],
    snapWindowMs,
    assetIds,
    logos: new Set(logos),
  });
  const seededSizes = frameSizes(seeded.ratio, video);
  const initial = await followedAtOpen(seeded, video.id, seededSizes, api);
  const fromDraft = draft ? stateFromDraft(draft.draft) : null;
  const drafted = fromDraft ? await followedAtOpen(fromDraft, video.id, frameSizes(fromDraft.ratio, video), api) : null;
  const state = drafted ?? initial;
  return {
    clip,
    video,
    job,
    transcript,
    peaks,
    plan,
    snapWindowMs,
    sizes: frameSizes(state.ratio, video),
    initial,
    state,
    fromDraft: drafted !== null,
    draftExported: drafted !== null && draftExported(draft?.draft),
    draftStored: draft !== null,
  };
}
