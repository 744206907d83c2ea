// Editor analysis and the ranges the editor asks the core about.
import { keptRanges } from "./timeline";
import type { EditorState, TimeRange } from "./types";
import type { CommandError } from "../../transport";

/** "editor-analysis://progress" */
export interface EditorAnalysisProgress {
  video_id: string;
  stage: string;
  fraction: number;
  status: string;
  error: CommandError | null;
}

/** The segments "run_editor_analysis" gets: the kept segments rounded to whole milliseconds. */
export function analysisSegments(state: EditorState): TimeRange[] {
  return keptRanges(state.segments);
}

/** Whether a progress event ends the analysis of `videoId` successfully (time to re-plan the follows). */
export function analysisCompleted(payload: unknown, videoId: string): boolean {
  const p = payload as Partial<EditorAnalysisProgress> | null;
  return !!p && p.video_id === videoId && p.status === "completed";
}

/** A visible range for "get_faces_range", "get_speaker_timeline" and the like: start rounded down, end up. */
export function outwardRange(start: number, end: number): { startMs: number; endMs: number } {
  return { startMs: Math.floor(start), endMs: Math.ceil(end) };
}

/** "export://progress" */
export interface ExportProgress {
  clip_id: string;
  stage: "preparing" | "fetching" | "rendering" | string;
  fraction: number;
  status: "running" | "completed" | "failed" | "cancelled" | string;
  error: CommandError | null; // the failure as shown in the interface language
  quality?: "hd" | "full_hd" | null;
}
