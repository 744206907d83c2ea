// Building the render plan that "export_clip" renders from the editor state.
import type { EditorState, FrameSizes, RenderPlan, SilenceSpan, Transcript } from "./types";

export interface PlanContext {
  sizes: FrameSizes;
  transcript: Transcript | null;
  silences: readonly SilenceSpan[];
}

export function buildPlan(state: EditorState, ctx: PlanContext): RenderPlan {
  void state; void ctx;
  throw new Error("buildPlan: not built yet");
}
