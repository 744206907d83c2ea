// The clip editor's workspace: toolbar (undo, redo, analysis, export), the
// preview, the inspector panels, the resizable transcript panel and the
// timeline. The state and its logic are the model's (../model); this file
// wires them to the commands, the events and the screen.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import * as api from "../../api";
import { useEvent, useLoad } from "../../components/hooks";
import { useNotices } from "../../components/notice";
import { Progress, Tabs } from "../../components/ui";
import { useT } from "../../i18n";
import { mediaUrl } from "../../transport";
import {
  analysisSegments,
  applyFollow,
  applySegmentFollows,
  buildPlan,
  captionPages,
  censorSet,
  censorSpans,
  clipLength,
  followRequest,
  frameSizes,
  keptSegments,
  newId,
  normaliseCensorWord,
  planPresetSegmentFollows,
  setSegmentLayout,
  snapTime,
  takenPersons,
  customWindow,
  isPreset,
  jobCaptionPlace,
  keptSourceToClip,
  presetWindows,
  type EditorSegment,
  type EditorState,
  type FollowTarget,
  type LayoutName,
  type OpenedEditor,
} from "../model";
import { editorApi } from "../model/commands";
import { ExportDialog } from "./ExportDialog";
import { folderOf } from "../../components/files";
import {
  clampTracksHeight,
  clampTranscriptWidth,
  TRACKS_H,
  MAIN_MIN_H,
  CHROME_H,
  workspaceLayout,
  clampView,
  formatTime,
  outputToSource,
  storeTracksHeight,
  storeTranscriptWidth,
  storedTracksHeight,
  storedTranscriptWidth,
  type TimeView,
  wordToShow,
} from "./geometry";
import { editorKey, isTypingTarget, keyTarget, stepMs, stepPlayhead } from "./keys";
import { Shortcuts } from "./Shortcuts";
import { BrollPanel, CaptionPanel, CensorPanel, LookPanel, MusicPanel, SegmentPanel, TextsPanel, type FollowChoice } from "./panels";
import { Preview, type PlacedItem } from "./Preview";
import { useSession } from "./session";
import { Timeline, type Span, type TimelineLayers, type TimelineWord } from "./Timeline";
import { TranscriptPanel } from "./TranscriptPanel";

interface AnalysisProgress {
  video_id: string;
  stage: string;
  fraction: number;
  status: string;
  error: { message: string; support: boolean } | null;
}

type Tab = "segment" | "broll" | "captions" | "texts" | "censor" | "music" | "look" | "transcript";

