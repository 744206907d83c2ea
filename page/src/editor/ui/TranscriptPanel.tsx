// The transcript beside the preview: the spoken words around the clip, the
// kept ones set apart from the cut ones, censored words marked; a click
// seeks, a double click corrects a word (the correction goes into the
// captions). Only the stretch around the clip is laid out, so a transcript of
// hours costs what its neighbourhood costs. The panel keeps the word at the
// playhead in view (the clip's first word when the editor opens, the spoken
// word while playing) until the user scrolls it; seeking or playing again,
// or its "follow" button, makes it follow once more. The words are one Tab
// stop (the word at the playhead, or the one last focused); the arrow keys,
// Home and End move between them.
import { memo, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useT } from "../../i18n";
import type { Transcript } from "../model/types";
import { visibleItems } from "./geometry";
import type { TimelineWord } from "./Timeline";

/** How far around the clip the panel shows the transcript. */
export const TRANSCRIPT_MARGIN_MS = 60_000;

interface Props {
  transcript: Transcript | null;
  words: readonly TimelineWord[];
  /** the transcript segment each word belongs to, by word index */
  segmentOf: readonly number[];
  maxSegmentMs: number;
  edits: Record<string, string>;
  from: number;
  to: number;
  kept: readonly { start: number; end: number }[];
  playhead: number;
  /** the index of the word to keep in view (see geometry.wordToShow) */
  focus: number | null;
  /** changes when the user seeks or starts playing: the panel follows again */
  followAgain: number;
  onSeek: (t: number) => void;
  onEdit: (index: number, text: string | null) => void;
}

