// The editor's first state for a clip: from the clip, its job's settings, the
// stored plan and the library, before any edit.
import type { ClipRecord, EditorState, JobConfig, PresetName, RenderPlan, Size, SilenceSpan, Transcript, VideoRecord } from "./types";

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
  return video.width && video.height ? { w: video.width, h: video.height } : null;
}

export function seedEditor(input: SeedInput): EditorState {
  void input;
  throw new Error("seedEditor: not built yet");
}
