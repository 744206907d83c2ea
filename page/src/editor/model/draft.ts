// Saving the editor's draft: 800 ms after the last change, or deleting it
// when the edit is back to the unchanged state; flushed when the page unloads.
import { deepEqual } from "./equal";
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

const isObj = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const isNum = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

/** The state held by a stored draft, or null when it is not a draft this page can read. */
export function stateFromDraft(draft: unknown): EditorState | null {
  if (!isObj(draft) || draft.version !== DRAFT_VERSION || !isObj(draft.state)) return null;
  const s = draft.state;
  const lists = ["segments", "colorEffects", "texts", "music", "voiceVolume", "watermarks"];
  if (!lists.every((k) => Array.isArray(s[k]))) return null;
  if (typeof s.ratio !== "string" || typeof s.faceTracking !== "boolean" || typeof s.snapCuts !== "boolean") return null;
  if (!isObj(s.wordEdits) || !isObj(s.censor) || !(s.caption === null || isObj(s.caption))) return null;
  const segmentsOk = (s.segments as unknown[]).every(
    (g) => isObj(g) && typeof g.id === "string" && isNum(g.start) && isNum(g.end) && typeof g.layout === "string" && Array.isArray(g.windows),
  );
  if (!segmentsOk) return null;
  return s as unknown as EditorState;
}

export interface DraftSchedulerOptions {
  clipId: string;
  /** the unchanged state the editor opened with */
  initial: EditorState;
  /** a stored draft exists already (the editor opened from it) */
  stored?: boolean;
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

/**
 * Saves follow the snapshots: each change restarts an 800 ms timer; when it
 * fires the latest snapshot is saved, or the stored draft deleted when the
 * snapshot equals the unchanged state. Writes run one after another in the
 * order they were decided.
 */
export function createDraftScheduler(opts: DraftSchedulerOptions): DraftScheduler {
  const timers = opts.timers ?? realTimers;
  const delay = opts.delayMs ?? DRAFT_DELAY_MS;
  let handle: unknown = null;
  let latest: EditorState | null = null;
  let stored = opts.stored ?? false;
  let lastSaved: EditorState | null = null;
  let chain: Promise<unknown> = Promise.resolve();

  const enqueue = (op: () => Promise<unknown>) => {
    chain = chain.then(op).catch((e) => opts.onError?.(e));
  };

  const run = () => {
    handle = null;
    const state = latest;
    latest = null;
    if (state === null) return;
    if (deepEqual(state, opts.initial)) {
      if (!stored) return;
      stored = false;
      lastSaved = null;
      enqueue(() => opts.remove(opts.clipId));
    } else {
      if (stored && lastSaved !== null && deepEqual(state, lastSaved)) return;
      stored = true;
      lastSaved = state;
      const draft = draftOf(state);
      enqueue(() => opts.save(opts.clipId, draft));
    }
  };

  return {
    changed(state) {
      latest = state;
      if (handle !== null) timers.clearTimeout(handle);
      handle = timers.setTimeout(run, delay);
    },
    flush() {
      if (handle === null) return;
      timers.clearTimeout(handle);
      run();
    },
    dispose() {
      if (handle !== null) timers.clearTimeout(handle);
      handle = null;
      latest = null;
    },
    pending: () => handle !== null,
  };
}
