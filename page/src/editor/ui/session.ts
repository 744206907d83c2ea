// The editing session of the workspace: the undo history over snapshots of
// the state, the draft saving that follows the snapshots, and the music
// level of the preview. The logic lives in the model; this binds it to React.
import { useCallback, useEffect, useMemo, useReducer, useRef } from "react";
import * as api from "../../api";
import {
  canRedo,
  canUndo,
  commit,
  createDraftScheduler,
  createHistory,
  createMusicGainScheduler,
  keptRanges,
  redo,
  undo,
  DEFAULT_MUSIC_GAIN_DB,
  type EditorState,
  type MusicGainScheduler,
  type History,
  type OpenedEditor,
} from "../model";

type Next = EditorState | ((s: EditorState) => EditorState);
type Action = { kind: "commit"; next: Next } | { kind: "amend"; next: Next } | { kind: "undo" } | { kind: "redo" };

function reduce(h: History<EditorState>, a: Action): History<EditorState> {
  switch (a.kind) {
    case "commit": {
      const next = typeof a.next === "function" ? a.next(h.present) : a.next;
      return commit(h, next);
    }
    case "amend": {
      // The present replaced in place: a consequence of the last edit (its
      // camera follow arriving), not an edit of its own.
      const next = typeof a.next === "function" ? a.next(h.present) : a.next;
      return Object.is(next, h.present) ? h : { ...h, present: next };
    }
    case "undo":
      return undo(h);
    case "redo":
      return redo(h);
  }
}

export interface Session {
  state: EditorState;
  /** commit a new snapshot (one undo step) */
  change: (next: Next) => void;
  /** fold a consequence of the last edit into the present snapshot */
  amend: (next: Next) => void;
  undo: () => void;
  redo: () => void;
  canUndo: boolean;
  canRedo: boolean;
  /** the preview's music level of an asset, dB */
  musicGainDb: (assetId: string) => number;
  /** a draft save or delete is waiting */
  draftPending: () => boolean;
  /** an export of this state completed (its draft is marked exported) */
  exported: (state: EditorState) => void;
}

export function useSession(clipId: string, opened: OpenedEditor, onDraftError: (e: unknown) => void): Session {
  const [history, dispatch] = useReducer(reduce, opened.state, createHistory<EditorState>);
  const [, bump] = useReducer((n: number) => n + 1, 0);
  const errorRef = useRef(onDraftError);
  errorRef.current = onDraftError;

  const drafts = useMemo(
    () =>
      createDraftScheduler({
        clipId,
        initial: opened.initial,
        stored: opened.draftStored,
        opened: opened.state,
        openedExported: opened.draftExported,
        save: api.saveClipDraft,
        remove: api.deleteClipDraft,
        onError: (e) => errorRef.current(e),
      }),
    [clipId, opened],
  );
  // Made in an effect: a disposed scheduler stays disposed.
  const [music, setMusic] = useReducer(
    (_: MusicGainScheduler | null, m: MusicGainScheduler | null) => m,
    null,
  );
  useEffect(() => {
    const m = createMusicGainScheduler({ videoId: opened.video.id, getMusicGain: api.getMusicGain, onChange: bump });
    setMusic(m);
    return () => m.dispose();
  }, [opened]);

  // Every snapshot after the first goes to the draft scheduler.
  const first = useRef(true);
  useEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    drafts.changed(history.present);
  }, [history.present, drafts]);

  // A pending save is flushed when the page unloads or the editor closes.
  useEffect(() => {
    const flush = () => drafts.flush();
    window.addEventListener("beforeunload", flush);
    window.addEventListener("pagehide", flush);
    return () => {
      window.removeEventListener("beforeunload", flush);
      window.removeEventListener("pagehide", flush);
      drafts.flush();
      drafts.dispose();
    };
  }, [drafts]);

  useEffect(() => {
    music?.update(
      history.present.music.map((m) => m.assetId),
      keptRanges(history.present.segments),
    );
  }, [history.present.music, history.present.segments, music]);

  return {
    state: history.present,
    change: useCallback((next) => dispatch({ kind: "commit", next }), []),
    amend: useCallback((next) => dispatch({ kind: "amend", next }), []),
    undo: useCallback(() => dispatch({ kind: "undo" }), []),
    redo: useCallback(() => dispatch({ kind: "redo" }), []),
    canUndo: canUndo(history),
    canRedo: canRedo(history),
    musicGainDb: (id) => music?.gainDb(id) ?? DEFAULT_MUSIC_GAIN_DB,
    draftPending: () => drafts.pending(),
    exported: useCallback((s: EditorState) => drafts.exported(s), [drafts]),
  };
}
