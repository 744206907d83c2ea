// Saving the editor's draft: 800 ms after the last change, or deleting it
// when the edit is back to the unchanged state; flushed when the page unloads.
// A draft whose state is the one last exported is marked so: it keeps the
// edit (the clip's own records do not hold it), and reopening the clip says
// nothing about changes waiting for an export.
import { isNum, isObj } from "../../components/values";
import { deepEqual } from "./equal";
import type { EditorState, Timers } from "./types";
import { realTimers } from "./types";

export const DRAFT_DELAY_MS = 800;
export const DRAFT_VERSION = 1;

/** The saved draft's form (the page's own; the core keeps it opaque). */
export interface DraftV1 {
  version: 1;
  state: EditorState;
  /** the state is the one last exported (absent: changes wait for an export) */
  exported?: true;
}

export function draftOf(state: EditorState, exported = false): DraftV1 {
  return exported ? { version: DRAFT_VERSION, state, exported: true } : { version: DRAFT_VERSION, state };
}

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

/** Whether a stored draft holds the state that was exported last. */
export function draftExported(draft: unknown): boolean {
  return isObj(draft) && draft.exported === true;
}

export interface DraftSchedulerOptions {
  clipId: string;
  /** the unchanged state the editor opened with */
  initial: EditorState;
  /** a stored draft exists already (the editor opened from it) */
  stored?: boolean;
  /** the state the editor opened with, when not `initial` (a restored draft's) */
  opened?: EditorState;
  /** the opened state is the one exported last (its draft is marked exported) */
  openedExported?: boolean;
  save(clipId: string, draft: unknown): Promise<unknown>;
  remove(clipId: string): Promise<unknown>;
  timers?: Timers;
  delayMs?: number;
  onError?(error: unknown): void;
}
export interface DraftScheduler {
  /** a new snapshot was committed (or undone/redone to) */
  changed(state: EditorState): void;
  /** an export of this state completed: its draft is marked exported */
  exported(state: EditorState): void;
  /** run a pending save or delete now (page unload) */
  flush(): void;
  /** drop a pending save without running it */
  dispose(): void;
  pending(): boolean;
}

/**
 * Saves follow the snapshots: each change restarts an 800 ms timer; when it
 * fires the latest snapshot is saved, or the stored draft deleted when the
 * snapshot equals the unchanged state. A saved snapshot equal to the state
 * exported last carries the exported mark; a completed export of the present
 * snapshot saves it so at once (a change made meanwhile is saved without the
 * mark when its timer fires). Writes run one after another in the order they
 * were decided.
 */
export function createDraftScheduler(opts: DraftSchedulerOptions): DraftScheduler {
  const timers = opts.timers ?? realTimers;
  const delay = opts.delayMs ?? DRAFT_DELAY_MS;
  let handle: unknown = null;
  let latest: EditorState | null = null;
  let stored = opts.stored ?? false;
  let lastSaved: EditorState | null = null;
  let lastSavedExported = false;
  let present = opts.opened ?? opts.initial;
  let exportedState: EditorState | null = opts.openedExported ? present : null;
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
      const exported = exportedState !== null && deepEqual(state, exportedState);
      if (stored && lastSaved !== null && lastSavedExported === exported && deepEqual(state, lastSaved)) return;
      stored = true;
      lastSaved = state;
      lastSavedExported = exported;
      const draft = draftOf(state, exported);
      enqueue(() => opts.save(opts.clipId, draft));
    }
  };

  return {
    changed(state) {
      present = state;
      latest = state;
      if (handle !== null) timers.clearTimeout(handle);
      handle = timers.setTimeout(run, delay);
    },
    exported(state) {
      exportedState = state;
      // A waiting save decides with the mark; a state changed since is not
      // the exported one.
      if (handle !== null || !deepEqual(present, state)) return;
      latest = state;
      run();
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