export const TranscriptPanel = memo(function TranscriptPanel(p: Props) {
  const { t } = useT();
  const [editing, setEditing] = useState<number | null>(null);
  const [draft, setDraft] = useState("");
  const list = useRef<HTMLDivElement>(null);
  const [following, setFollowing] = useState(true);
  useEffect(() => setFollowing(true), [p.followAgain]);

  // The box that scrolls the list: the panel's own, whichever holds it.
  const scrollBox = useCallback((): HTMLElement | null => {
    let el = list.current?.parentElement ?? null;
    while (el && !/(auto|scroll)/.test(getComputedStyle(el).overflowY)) el = el.parentElement;
    return el;
  }, []);

  // The focused word into view, a third down the box, when it has left the
  // box's comfortable middle.
  const reveal = useCallback(() => {
    const box = scrollBox();
    const word = p.focus === null ? null : list.current?.querySelector<HTMLElement>(`[data-index="${p.focus}"]`);
    if (!box || !word || box.clientHeight === 0) return;
    const top = word.getBoundingClientRect().top - box.getBoundingClientRect().top;
    const bottom = top + word.offsetHeight;
    if (top >= box.clientHeight * 0.1 && bottom <= box.clientHeight * 0.85) return;
    box.scrollTop += top - box.clientHeight / 3;
  }, [scrollBox, p.focus]);
  useEffect(() => {
    if (following) reveal();
  }, [following, reveal, p.transcript, p.from, p.to]);

  // A reader's own scrolling stops the following; the box's size changing
  // (the window, the splitter) keeps the word in view.
  useEffect(() => {
    const box = scrollBox();
    if (!box) return;
    const stop = () => setFollowing(false);
    const onPointer = (e: PointerEvent) => e.target === box && stop(); // the scroll bar
    const onKey = (e: KeyboardEvent) => ["PageUp", "PageDown", "Home", "End"].includes(e.key) && stop();
    box.addEventListener("wheel", stop, { passive: true });
    box.addEventListener("touchmove", stop, { passive: true });
    box.addEventListener("pointerdown", onPointer);
    box.addEventListener("keydown", onKey);
    return () => {
      box.removeEventListener("wheel", stop);
      box.removeEventListener("touchmove", stop);
      box.removeEventListener("pointerdown", onPointer);
      box.removeEventListener("keydown", onKey);
    };
  }, [scrollBox, p.transcript]);
  const followingRef = useRef(following);
  followingRef.current = following;
  const revealRef = useRef(reveal);
  revealRef.current = reveal;
  useEffect(() => {
    const box = scrollBox();
    if (!box || typeof ResizeObserver === "undefined") return;
    const watch = new ResizeObserver(() => followingRef.current && revealRef.current());
    watch.observe(box);
    return () => watch.disconnect();
  }, [scrollBox, p.transcript]);

  const segments = useMemo(() => {
    if (!p.transcript) return [];
    return visibleItems(
      p.transcript.segments.map((s, i) => ({ ...s, i, start: s.start_ms, end: s.end_ms })),
      (s) => s.start,
      (s) => s.end,
      p.from - TRANSCRIPT_MARGIN_MS,
      p.to + TRANSCRIPT_MARGIN_MS,
      p.maxSegmentMs,
    );
  }, [p.transcript, p.from, p.to, p.maxSegmentMs]);

  // The first word index of each shown segment.
  const firstWord = useMemo(() => {
    const out = new Map<number, number>();
    p.segmentOf.forEach((seg, wi) => {
      if (!out.has(seg)) out.set(seg, wi);
    });
    return out;
  }, [p.segmentOf]);

  // The word indices shown, in reading order.
  const shownWords = useMemo(() => {
    const out: number[] = [];
    for (const s of segments) {
      const first = firstWord.get(s.i) ?? -1;
      if (first >= 0) for (let j = 0; j < s.words.length; j++) out.push(first + j);
    }
    return out;
  }, [segments, firstWord]);
  // The one word the Tab key reaches: the one focused last while the focus
  // is in the list, else the word at the playhead, else the first.
  const [focused, setFocused] = useState<number | null>(null);
  const has = (i: number | null): i is number => i !== null && shownWords.includes(i);
  const tabStop = has(focused) ? focused : has(p.focus) ? p.focus : (shownWords[0] ?? null);
  const moveFocus = (from: number, key: string): boolean => {
    const at = shownWords.indexOf(from);
    if (at < 0) return false;
    const to =
      key === "ArrowLeft" || key === "ArrowUp" ? at - 1 : key === "ArrowRight" || key === "ArrowDown" ? at + 1 : key === "Home" ? 0 : key === "End" ? shownWords.length - 1 : null;
    if (to === null) return false;
    const next = shownWords[Math.max(0, Math.min(shownWords.length - 1, to))];
    setFocused(next);
    list.current?.querySelector<HTMLElement>(`[data-index="${next}"]`)?.focus();
    return true;
  };

  if (!p.transcript) return <p className="muted">{t("editorWorkspace.noTranscript")}</p>;
  const isKept = (a: number, b: number) => p.kept.some((k) => (a + b) / 2 >= k.start && (a + b) / 2 < k.end);

  const save = (index: number, original: string) => {
    const text = draft.trim();
    p.onEdit(index, text === "" || text === original ? null : text);
    setEditing(null);
  };

  return (
    <div
      className="tp-list"
      ref={list}
      role="group"
      aria-label={t("editorWorkspace.transcriptWords")}
      onBlur={(e) => {
        if (!list.current?.contains(e.relatedTarget as Node | null)) setFocused(null);
      }}
      data-testid="transcript"
    >
      {!following && p.focus !== null && (
        <button type="button" className="btn btn-small tp-follow" onClick={() => setFollowing(true)} data-testid="tp-follow">
          {t("editorWorkspace.transcriptFollow")}
        </button>
      )}
      {segments.map((s) => {
        const first = firstWord.get(s.i) ?? -1;
        return (
          <p key={s.i} className={`tp-seg${isKept(s.start_ms, s.end_ms) ? " tp-kept" : ""}`}>
            {s.words.length === 0 && <span className="tp-word">{s.text}</span>}
            {s.words.map((w, j) => {
              const index = first + j;
              const shown = p.edits[String(index)] ?? w.word;
              const word = p.words[index];
              const current = p.playhead >= w.start_ms && p.playhead < w.end_ms;
              if (editing === index)
                return (
                  <input
                    key={j}
                    className="input tp-input"
                    value={draft}
                    autoFocus
                    aria-label={t("editorWorkspace.correctWord")}
                    onChange={(e) => setDraft(e.target.value)}
                    onBlur={() => save(index, w.word)}
                    onKeyDown={(e) => {
                      if (e.key !== "Enter" && e.key !== "Escape") return;
                      if (e.key === "Enter") save(index, w.word);
                      else setEditing(null);
                      // Back to the word, so the keyboard goes on from there.
                      setTimeout(() => list.current?.querySelector<HTMLElement>(`[data-index="${index}"]`)?.focus());
                    }}
                    data-testid="tp-input"
                  />
                );
              return (
                <button
                  key={j}
                  type="button"
                  className={`tp-word${isKept(w.start_ms, w.end_ms) ? " tp-word-kept" : ""}${word?.censored ? " tp-censored" : ""}${current ? " tp-current" : ""}${p.edits[String(index)] !== undefined ? " tp-edited" : ""}`}
                  onClick={() => p.onSeek(w.start_ms)}
                  onDoubleClick={() => {
                    setEditing(index);
                    setDraft(shown.trim());
                  }}
                  tabIndex={index === tabStop ? 0 : -1}
                  onFocus={() => setFocused(index)}
                  onKeyDown={(e) => {
                    if (e.key === "F2") {
                      setEditing(index);
                      setDraft(shown.trim());
                    } else if (!e.ctrlKey && !e.altKey && !e.metaKey && moveFocus(index, e.key)) e.preventDefault();
                  }}
                  title={t("editorWorkspace.wordHint")}
                  data-index={index}
                  data-testid="tp-word"
                >
                  {shown}
                </button>
              );
            })}
          </p>
        );
      })}
    </div>
  );
});
