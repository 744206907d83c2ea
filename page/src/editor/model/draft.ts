// Saving the editor's draft: 800 ms after the last change, or deleting it
// when the edit is back to the unchanged state; flushed when the page unloads.
import type { EditorState, Timers } from "./types";
import { realTimers } from "./types";

export const DRAFT_DELAY_MS = 800;
export const DRAFT_VERSION = 1;

/** The saved draft's form (the page's own; the core keeps it opaque). */
export interface DraftV1 {
  version: 1;
  state: EditorState;
}

export function draftOf(state: EditorState): DraftV1 {
  return { version: DRAFT_VERSION, state };
}
/** The state held by a stored draft, or null when it is not one of ours. */
export function stateFromDraft(draft: unknown): EditorState | null {
  void draft;
  return null;
}

export interface DraftSchedulerOptions {
  clipId: string;
  /** the unchanged state the editor opened with */
  initial: EditorState;
  save(clipId: string, draft: unknown): Promise<unknown>;
  remove(clipId: string): Promise<unknown>;
  timers?: Timers;
  delayMs?: number;
  onError?(error: unknown): void;
}
export interface DraftScheduler {
  /** a new snapshot was committed (or undone/redone to) */
  changed(state: EditorState): void;
  /** run a pending save or delete now (page unload) */
  flush(): void;
  /** drop a pending save without running it */
  dispose(): void;
  pending(): boolean;
}

export function createDraftScheduler(opts: DraftSchedulerOptions): DraftScheduler {
  void realTimers;
  void opts;
  throw new Error("createDraftScheduler: not built yet");
}
