// The clip editor's model: the state it edits, the render-plan records it
// sends to "export_clip" and the command answers it reads. Pure data; the
// modules beside this file hold the logic, the UI lives in ../ui.
//
// Times are milliseconds. Segments hold source times; timeline items (colour
// effects, texts, caption, music, watermarks, voice volume) hold times on the
// output clip, which starts at 0 and runs through the kept segments in order.
// The editor keeps times as plain numbers; they become whole milliseconds
// only when the plan is built.

// ---------------------------------------------------------------------------
// Render plan, in its JSON form (keys exactly as the core reads them).

export type Ease = "none" | "linear" | "ease-in" | "ease-out" | "ease-in-out";
export type BrollMedia = "footage" | "image";

/** A region of a picture: centre as fractions, zoom 1 = largest region of the aspect that fits. */
export interface SrcView {
  cx: number;
  cy: number;
  zoom: number;
  /** width / height of the region; null = the window's own aspect in output pixels */
  aspect: number | null;
}
/** A rectangle of the output frame, as fractions of its width and height. */
export interface NormRect {
  x: number;
  y: number;
  w: number;
  h: number;
}
export interface Dims {
  w: number;
  h: number;
}
/** A camera key: source time, view, and how the view travels to it. */
export interface PlanKey {
  t_ms: number;
  view: SrcView;
  ease: Ease;
}
export interface VolumePoint {
  t_ms: number;
  db: number;
}
export interface PlanBroll {
  asset_id: string;
  media: BrollMedia;
  dims: Dims;
  src_start_ms: number;
  src_end_ms: number;
  view: SrcView;
  keys: PlanKey[] | null;
  muted: boolean;
  volume: VolumePoint[];
}
export interface PlanWindow {
  frame: NormRect;
  facecam: boolean;
  contain: boolean;
  src: SrcView;
  keys: PlanKey[] | null;
  broll: PlanBroll | null;
}
export interface PlanSegment {
  src_start_ms: number;
  src_end_ms: number;
  windows: PlanWindow[];
}
/** Text and caption styles are the core's records; the model passes them through. */
export type TextStyle = Record<string, unknown>;
export type CaptionStyle = Record<string, unknown>;

export interface PlanFx {
  tl_start_ms: number;
  tl_end_ms: number;
  effect: string;
}
export interface PlanText {
  tl_start_ms: number;
  tl_end_ms: number;
  content: string;
  style: TextStyle;
  x: number;
  y: number;
  size: number;
}
export interface PlanWord {
  text: string;
  start_ms: number;
  end_ms: number;
}
export interface PlanPage {
  start_ms: number;
  end_ms: number;
  words: PlanWord[];
}
export interface PlanCaption {
  tl_start_ms: number;
  tl_end_ms: number;
  x: number;
  y: number;
  size: number;
  style: CaptionStyle;
  pages: PlanPage[];
}
export interface CensorSpan {
  tl_start_ms: number;
  tl_end_ms: number;
}
export interface PlanCensor {
  spans: CensorSpan[];
  sfx_asset_id: string | null;
}
export interface PlanMusic {
  asset_id: string;
  tl_start_ms: number;
  tl_end_ms: number;
  song_offset_ms: number;
  volume: VolumePoint[];
}
export interface PlanWatermark {
  path: string;
  tl_start_ms: number;
  tl_end_ms: number;
  x: number;
  y: number;
  size: number;
  opacity: number;
}
export interface RenderPlan {
  ratio: string;
  segments: PlanSegment[];
  color_fx: PlanFx[];
  texts: PlanText[];
  caption: PlanCaption | null;
  censor: PlanCensor | null;
  music: PlanMusic[];
  voice_volume: VolumePoint[];
  watermarks: PlanWatermark[];
}

// ---------------------------------------------------------------------------
// Answers of the commands the editor reads (only the members it uses).

