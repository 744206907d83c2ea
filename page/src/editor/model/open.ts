// Opening a clip in the editor: the loads in their order, the library look-ups
// and the seeded (or drafted) state.
import type { ClipRecord, EditorApi, EditorState, JobRecord, RenderPlan, Transcript, VideoRecord, PeaksSummary, FrameSizes } from "./types";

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
  sizes: FrameSizes;
  /** the state as seeded from the clip: the "unchanged" state of the draft */
  initial: EditorState;
  /** the state to edit: the saved draft's when there is one, else `initial` */
  state: EditorState;
  /** a saved draft was restored */
  fromDraft: boolean;
}

export async function openEditor(clipId: string, api: EditorApi): Promise<OpenedEditor> {
  void clipId; void api;
  throw new Error("openEditor: not built yet");
}