export function Workspace({ clipId, opened }: { clipId: string; opened: OpenedEditor }) {
  const { t } = useT();
  const notices = useNotices();
  const session = useSession(clipId, opened, (e) => notices.fail("editor.draftContext", e));
  const { state, change, amend } = session;
  const { video, transcript, peaks } = opened;
  const sizes = useMemo(() => frameSizes(state.ratio, video), [state.ratio, video]);
  // Where the job put the caption: its place over layouts that stack nobody.
  const jobPlace = useMemo(() => jobCaptionPlace(opened.job?.pipeline_config), [opened.job]);
  const kept = useMemo(() => keptSegments(state.segments), [state.segments]);
  const length = useMemo(() => clipLength(state.segments), [state.segments]);
  const silences = useMemo(() => peaks?.silence_spans ?? [], [peaks]);
  const duration = useMemo(() => {
    const fromVideo = (video.duration_secs ?? 0) * 1000;
    const last = Math.max(0, ...opened.clip.segments.map((s) => s.end_ms), ...state.segments.map((s) => s.end));
    return Math.max(peaks?.duration_ms ?? 0, fromVideo, last);
  }, [peaks, video, opened.clip, state.segments]);
  const extent = useMemo(() => {
    const starts = state.segments.map((s) => s.start);
    const ends = state.segments.map((s) => s.end);
    return starts.length ? { from: Math.min(...starts), to: Math.max(...ends) } : { from: 0, to: duration };
  }, [state.segments, duration]);

  const [selectedId, setSelectedId] = useState<string | null>(state.segments[0]?.id ?? null);
  const selected = state.segments.find((s) => s.id === selectedId) ?? null;
  const [playhead, setPlayhead] = useState(state.segments[0]?.start ?? 0);
  const [playing, setPlaying] = useState(false);
  const [tab, setTab] = useState<Tab>("segment");
  const [exporting, setExporting] = useState(false);
  // The state an export was started from, marked exported when it completes;
  // from then on the restored draft's note is no longer true.
  const exportedFrom = useRef<EditorState | null>(null);
  const [restoredNote, setRestoredNote] = useState(opened.fromDraft && !opened.draftExported);
  const [view, setView] = useState<TimeView>(() => {
    const span = Math.max(10_000, (extent.to - extent.from) * 1.3);
    return clampView((extent.from + extent.to) / 2, span, duration, 960);
  });

  // ---- Panel sizes kept in local storage.
  const [transcriptW, setTranscriptW] = useState(() => storedTranscriptWidth(window.innerWidth));
  const [tracksH, setTracksH] = useState(() => storedTracksHeight(window.innerHeight));
  useEffect(() => {
    const onResize = () => {
      setTranscriptW((w) => clampTranscriptWidth(w, window.innerWidth));
      setTracksH((h) => clampTracksHeight(h, window.innerHeight));
    };
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);
  const resizeTranscript = (w: number) => {
    const v = clampTranscriptWidth(w, window.innerWidth);
    setTranscriptW(v);
    storeTranscriptWidth(v);
  };
  // The workspace fills the window below its top: measured on mount and on
  // every change of the window or of the space above it.
  const root = useRef<HTMLDivElement>(null);
  const [room, setRoom] = useState({ width: 960, height: 760 });
  useEffect(() => {
    const el = root.current;
    if (!el) return;
    const measure = () => {
      const box = el.getBoundingClientRect();
      if (box.width === 0) return; // not laid out (hidden, or no layout at all): keep the last division
      const bottom = parseFloat(getComputedStyle(el.closest("main") ?? el).paddingBottom) || 0;
      const height = Math.max(MAIN_MIN_H + CHROME_H + TRACKS_H.min, Math.floor(window.innerHeight - (box.top + window.scrollY) - bottom));
      setRoom((r) => (r.width === Math.floor(box.width) && r.height === height ? r : { width: Math.floor(box.width), height }));
    };
    measure();
    const watch = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(measure);
    watch?.observe(el);
    if (el.parentElement) watch?.observe(el.parentElement);
    window.addEventListener("resize", measure);
    return () => {
      watch?.disconnect();
      window.removeEventListener("resize", measure);
    };
  }, []);
  const layout = workspaceLayout(room.width, room.height, transcriptW, tracksH);
  const transcriptAside = layout.transcript === "side";
  useEffect(() => {
    if (transcriptAside && tab === "transcript") setTab("segment");
  }, [transcriptAside, tab]);

  const resizeTracks = (h: number) => {
    const v = clampTracksHeight(h, window.innerHeight);
    setTracksH(v);
    storeTracksHeight(v);
  };

  // ---- Undo and redo from the keyboard.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      // In a field, Ctrl+Z undoes the typing rather than the edit.
      if (!(e.ctrlKey || e.metaKey) || isTypingTarget(keyTarget(e.target))) return;
      const k = e.key.toLowerCase();
      if (k === "z" && !e.shiftKey) session.undo();
      else if ((k === "z" && e.shiftKey) || k === "y") session.redo();
      else return;
      e.preventDefault();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [session]);

  // ---- Words, captions and censoring derived from the state.
  const { words, segmentOf, maxWordMs, maxSegmentMs } = useMemo(() => {
    const words: TimelineWord[] = [];
    const segmentOf: number[] = [];
    let maxWordMs = 0;
    let maxSegmentMs = 0;
    transcript?.segments.forEach((s, si) => {
      maxSegmentMs = Math.max(maxSegmentMs, s.end_ms - s.start_ms);
      for (const w of s.words) {
        segmentOf.push(si);
        words.push({ index: words.length, start: w.start_ms, end: w.end_ms, text: w.word, censored: false });
        maxWordMs = Math.max(maxWordMs, w.end_ms - w.start_ms);
      }
    });
    words.sort((a, b) => a.start - b.start);
    return { words, segmentOf, maxWordMs, maxSegmentMs };
  }, [transcript]);
  const terms = useMemo(() => censorSet(state.censor.terms), [state.censor.terms]);
  const timelineWords = useMemo(() => {
    if (terms.size === 0 && Object.keys(state.wordEdits).length === 0) return words;
    return words.map((w) => {
      const text = state.wordEdits[String(w.index)] ?? w.text;
      return { ...w, text, censored: terms.has(normaliseCensorWord(text)) };
    });
  }, [words, terms, state.wordEdits]);
  const wordsByIndex = useMemo(() => {
    const out: TimelineWord[] = [];
    for (const w of timelineWords) out[w.index] = w;
    return out;
  }, [timelineWords]);
  const pages = useMemo(
    () => captionPages({ transcript, kept, silences, edits: state.wordEdits, terms, maskCaptions: state.censor.captions }),
    [transcript, kept, silences, state.wordEdits, terms, state.censor.captions],
  );
  const spans = useMemo(() => censorSpans(transcript, kept, terms, state.wordEdits), [transcript, kept, terms, state.wordEdits]);

  // ---- Library look-ups for names and the preview's music.
  const songs = useLoad(() => api.listAssets("song"), []);
  const songUrl = useCallback((id: string) => songs.data?.find((s) => s.id === id)?.path ?? null, [songs.data]);
  // B-roll clips and pictures: listed in their panel, shown by the preview.
  const footage = useLoad(() => api.listAssets("footage"), []);
  const images = useLoad(() => api.listAssets("image"), []);
  const brollUrl = useCallback(
    (id: string) => {
      const path = footage.data?.find((a) => a.id === id)?.path ?? images.data?.find((a) => a.id === id)?.path;
      return path ? mediaUrl(path) : null;
    },
    [footage.data, images.data],
  );

  // ---- Captions, texts and logos dragged (or moved with the keys) on the
  // preview: each move is one undo step.
  const place = useCallback(
    (item: PlacedItem, x: number, y: number, first: boolean) => {
      const at = <T extends { id: string; x: number; y: number }>(list: T[], id: string) => list.map((v) => (v.id === id ? { ...v, x, y } : v));
      const apply = (s: EditorState): EditorState =>
        item.kind === "caption"
          ? s.caption
            ? { ...s, caption: { ...s.caption, x, y } }
            : s
          : item.kind === "text"
            ? { ...s, texts: at(s.texts, item.id) }
            : { ...s, watermarks: at(s.watermarks, item.id) };
      (first ? change : amend)(apply);
    },
    [change, amend],
  );

  // ---- Analysis results for the visible range: who speaks when, who is
  // seen (asked again when an analysis completes). Not asked for views of
  // more than a quarter of an hour: nothing of it could be told apart there.
  const [turns, setTurns] = useState<api.SpeakerTurnAnswer[]>([]);
  const [persons, setPersons] = useState<number[]>([]);
  const [analysed, setAnalysed] = useState(0);
  useEffect(() => {
    if (view.end - view.start > 15 * 60_000) return;
    let live = true;
    const id = setTimeout(async () => {
      try {
        const [tl, faces] = await Promise.all([
          api.getSpeakerTimeline(video.id, view.start, view.end),
          api.getFacesRange(video.id, view.start, view.end),
        ]);
        if (!live) return;
        setTurns(tl);
        setPersons(faces.map((f) => f.person_id).sort((a, b) => a - b));
      } catch {
        // No analysis yet: the camera track stays empty until one runs.
      }
    }, 300);
    return () => {
      live = false;
      clearTimeout(id);
    };
  }, [video.id, view.start, view.end, analysed]);

  // ---- Camera follow. Answers fold into the edit that asked for them.
  const stateRef = useRef(state);
  stateRef.current = state;
  // `from` is the state the edit made (the ref still holds the one before it
  // until the next render); answers land only where the segment still matches.
  const followSegments = useCallback(
    async (only: (s: EditorSegment) => boolean, from?: EditorState) => {
      const base = from ?? stateRef.current;
      const asked = { ...base, segments: base.segments.filter(only) };
      if (asked.segments.length === 0) return;
      const follows = await planPresetSegmentFollows(asked, video.id, sizes, editorApi, (e) => notices.fail("editorWorkspace.followContext", e));
      amend((s) => applySegmentFollows(s, follows));
    },
    [video.id, sizes, amend, notices],
  );

  // Turning face tracking on frames every preset segment at once.
  const tracked = useRef(state.faceTracking);
  useEffect(() => {
    if (state.faceTracking && !tracked.current) followSegments(() => true);
    tracked.current = state.faceTracking;
  }, [state.faceTracking, followSegments]);

  const setLayout = (layout: LayoutName) => {
    if (!selected) return;
    const next = setSegmentLayout(state, selected.id, layout, sizes, jobPlace);
    change(next);
    if (state.faceTracking && layout !== "Custom") followSegments((g) => g.id === selected.id, next);
  };
  const follow = async (windowIndex: number, choice: FollowChoice) => {
    if (!selected) return;
    const target: FollowTarget =
      choice === "speaker"
        ? { kind: "speaker" }
        : choice === "fresh"
          ? { kind: "fresh", taken: takenPersons(selected, windowIndex) }
          : { kind: "person", person_id: Number(choice.slice("person:".length)) };
    try {
      const answer = await api.planFollow(followRequest(video.id, selected, windowIndex, sizes, target));
      change((s) => ({
        ...s,
        segments: s.segments.map((g) => (g.id === selected.id && g.start === selected.start && g.end === selected.end ? applyFollow(g, windowIndex, answer) : g)),
      }));
    } catch (e) {
      notices.fail("editorWorkspace.followContext", e, () => follow(windowIndex, choice));
    }
  };

  // ---- Cuts.
  const snapWindow = opened.snapWindowMs;
  const snap = useCallback((tt: number) => (state.snapCuts ? snapTime(tt, silences, snapWindow) : tt), [state.snapCuts, silences, snapWindow]);
  const setTimes = (id: string, from: number, to: number) => {
    // Kept between the neighbours in source order, never reversed.
    const ordered = [...state.segments].sort((a, b) => a.start - b.start);
    const i = ordered.findIndex((g) => g.id === id);
    const lo = i > 0 ? ordered[i - 1].end : 0;
    const hi = i >= 0 && i < ordered.length - 1 ? ordered[i + 1].start : duration;
    const start = Math.max(lo, Math.min(from, hi));
    const end = Math.min(hi, Math.max(to, lo));
    if (!(end - start >= 100)) {
      notices.info(t("editorWorkspace.tooShort"));
      return;
    }
    const next = { ...state, segments: state.segments.map((g) => (g.id === id ? { ...g, start, end } : g)) };
    change(next);
    if (state.faceTracking) followSegments((g) => g.id === id, next);
  };
  const onCut = (id: string, edge: "start" | "end", tt: number) => {
    const g = state.segments.find((s) => s.id === id);
    if (!g || g[edge] === tt) return;
    setTimes(id, edge === "start" ? tt : g.start, edge === "end" ? tt : g.end);
  };
  const split = () => {
    if (!selected) return;
    const at = playhead;
    const second: EditorSegment = { ...selected, id: newId("s"), start: at, windows: selected.windows.map((w) => ({ ...w })) };
    change((s) => ({
      ...s,
      segments: s.segments.flatMap((g) => (g.id === selected.id ? [{ ...g, end: at }, second] : [g])),
    }));
    setSelectedId(second.id);
  };
  const remove = () => {
    if (!selected || state.segments.length < 2) return;
    change((s) => ({ ...s, segments: s.segments.filter((g) => g.id !== selected.id) }));
    setSelectedId(state.segments.find((g) => g.id !== selected.id)?.id ?? null);
  };
  const add = () => {
    // Five seconds at the playhead, shortened to the gap it falls in.
    const ordered = [...state.segments].sort((a, b) => a.start - b.start);
    if (ordered.some((g) => playhead >= g.start && playhead < g.end)) {
      notices.info(t("editorWorkspace.addInside"));
      return;
    }
    const next = ordered.find((g) => g.start > playhead);
    const end = Math.min(playhead + 5000, next ? next.start : duration);
    if (end - playhead < 200) return;
    const layout = selected?.layout ?? state.segments[0]?.layout ?? "Fill";
    const seg: EditorSegment = {
      id: newId("s"),
      start: playhead,
      end,
      layout,
      windows: isPreset(layout) ? presetWindows(layout, sizes.out, sizes.src) : [customWindow()],
    };
    change((s) => {
      const segments = [...s.segments, seg].sort((a, b) => a.start - b.start);
      return { ...s, segments };
    });
    setSelectedId(seg.id);
  };

  // ---- On-demand face and speaker analysis.
  const [analysis, setAnalysis] = useState<AnalysisProgress | null>(null);
  const analyse = async () => {
    try {
      setAnalysis({ video_id: video.id, stage: "shots", fraction: 0, status: "running", error: null });
      await api.runEditorAnalysis(video.id, analysisSegments(state));
    } catch (e) {
      setAnalysis(null);
      notices.fail("editorWorkspace.analysis.context", e, analyse);
    }
  };
  useEvent<AnalysisProgress>("editor-analysis://progress", (p) => {
    if (p.video_id !== video.id) return;
    setAnalysis(p);
    if (p.status === "completed") {
      followSegments(() => true);
      setAnalysed((n) => n + 1);
    } else if (p.status === "failed" && p.error) {
      notices.fail("editorWorkspace.analysis.context", p.error, analyse);
    }
  });

  // ---- Timeline data for the visible range: waveform and filmstrip.
  const [waveform, setWaveform] = useState<{ start: number; end: number; peaks: number[] } | null>(null);
  const [film, setFilm] = useState<{ interval: number; frames: { t_ms: number; path: string }[] }>({ interval: 1, frames: [] });
  const filmFailed = useRef(false);
  useEffect(() => {
    let live = true;
    const id = setTimeout(async () => {
      const start = Math.floor(view.start);
      const end = Math.ceil(view.end);
      const width = Math.max(16, Math.min(4000, Math.round(view.width)));
      api.getWaveform(video.id, width, start, end).then(
        (w) => live && setWaveform({ start: w.start_ms, end: w.end_ms, peaks: w.peaks }),
        () => live && setWaveform(null),
      );
      if (filmFailed.current || !video.local_path) return;
      // About one picture per 80 px, on steps that repeat (so pictures are reused).
      const steps = [1000, 2000, 5000, 10000, 30000, 60000, 120000, 300000, 600000];
      const interval = steps.find((s) => (s / (end - start)) * view.width >= 80) ?? 600000;
      try {
        const answer = await api.getFilmstrip(video.id, interval, start, end);
        if (!live) return;
        setFilm((f) => {
          const frames = f.interval === answer.interval_ms ? new Map(f.frames.map((x) => [x.t_ms, x])) : new Map();
          for (const x of answer.frames) frames.set(x.t_ms, x);
          return { interval: answer.interval_ms, frames: [...frames.values()].sort((a, b) => a.t_ms - b.t_ms) };
        });
      } catch {
        filmFailed.current = true; // no pictures for this video; the track stays empty
      }
    }, 250);
    return () => {
      live = false;
      clearTimeout(id);
    };
  }, [video.id, video.local_path, view.start, view.end, view.width]);

  // ---- Output-timeline layers placed on the source axis.
  const layers: TimelineLayers = useMemo(() => {
    const place = (id: string, a: number, b: number, label?: string, tone?: string): Span[] =>
      outputToSource(kept, a, b).map((r, i) => ({ id: `${id}:${i}`, start: r.start, end: r.end, label, tone }));
    const byStart = (l: Span[]) => l.sort((x, y) => x.start - y.start);
    const songName = (id: string) => songs.data?.find((s) => s.id === id)?.name ?? t("editorWorkspace.track.music");
    const broll: Span[] = [];
    const keys: { id: string; t: number }[] = [];
    for (const s of state.segments)
      s.windows.forEach((w, i) => {
        if (w.broll) broll.push({ id: `${s.id}:${i}`, start: w.broll.start, end: w.broll.end, label: t("editorWorkspace.track.broll") });
        w.keys.forEach((k, j) => keys.push({ id: `${s.id}:${i}:${j}`, t: k.t_ms }));
      });
    const speakers: Span[] = turns.map((tu, i) => ({
      id: `sp${i}`,
      start: tu.start_ms,
      end: turns[i + 1]?.start_ms ?? view.end,
      label: tu.person_id ? t("editorWorkspace.person", { n: tu.person_id }) : undefined,
      tone: String(tu.person_id % 6),
    })).filter((s) => s.label);
    return {
      music: byStart(state.music.flatMap((m) => place(m.id, m.start, m.end, songName(m.assetId)))),
      texts: byStart(state.texts.flatMap((x) => place(x.id, x.start, x.end, x.content))),
      censor: byStart(spans.flatMap((c, i) => place(`c${i}`, c.tl_start_ms, c.tl_end_ms))),
      effects: byStart(state.colorEffects.flatMap((f) => place(f.id, f.start, f.end, t(`editorWorkspace.effect.${f.effect || "original"}`)))),
      broll: byStart(broll),
      keys,
      speakers,
    };
  }, [kept, state.music, state.texts, state.colorEffects, state.segments, spans, turns, songs.data, view.end, t]);

  const outNow = keptSourceToClip(kept, playhead);
  const fullHdOffered = (video.height ?? 0) > 720 && (video.width ?? 0) > 0;
  const fallback = selected ?? state.segments[0] ?? null;
  // Seeking (and starting to play) makes the transcript follow the playhead again.
  const [followAgain, setFollowAgain] = useState(0);
  const seek = useCallback((tt: number) => {
    setPlaying(false);
    setPlayhead(tt);
    setFollowAgain((n) => n + 1);
  }, []);
  useEffect(() => {
    if (playing) setFollowAgain((n) => n + 1);
  }, [playing]);
  const focusWord = useMemo(() => wordToShow(timelineWords, playhead), [timelineWords, playhead]);

  // ---- Playback from the keyboard: Space plays and pauses, Left and Right
  // step a frame, with Shift a second (see keys.ts for where a key stays
  // the focused element's own).
  const keyState = useRef({ kept, playhead, duration });
  keyState.current = { kept, playhead, duration };
  useEffect(() => {
    // A Space taken for playback is not also a press of the focused button.
    let spaceTaken = false;
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented) return;
      const action = editorKey(e, keyTarget(e.target));
      if (!action) return;
      e.preventDefault();
      if (action.kind === "toggle") {
        spaceTaken = true;
        if (!e.repeat) setPlaying((on) => !on);
        return;
      }
      const now = keyState.current;
      seek(stepPlayhead(now.kept, now.playhead, action.dir * stepMs(action.unit, video.fps), now.duration));
    };
    const onUp = (e: KeyboardEvent) => {
      if (e.key !== " " || !spaceTaken) return;
      spaceTaken = false;
      e.preventDefault();
    };
    window.addEventListener("keydown", onKey);
    window.addEventListener("keyup", onUp);
    return () => {
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("keyup", onUp);
    };
  }, [video.fps, seek]);

  const transcriptPanel = (
    <TranscriptPanel
      transcript={transcript}
      words={wordsByIndex}
      segmentOf={segmentOf}
      maxSegmentMs={maxSegmentMs}
      edits={state.wordEdits}
      from={extent.from}
      to={extent.to}
      kept={state.segments}
      playhead={playhead}
      focus={focusWord}
      followAgain={followAgain}
      onSeek={seek}
      onEdit={(i, text) =>
        change((s) => {
          const wordEdits = { ...s.wordEdits };
          if (text === null) delete wordEdits[String(i)];
          else wordEdits[String(i)] = text;
          return { ...s, wordEdits };
        })
      }
    />
  );

  return (
    <div className="ed" data-testid="editor" ref={root} style={{ height: room.height }}>
      <div className="ed-toolbar" role="toolbar" aria-label={t("editorWorkspace.toolbar")}>
        <button type="button" className="btn btn-small" onClick={session.undo} disabled={!session.canUndo} title="Ctrl+Z" data-testid="undo">
          {t("editorWorkspace.undo")}
        </button>
        <button type="button" className="btn btn-small" onClick={session.redo} disabled={!session.canRedo} title="Ctrl+Shift+Z" data-testid="redo">
          {t("editorWorkspace.redo")}
        </button>
        <span className="ed-sep" />
        <button
          type="button"
          className="btn btn-small"
          onClick={() => setPlaying((on) => !on)}
          title={t("editorWorkspace.keys.playTitle", { key: t("editorWorkspace.keys.space") })}
          aria-keyshortcuts="Space"
          data-testid="play"
        >
          {playing ? t("editorWorkspace.pause") : t("editorWorkspace.play")}
        </button>
        <span className="ed-time" data-testid="playhead">
          {outNow === null ? t("editorWorkspace.outside", { time: formatTime(playhead) }) : `${formatTime(outNow)} / ${formatTime(length)}`}
        </span>
        <span className="ed-sep" />
        {analysis?.status === "running" ? (
          <span className="ed-analysis" data-testid="analysis-progress">
            <Progress value={analysis.fraction} label={t(`editorWorkspace.analysis.stage.${["shots", "faces", "active_speaker"].includes(analysis.stage) ? analysis.stage : "faces"}`)} />
          </span>
        ) : (
          <button type="button" className="btn btn-small" onClick={analyse} data-testid="analyse">
            {analysis?.status === "completed" ? t("editorWorkspace.analysis.again") : t("editorWorkspace.analysis.run")}
          </button>
        )}
        <span className="ed-grow" />
        <Shortcuts />
        <button type="button" className="btn btn-primary btn-small" onClick={() => { setPlaying(false); setExporting(true); }} data-testid="export">
          {t("editor.export.button")}
        </button>
      </div>
      {restoredNote && <p className="muted small ed-note" data-testid="restored-note">{t("editor.fromDraft")}</p>}

      <div className="ed-main" style={{ gridTemplateColumns: transcriptAside ? `minmax(0, 1fr) 6px ${layout.transcriptW}px` : "minmax(0, 1fr)" }}>
        <div className="ed-stage">
          <div className="ed-preview" data-testid="editor-preview">
          <Preview
            videoPath={video.local_path}
            state={state}
            sizes={sizes}
            kept={kept}
            fallback={fallback}
            playhead={playhead}
            playing={playing}
            onTime={setPlayhead}
            onEnded={() => setPlaying(false)}
            pages={pages}
            censorSpans={spans}
            musicUrl={songUrl}
            musicGainDb={session.musicGainDb}
            brollUrl={brollUrl}
            onPlace={place}
          />
          </div>
          <div className="ed-inspector" data-testid="editor-inspector">
            <Tabs<Tab>
              oneRow
              label={t("editorWorkspace.panels")}
              active={tab}
              onChange={setTab}
              tabs={[
                { key: "segment", label: t("editorWorkspace.tab.segment") },
                { key: "broll", label: t("editorWorkspace.tab.broll") },
                { key: "captions", label: t("editorWorkspace.tab.captions") },
                { key: "texts", label: t("editorWorkspace.tab.texts") },
                { key: "censor", label: t("editorWorkspace.tab.censor") },
                { key: "music", label: t("editorWorkspace.tab.music") },
                { key: "look", label: t("editorWorkspace.tab.look") },
                ...(transcriptAside ? [] : [{ key: "transcript" as const, label: t("editorWorkspace.transcript") }]),
              ]}
            />
            <div className="ed-panel" role="tabpanel">
              {tab === "segment" && (
                <SegmentPanel
                  state={state}
                  segment={selected}
                  sizes={sizes}
                  playhead={playhead}
                  duration={duration}
                  persons={persons}
                  onLayout={setLayout}
                  onTimes={(a, b) => selected && setTimes(selected.id, a, b)}
                  onSplit={split}
                  onDelete={remove}
                  onAdd={add}
                  onFollow={follow}
                  change={change}
                  amend={amend}
                />
              )}
              {tab === "broll" && <BrollPanel change={change} segment={selected} playhead={playhead} footage={footage} images={images} />}
              {tab === "captions" && <CaptionPanel state={state} change={change} length={length} jobPlace={jobPlace} />}
              {tab === "texts" && <TextsPanel state={state} change={change} amend={amend} at={outNow ?? 0} length={length} out={sizes.out} />}
              {tab === "censor" && <CensorPanel state={state} change={change} spans={spans.length} />}
              {tab === "music" && <MusicPanel state={state} change={change} length={length} songs={songs.data} gainDb={session.musicGainDb} onSongsChanged={songs.reload} />}
              {tab === "look" && <LookPanel state={state} change={change} length={length} video={video} jobPlace={jobPlace} />}
              {tab === "transcript" && !transcriptAside && <div data-testid="transcript-panel">{transcriptPanel}</div>}
            </div>
          </div>
        </div>
        {transcriptAside && (
          <>
            <Splitter
              orientation="vertical"
              label={t("editorWorkspace.resizeTranscript")}
              value={layout.transcriptW}
              onChange={resizeTranscript}
              invert
            />
            <aside className="ed-transcript" aria-label={t("editorWorkspace.transcript")} data-testid="transcript-panel">
              <h2 className="h3">{t("editorWorkspace.transcript")}</h2>
              {transcriptPanel}
            </aside>
          </>
        )}
      </div>

      <Splitter orientation="horizontal" label={t("editorWorkspace.resizeTracks")} value={layout.tracksH} onChange={resizeTracks} invert />
      <div className="ed-timeline-bar">
        <button type="button" className="btn btn-ghost btn-small" onClick={() => setView((v) => clampView((v.start + v.end) / 2, (v.end - v.start) * 0.5, duration, v.width))} aria-label={t("editorWorkspace.zoomIn")}>
          +
        </button>
        <button type="button" className="btn btn-ghost btn-small" onClick={() => setView((v) => clampView((v.start + v.end) / 2, (v.end - v.start) * 2, duration, v.width))} aria-label={t("editorWorkspace.zoomOut")}>
          −
        </button>
        <button type="button" className="btn btn-ghost btn-small" onClick={() => setView((v) => clampView((extent.from + extent.to) / 2, Math.max(10_000, (extent.to - extent.from) * 1.3), duration, v.width))}>
          {t("editorWorkspace.fitClip")}
        </button>
        <button type="button" className="btn btn-ghost btn-small" onClick={() => setView((v) => clampView(duration / 2, duration, duration, v.width))}>
          {t("editorWorkspace.wholeSource")}
        </button>
        <span className="muted small">{t("editorWorkspace.timelineHint")}</span>
      </div>
      <Timeline
        duration={duration}
        view={view}
        onView={setView}
        playhead={playhead}
        onSeek={seek}
        segments={state.segments}
        selectedId={selectedId}
        onSelect={setSelectedId}
        onCut={onCut}
        snap={snap}
        words={timelineWords}
        maxWordMs={maxWordMs}
        layers={layers}
        waveform={waveform}
        filmstrip={film.frames}
        filmstripInterval={film.interval}
        height={layout.tracksH}
      />
      {exporting && (
        <ExportDialog
          clipId={clipId}
          fullHdOffered={fullHdOffered}
          sourceFolder={video.source_type === "file" && video.source_path ? folderOf(video.source_path) : null}
          buildPlan={() => {
            exportedFrom.current = stateRef.current;
            return buildPlan(stateRef.current, { sizes: frameSizes(stateRef.current.ratio, video), transcript, silences });
          }}
          onExported={() => {
            if (exportedFrom.current) session.exported(exportedFrom.current);
            setRestoredNote(false);
          }}
          onClose={() => setExporting(false)}
        />
      )}
    </div>
  );
}

