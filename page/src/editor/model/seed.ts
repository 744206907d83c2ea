// The editor's first state for a clip: from the clip, its job's settings, the
// stored plan and the library, before any edit.
import { clamp } from "../../components/values";
import { customWindow, outputSize, presetWindows } from "./layouts";
import { newId } from "./ids";
import { jobCaptionPlace } from "./placement";
import { snapCuts } from "./snap";
import { clipLength } from "./timeline";
import { CAPTION_PRESETS } from "../../getclips/stylePresets";
import type {
  CaptionStyle,
  ClipRecord,
  EditorBroll,
  EditorSegment,
  EditorState,
  EditorWindow,
  JobConfig,
  PlanBroll,
  PlanSegment,
  PlanWindow,
  PresetName,
  RenderPlan,
  Size,
  SilenceSpan,
  Transcript,
  VideoRecord,
} from "./types";

export interface SeedInput {
  clip: ClipRecord;
  video: VideoRecord;
  /** the job's configuration; null when the job is absent */
  job: JobConfig | null;
  plan: RenderPlan | null;
  transcript: Transcript | null;
  silences: readonly SilenceSpan[];
  snapWindowMs: number;
  /** ids of library assets that still exist (all kinds) */
  assetIds: ReadonlySet<string>;
  /** paths of the saved logos */
  logos: ReadonlySet<string>;
}

/** The preset layout and face tracking for a job's layout mode. */
export function layoutForMode(mode: string | null | undefined): { preset: PresetName; faceTracking: boolean } {
  return {
    preset: mode === "fit" ? "Fit" : mode === "facecam" ? "Facecam" : "Fill",
    faceTracking: mode === "face" || mode === "facecam",
  };
}

/** The source size of a video, when known. */
export function sourceSize(video: VideoRecord): Size | null {
  return video.width && video.height && video.width > 0 && video.height > 0 ? { w: video.width, h: video.height } : null;
}

/** The ratio the editor starts with: the job's layout ratio, "none" without a job. */
export function ratioOf(job: JobConfig | null): string {
  const r = job?.layout?.ratio;
  return typeof r === "string" && r !== "" ? r : "none";
}

/** The core's built-in caption look (the "bold" preset), for a job whose captions name no style. */
export const DEFAULT_CAPTION_STYLE: CaptionStyle = { ...CAPTION_PRESETS.find((p) => p.id === "bold")!.style };


/**
 * Whether the stored plan's segments can be taken as they are: it has
 * segments, at least one window with b-roll, every b-roll asset still
 * exists, and the segments run forward without overlap inside the clip.
 */
export function planSegmentsUsable(plan: RenderPlan | null, clip: ClipRecord, assetIds: ReadonlySet<string>): boolean {
  if (!plan || plan.segments.length === 0 || clip.segments.length === 0) return false;
  const brolls = plan.segments.flatMap((s) => s.windows.map((w) => w.broll).filter((b): b is PlanBroll => b !== null));
  if (brolls.length === 0) return false;
  if (!brolls.every((b) => assetIds.has(b.asset_id))) return false;
  const first = clip.segments[0].start_ms;
  const last = clip.segments[clip.segments.length - 1].end_ms;
  let prevEnd = -Infinity;
  for (const s of plan.segments) {
    if (!(s.src_end_ms > s.src_start_ms)) return false;
    if (s.src_start_ms < prevEnd) return false;
    if (s.src_start_ms < first || s.src_end_ms > last) return false;
    prevEnd = s.src_end_ms;
  }
  return true;
}

function brollFromPlan(b: PlanBroll): EditorBroll {
  return {
    assetId: b.asset_id,
    media: b.media,
    dims: { ...b.dims },
    start: b.src_start_ms,
    end: b.src_end_ms,
    view: { ...b.view },
    keys: b.keys ? b.keys.map((k) => ({ ...k, view: { ...k.view } })) : [],
    muted: b.muted,
    volume: b.volume.map((p) => ({ ...p })),
  };
}

/** A plan window as an editor window of a "Custom" segment. */
export function windowFromPlan(w: PlanWindow): EditorWindow {
  return {
    ...customWindow(),
    frame: { ...w.frame },
    facecam: w.facecam,
    contain: w.contain,
    view: { ...w.src },
    keys: w.keys ? w.keys.map((k) => ({ ...k, view: { ...k.view } })) : [],
    broll: w.broll ? brollFromPlan(w.broll) : null,
  };
}

function segmentFromPlan(s: PlanSegment, preset: PresetName, out: Size, src: Size): EditorSegment {
  const hasBroll = s.windows.some((w) => w.broll !== null);
  return hasBroll
    ? { id: newId("s"), start: s.src_start_ms, end: s.src_end_ms, layout: "Custom", windows: s.windows.map(windowFromPlan) }
    : { id: newId("s"), start: s.src_start_ms, end: s.src_end_ms, layout: preset, windows: presetWindows(preset, out, src) };
}

export function seedEditor(input: SeedInput): EditorState {
  const { clip, video, job, plan, transcript } = input;
  const { preset, faceTracking } = layoutForMode(job?.layout?.mode);
  const ratio = ratioOf(job);
  const src = sourceSize(video) ?? outputSize(null, null);
  const out = outputSize(ratio, sourceSize(video));

  let segments: EditorSegment[];
  let snapCutsOn: boolean;
  if (plan && planSegmentsUsable(plan, clip, input.assetIds)) {
    segments = plan.segments.map((s) => segmentFromPlan(s, preset, out, src));
    snapCutsOn = false;
  } else {
    const snapped = snapCuts(clip.segments, input.silences, input.snapWindowMs);
    segments = snapped.map((r) => ({
      id: newId("s"),
      start: r.start_ms,
      end: r.end_ms,
      layout: preset,
      windows: presetWindows(preset, out, src),
    }));
    snapCutsOn = true;
  }
  const length = clipLength(segments);

  const effect = clip.edit?.color_effect ?? "";
  const colorEffects = effect !== "" && effect !== "original" ? [{ id: newId("fx"), start: 0, end: length, effect }] : [];

  const captions = job?.captions;
  const caption =
    job && (captions?.enabled ?? true) && transcript
      ? {
          start: 0,
          end: length,
          ...jobCaptionPlace(job),
          size: captions?.size ?? 50,
          style: captions?.style ?? structuredClone(DEFAULT_CAPTION_STYLE),
        }
      : null;

  const musicId = clip.edit?.music_asset_id;
  const music =
    musicId && input.assetIds.has(musicId) ? [{ id: newId("m"), assetId: musicId, start: 0, end: length, volume: [] }] : [];

  const branding = job?.branding;
  const logo = branding?.watermark_path;
  const watermarks =
    logo && input.logos.has(logo)
      ? [
          {
            id: newId("w"),
            path: logo,
            start: 0,
            end: length,
            x: (branding?.x ?? 85) / 100,
            y: (branding?.y ?? 8) / 100,
            size: clamp(branding?.size ?? 12, 4, 40),
            opacity: clamp(branding?.opacity ?? 100, 0, 100),
          },
        ]
      : [];

  return {
    segments,
    colorEffects,
    wordEdits: {},
    ratio,
    faceTracking,
    snapCuts: snapCutsOn,
    texts: [],
    caption,
    censor: { terms: [], captions: true, audio: true, sfxAssetId: null },
    music,
    voiceVolume: [],
    watermarks,
  };
}