export interface TimeRange {
  start_ms: number;
  end_ms: number;
}
export interface Size {
  w: number;
  h: number;
}
export interface EditDecisions {
  music_asset_id?: string | null;
  color_effect?: string;
  broll?: { asset_id: string; at_ms: number; duration_ms: number }[];
}
/** "get_clip" */
export interface ClipRecord {
  id: string;
  video_id: string;
  job_id: string;
  title: string;
  segments: TimeRange[];
  edit: EditDecisions;
  status: string;
  output_path: string | null;
  quality?: string | null;
}
/** "get_video" (members the editor reads) */
export interface VideoRecord {
  id: string;
  title: string;
  /** "file" for a video imported from a file, whose path `source_path` names */
  source_type?: string;
  source_path?: string;
  local_path: string | null;
  duration_secs: number | null;
  width: number | null;
  height: number | null;
  /** frames a second of the working copy, when known */
  fps?: number | null;
}
/** The job configuration sections the editor reads ("get_job" → pipeline_config). */
export interface JobConfig {
  captions?: { enabled?: boolean; x?: number; y?: number; size?: number; style?: CaptionStyle };
  branding?: { watermark_path?: string | null; x?: number; y?: number; size?: number; opacity?: number };
  layout?: { ratio?: string; mode?: string; quality?: string };
}
/** "get_job" */
export interface JobRecord {
  id: string;
  video_id: string;
  pipeline_config: JobConfig;
}
export interface TranscriptWord {
  word: string;
  start_ms: number;
  end_ms: number;
  probability?: number;
}
export interface TranscriptSegment {
  text: string;
  start_ms: number;
  end_ms: number;
  words: TranscriptWord[];
}
/** "get_transcript" */
export interface Transcript {
  language: string;
  segments: TranscriptSegment[];
}
export interface SilenceSpan {
  start_ms: number;
  end_ms: number;
}
/** "get_peaks": the loudness summary */
export interface PeaksSummary {
  video_id: string;
  duration_ms: number;
  silence_spans: SilenceSpan[];
}
/** "get_clip_draft" */
export interface ClipDraftRecord {
  clip_id: string;
  draft: unknown;
  created_at: string;
  updated_at: string;
}
/** "plan_follow" */
export interface FollowResult {
  person_id: number | null;
  keys: PlanKey[];
}
/** one entry of the "plan_preset_follows" answer */
export interface WindowFollow {
  index: number;
  person_id: number | null;
  keys: PlanKey[];
}
export type FollowTarget = { kind: "speaker" } | { kind: "person"; person_id: number } | { kind: "fresh"; taken: number[] };

// ---------------------------------------------------------------------------
// The editor state.

export type LayoutName = "Fill" | "Fit" | "Split" | "Three" | "Four" | "Facecam" | "ScreenShare" | "Gameplay" | "Custom";
export type PresetName = Exclude<LayoutName, "Custom">;
export type FollowIntent = "speaker" | "subject" | "center";