/** A drag handle between two panels, also moved with the arrow keys. */
function Splitter({ orientation, label, value, onChange, invert }: {
  orientation: "vertical" | "horizontal";
  label: string;
  value: number;
  onChange: (v: number) => void;
  /** dragging towards the start makes the value larger */
  invert?: boolean;
}) {
  const sign = invert ? -1 : 1;
  const down = (e: React.PointerEvent) => {
    e.preventDefault();
    const from = orientation === "vertical" ? e.clientX : e.clientY;
    const base = value;
    const move = (ev: PointerEvent) => onChange(base + sign * ((orientation === "vertical" ? ev.clientX : ev.clientY) - from));
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };
  const key = (e: React.KeyboardEvent) => {
    const less = orientation === "vertical" ? "ArrowRight" : "ArrowDown";
    const more = orientation === "vertical" ? "ArrowLeft" : "ArrowUp";
    const step = e.shiftKey ? 64 : 16;
    if (e.key === more) onChange(value + step);
    else if (e.key === less) onChange(value - step);
    else return;
    e.preventDefault();
  };
  return (
    <div
      role="separator"
      aria-orientation={orientation}
      aria-label={label}
      aria-valuenow={Math.round(value)}
      tabIndex={0}
      className={`splitter splitter-${orientation}`}
      onPointerDown={down}
      onKeyDown={key}
    />
  );
}