/** A b-roll picture shown in a window; times are source times. */
export interface EditorBroll {
  assetId: string;
  media: BrollMedia;
  dims: Dims;
  start: number;
  end: number;
  view: SrcView;
  keys: PlanKey[];
  muted: boolean;
  /** times count from the b-roll's start */
  volume: VolumePoint[];
}
/** One window of a segment's frame. */
export interface EditorWindow {
  frame: NormRect;
  intent: FollowIntent;
  facecam: boolean;
  contain: boolean;
  view: SrcView;
  /** camera keys (source times); empty when the view does not move */
  keys: PlanKey[];
  /** the person the keys follow, when the follow planner named one */
  personId: number | null;
  broll: EditorBroll | null;
}
/** A kept stretch of the source (source times) with its layout. */
export interface EditorSegment {
  id: string;
  start: number;
  end: number;
  layout: LayoutName;
  /**
   * The segment's windows. For "Custom" they are the segment's own; for a
   * preset they are the preset's windows for the current sizes carrying the
   * follow keys (see layouts.presetWindows / follow.applyPresetFollows).
   */
  windows: EditorWindow[];
}
export interface ColorEffectItem {
  id: string;
  start: number;
  end: number;
  /** "vivid", "warm", "vintage", "faded", "dramatic", "bw", "noir"; "original" or "" = none */
  effect: string;
}
export interface TextItem {
  id: string;
  start: number;
  end: number;
  content: string;
  style: TextStyle;
  x: number;
  y: number;
  size: number;
}
export interface CaptionSettings {
  start: number;
  end: number;
  x: number;
  y: number;
  size: number;
  style: CaptionStyle;
}
export interface CensorSettings {
  /** the words to censor as the user typed them */
  terms: string[];
  /** mask censored words in the captions */
  captions: boolean;
  /** silence censored words in the sound */
  audio: boolean;
  /** sound-effect asset played over each silenced span; null = none */
  sfxAssetId: string | null;
}
export interface MusicItem {
  id: string;
  assetId: string;
  start: number;
  end: number;
  /** envelope; times count from the item's start */
  volume: VolumePoint[];
}
export interface WatermarkItem {
  id: string;
  path: string;
  start: number;
  end: number;
  /** centre, fractions of the frame */
  x: number;
  y: number;
  /** percent of the frame's width, 4 to 40 */
  size: number;
  /** percent, 0 to 100 */
  opacity: number;
}
export interface EditorState {
  segments: EditorSegment[];
  colorEffects: ColorEffectItem[];
  /** corrected word texts keyed by the word's index over all transcript words, in decimal */
  wordEdits: Record<string, string>;
  /** output aspect "W:H", or "none" */
  ratio: string;
  faceTracking: boolean;
  snapCuts: boolean;
  texts: TextItem[];
  caption: CaptionSettings | null;
  censor: CensorSettings;
  music: MusicItem[];
  /** clip-timeline envelope of the clip's own sound */
  voiceVolume: VolumePoint[];
  watermarks: WatermarkItem[];
}

/** Sizes the geometry depends on. */
export interface FrameSizes {
  /** output frame size in pixels (layouts.outputSize) */
  out: Size;
  /** source video size in pixels */
  src: Size;
}

/** Timers, injectable for tests. */
export interface Timers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}
export const realTimers: Timers = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (h) => globalThis.clearTimeout(h as ReturnType<typeof globalThis.setTimeout>),
};

/** The commands the editor model calls; page/src/api.ts provides them (see commands.ts), tests pass fakes. */
export interface EditorApi {
  getClip(clipId: string): Promise<ClipRecord>;
  getVideo(videoId: string): Promise<VideoRecord>;
  getJob(jobId: string): Promise<JobRecord | null>;
  getTranscript(videoId: string): Promise<Transcript | null>;
  getPeaks(videoId: string): Promise<PeaksSummary | null>;
  getClipPlan(clipId: string): Promise<RenderPlan | null>;
  getClipDraft(clipId: string): Promise<ClipDraftRecord | null>;
  getCutSnapWindowMs(): Promise<number>;
  listAssets(kind: "image" | "song" | "footage" | "sfx"): Promise<{ id: string }[]>;
  listWatermarks(): Promise<string[]>;
  saveClipDraft(clipId: string, draft: unknown): Promise<unknown>;
  deleteClipDraft(clipId: string): Promise<unknown>;
  planPresetFollows(args: PresetFollowRequest): Promise<WindowFollow[]>;
  planFollow(args: FollowRequest): Promise<FollowResult>;
  getMusicGain(videoId: string, assetId: string, ranges: TimeRange[]): Promise<number | null>;
}

/** "plan_preset_follows" arguments */
export interface PresetFollowRequest {
  videoId: string;
  range: TimeRange;
  frames: NormRect[];
  intents: FollowIntent[];
  out: [number, number];
  dims: [number, number];
}
/** "plan_follow" arguments */
export interface FollowRequest {
  videoId: string;
  range: TimeRange;
  aspectPx: number;
  dims: [number, number];
  target: FollowTarget;
}
