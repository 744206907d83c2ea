// One thin wrapper per core command: the command's name and its arguments
// with camelCase keys. Views call these, never invoke() directly.
import { invoke } from "./transport";

export interface Shown {
  message: string;
  support: boolean;
}

export interface Video {
  id: string;
  title: string;
  source_type: string;
  source_path: string;
  local_path: string | null;
  duration_secs: number | null;
  width: number | null;
  height: number | null;
  file_size_bytes: number | null;
  thumbnail_path: string | null;
  created_at: string;
  media_kind: string;
}
export interface VideoSummary {
  video: Video;
  clip_count: number;
  status: string | null;
}
export interface Job {
  id: string;
  video_id: string;
  kind: string;
  pipeline_config: Record<string, unknown>;
  status: string;
  current_stage: string | null;
  progress: number;
  error_message: Shown | null; // the failure as shown in the interface language
  started_at: string | null;
  completed_at: string | null;
  created_at: string;
}
export interface Clip {
  id: string;
  job_id: string;
  title: string;
  description: string;
  hook: string | null;
  score: number;
  segments: { start_ms: number; end_ms: number }[];
  status: string;
  output_path: string | null;
}
export interface VideoDetails {
  video: Video;
  jobs: { job: Job; clips: Clip[] }[];
}
export interface StageTiming {
  stage: string;
  label: string;
  status: string;
  duration_ms: number | null;
}
export interface TranscriptInfo {
  language: string;
  duration_ms: number;
  segment_count: number;
  word_count: number;
  speaker_count: number;
  preview: string;
  edited_at: string | null;
}
export interface TranscriptSummary {
  video: Video;
  origin: string;
  status: string | null;
  job_id: string | null;
  transcript: TranscriptInfo | null;
}
export interface Word {
  word: string;
  start_ms: number;
  end_ms: number;
  probability: number;
}
export interface Segment {
  text: string;
  start_ms: number;
  end_ms: number;
  words: Word[];
}
export interface TranscriptEdits {
  speaker_names: Record<string, string>;
  segment_speakers: Record<string, number>;
  word_edits: Record<string, string>;
}
export interface TranscriptDetails {
  video: Video;
  origin: string;
  offset_ms: number;
  media_path: string;
  transcript: { language: string; segments: Segment[] };
  speakers: (number | null)[];
  diarized: boolean;
  edits: TranscriptEdits;
  edited_at: string | null;
}
export type AssetKind = "image" | "song" | "footage" | "sfx";
export interface Asset {
  id: string;
  kind: string;
  name: string;
  description: string;
  tags: string[];
  path: string;
  is_builtin: boolean;
  source_url: string | null;
  duration_ms: number | null;
  muted: boolean;
}
export interface FontInfo {
  family: string;
  path: string;
  is_builtin: boolean;
}
export interface LlmModelInfo {
  id: string;
  provider: string;
  label: string;
  blurb: string;
  needs_network: boolean;
  needs_key: boolean;
  is_default: boolean;
}
export interface KeyStatus {
  present: boolean;
  hint: string | null;
}
/** A file of the asset manifest that is not in place. */
export interface MissingAsset {
  /** its place below the assets folder ("models/w600k_mbf.onnx") */
  file: string;
  /** the full path it goes to */
  path: string;
  /** the application cannot work on videos without it (a model); fonts and library media are not */
  needed: boolean;
  /** a file the user put there that the next check takes */
  placed: boolean;
}
export interface AssetsStatus {
  ready: boolean;
  total_bytes: number;
  present_bytes: number;
  pending_count: number;
  total_count: number;
  missing: MissingAsset[];
  /** the assets folder of the data folder */
  root: string;
  /** where a download takes files from: nowhere (this build names no asset host), a local folder, or a host */
  source: "none" | "folder" | "host";
}
export interface CalibrationStatus {
  needed: boolean;
  measured_at: string | null;
  error: string | null;
}
export interface Ticket {
  id: string;
  kind: string;
  subject: string;
  status: string;
  created_at: string;
  last_message_at: string;
  unread: boolean;
}
export interface TicketMessage {
  id: string;
  author_kind: string;
  author_label: string;
  body: string;
  created_at: string;
  attachments: { id: string; content_type: string; url: string }[];
}
export interface TicketThread {
  ticket: Ticket;
  messages: TicketMessage[];
}
export interface UpdateInfo {
  version: string;
  current_version: string;
  notes: string;
  critical: boolean;
}

export type MediaSource =
  | ({ type: "file" } & Record<string, unknown>)
  | ({ type: "url" } & Record<string, unknown>);

const call = invoke;

// Shell and settings
export const getUiLocale = () => call<string>("get_ui_locale");
export const setUiLocale = (locale: string) => call<null>("set_ui_locale", { locale });
export const assetsStatus = () => call<AssetsStatus>("assets_status");
export const downloadAssets = () => call<null>("download_assets");
export const calibrationStatus = () => call<CalibrationStatus>("calibration_status");
export const runCalibration = (force: boolean) => call<null>("run_calibration", { force });
export const defaultLlmModel = () => call<{ chosen: boolean; model: Record<string, unknown> }>("default_llm_model");
export const setDefaultLlmModel = (model: Record<string, unknown>) => call<unknown>("set_default_llm_model", { model });
export const listLlmModels = () => call<LlmModelInfo[]>("list_llm_models");
export const openaiKeyStatus = () => call<KeyStatus>("openai_key_status");
export const setOpenaiApiKey = (key: string) => call<KeyStatus>("set_openai_api_key", { key });
export const clearOpenaiApiKey = () => call<KeyStatus>("clear_openai_api_key");
export const testOpenaiApiKey = () => call<null>("test_openai_api_key");
export const storageUsage = () => call<Record<string, number | string>>("storage_usage");
export const aboutInfo = () => call<{ version: string; platform: string; debug_build: boolean }>("about_info");
export const checkOnline = () => call<boolean>("check_online");
export const checkForUpdate = () => call<UpdateInfo | null>("check_for_update");
export const installUpdate = () => call<null>("install_update");
export const noteUpdate = (note: string) => call<null>("note_update", { note });
export const getRunningJob = () => call<Job | null>("get_running_job");
export const openUrl = (url: string) => call<null>("open_url", { url });
export const pickPath = (mode: "open" | "save" | "folder", title: string) =>
  call<string | null>("pick_path", { mode, title });
/** What stands at a typed path: a folder (a link to one counts), a regular file, nothing, or something else. */
export type PathKind = "folder" | "file" | "missing" | "other";
export const pathKind = (path: string) => call<PathKind>("path_kind", { path });

// Videos and jobs
export const listVideos = (offset: number, limit: number) => call<VideoSummary[]>("list_videos", { offset, limit });
export const countVideos = () => call<number>("count_videos");
export const getVideoDetails = (videoId: string) => call<VideoDetails>("get_video_details", { videoId });
export const deleteVideo = (videoId: string) => call<null>("delete_video", { videoId });
export const getStageTimings = (jobId: string) => call<StageTiming[]>("get_stage_timings", { jobId });
export const deleteJob = (jobId: string) => call<null>("delete_job", { jobId });
export const discardJob = (jobId: string) => call<unknown>("discard_job", { jobId });
export const startPipeline = (jobId: string) => call<null>("start_pipeline", { jobId });
export const cancelPipeline = (jobId: string) => call<null>("cancel_pipeline", { jobId });
export const getActiveJob = (scope?: string) => call<Job | null>("get_active_job", scope ? { scope } : {});
export const downloadClip = (clipId: string, destPath: string) => call<string>("download_clip", { clipId, destPath });
export const downloadClips = (clipIds: string[], destDir: string) =>
  call<{ saved: string[]; skipped: number }>("download_clips", { clipIds, destDir });

// Transcripts
const searchText = (q: string) => (q.trim() === "" ? null : q.trim());
export const listTranscripts = (offset: number, limit: number, query: string) =>
  call<TranscriptSummary[]>("list_transcripts", { offset, limit, query: searchText(query) });
export const countTranscripts = (query: string) => call<number>("count_transcripts", { query: searchText(query) });
export const probeMedia = (path: string) => call<Record<string, unknown>>("probe_media", { path });
export const probeUrl = (url: string) => call<Record<string, unknown>>("probe_url", { url });
export const createTranscription = (source: MediaSource) =>
  call<Job>("create_transcription", { input: { source } });
export const deleteTranscription = (videoId: string) => call<null>("delete_transcription", { videoId });
export const getTranscriptDetails = (videoId: string) => call<TranscriptDetails>("get_transcript_details", { videoId });
export const updateTranscriptEdits = (videoId: string, edits: TranscriptEdits) =>
  call<string>("update_transcript_edits", { videoId, edits });
export const renderTranscript = (videoId: string, format: string, options: Record<string, unknown>, maxChars?: number) =>
  call<string>("render_transcript", { videoId, format, options, ...(maxChars ? { maxChars } : {}) });
export const saveTranscript = (videoId: string, format: string, options: Record<string, unknown>, destPath: string) =>
  call<string>("save_transcript", { videoId, format, options, destPath });

// Library
export const listAssetsPage = (kind: AssetKind, offset: number, limit: number, query: string, tags: string[]) =>
  call<Asset[]>("list_assets_page", { kind, offset, limit, query: query.trim(), tags });
export const assetTags = (kind: AssetKind) => call<string[]>("asset_tags", { kind });
export const importAssetFromSource = (
  kind: AssetKind,
  source: Record<string, unknown>,
  trim: { start: number; end: number } | null,
  muted: boolean,
  requestId: string,
) =>
  // The kept part travels as the pair [start, end] in seconds.
  call<Asset>("import_asset_from_source", { kind, source, trim: trim ? [trim.start, trim.end] : null, muted, requestId });
export const updateAsset = (id: string, name: string, description: string, tags: string[]) =>
  call<Asset>("update_asset", { id, name, description, tags });
export const deleteAsset = (id: string) => call<null>("delete_asset", { id });
export const listFonts = () => call<FontInfo[]>("list_fonts");
export const saveFont = (path: string) => call<FontInfo>("save_font", { path });
export const deleteFont = (family: string) => call<null>("delete_font", { family });
export const listWatermarks = () => call<string[]>("list_watermarks");
export const saveWatermark = (path: string) => call<string>("save_watermark", { path });
export const deleteWatermark = (path: string) => call<null>("delete_watermark", { path });
export const saveStylePreset = (name: string, kind: string, style: unknown) =>
  call<unknown>("save_style_preset", { input: { name, kind, style } });

// Help and support
export const listSupportTickets = () => call<Ticket[]>("list_support_tickets");
export const supportThread = (ticketId: string) => call<TicketThread>("support_thread", { ticketId });
export const createSupportTicket = (
  kind: string,
  subject: string,
  body: string,
  includeDiagnostics: boolean,
  images: string[],
) => call<TicketThread>("create_support_ticket", { kind, subject, body, includeDiagnostics, images });
export const postSupportMessage = (ticketId: string, body: string, images: string[]) =>
  call<TicketThread>("post_support_message", { ticketId, body, images });
export const markSupportRead = (ticketId: string) => call<null>("mark_support_read", { ticketId });
export const supportUnreadCount = () => call<number>("support_unread_count");
export const supportDiagnostics = () => call<Record<string, unknown>>("support_diagnostics");

// Clip editor (types in editor/model/types.ts)
import type * as EM from "./editor/model/types";
export const getClip = (clipId: string) => call<EM.ClipRecord>("get_clip", { clipId });
export const getVideo = (videoId: string) => call<EM.VideoRecord>("get_video", { videoId });
export const getJob = (jobId: string) => call<EM.JobRecord | null>("get_job", { jobId });
export const getTranscript = (videoId: string) => call<EM.Transcript | null>("get_transcript", { videoId });
export const getPeaks = (videoId: string) => call<EM.PeaksSummary | null>("get_peaks", { videoId });
export const getClipPlan = (clipId: string) => call<EM.RenderPlan | null>("get_clip_plan", { clipId });
export const getClipDraft = (clipId: string) => call<EM.ClipDraftRecord | null>("get_clip_draft", { clipId });
export const saveClipDraft = (clipId: string, draft: unknown) => call<unknown>("save_clip_draft", { clipId, draft });
export const deleteClipDraft = (clipId: string) => call<unknown>("delete_clip_draft", { clipId });
export const getCutSnapWindowMs = () => call<number>("get_cut_snap_window_ms");
export const listAssets = (kind: AssetKind) => call<Asset[]>("list_assets", { kind });
export const planPresetFollows = (args: EM.PresetFollowRequest) =>
  call<EM.WindowFollow[]>("plan_preset_follows", { ...args });
export const planFollow = (args: EM.FollowRequest) => call<EM.FollowResult>("plan_follow", { ...args });
export const getMusicGain = (videoId: string, assetId: string, ranges: EM.TimeRange[]) =>
  call<number | null>("get_music_gain", { videoId, assetId, ranges });
export const runEditorAnalysis = (videoId: string, segments: EM.TimeRange[]) =>
  call<unknown>("run_editor_analysis", { videoId, segments });
export const exportClip = (clipId: string, outputPath: string, plan: EM.RenderPlan, quality: string) =>
  call<unknown>("export_clip", { clipId, outputPath, plan, quality });
export const cancelExport = (clipId: string) => call<null>("cancel_export", { clipId });

// Clip editor workspace: the timeline's and panels' commands
export interface WaveformAnswer {
  width: number;
  start_ms: number;
  end_ms: number;
  peaks: number[];
}
export interface FilmstripAnswer {
  interval_ms: number;
  height: number;
  frames: { t_ms: number; path: string }[];
}
export interface PersonPathAnswer {
  person_id: number;
  is_primary: boolean;
  points: { ts_ms: number; bbox: { x: number; y: number; w: number; h: number } }[];
  cuts: number[];
  camera_cuts: number[];
}
export interface SpeakerTurnAnswer {
  start_ms: number;
  person_id: number;
}
// Ranges go out in whole milliseconds, widened outwards.
export const getWaveform = (videoId: string, width: number, startMs: number, endMs: number) =>
  call<WaveformAnswer>("get_waveform", { videoId, width: Math.round(width), startMs: Math.floor(startMs), endMs: Math.ceil(endMs) });
export const getFilmstrip = (videoId: string, intervalMs: number, startMs: number, endMs: number) =>
  call<FilmstripAnswer>("get_filmstrip", { videoId, intervalMs: Math.round(intervalMs), startMs: Math.floor(startMs), endMs: Math.ceil(endMs) });
export const getFacesRange = (videoId: string, startMs: number, endMs: number) =>
  call<PersonPathAnswer[]>("get_faces_range", { videoId, startMs: Math.floor(startMs), endMs: Math.ceil(endMs) });
export const getSpeakerTimeline = (videoId: string, startMs: number, endMs: number) =>
  call<SpeakerTurnAnswer[]>("get_speaker_timeline", { videoId, startMs: Math.floor(startMs), endMs: Math.ceil(endMs) });
export const listCensorWords = () => call<string[]>("list_censor_words");
export const rememberCensorWords = (words: string[]) => call<null>("remember_censor_words", { words });
export const forgetCensorWord = (word: string) => call<null>("forget_censor_word", { word });

// Get Clips: probing, clip jobs and their stages, saved configurations,
// prompts and styles, library lists for the pools.
export interface VideoMeta {
  path: string;
  file_name: string;
  duration_secs: number;
  width: number;
  height: number;
  fps: number;
  file_size_bytes: number;
  format_name: string;
}
export interface UrlVideoMeta {
  url: string;
  title: string;
  duration_secs: number;
  width: number;
  height: number;
  fps: number;
  thumbnail_url: string;
  extractor: string;
}
export interface PipelineStage {
  id: string;
  label: string;
}
export interface ConfigPreset {
  id: string;
  name: string;
  config: Record<string, unknown>;
  created_at: string;
  updated_at: string;
}
export type PromptKind = "detect" | "edit";
export interface PromptPreset {
  id: string;
  kind: PromptKind;
  name: string;
  prompt_text: string;
  is_builtin: boolean;
}
export interface StylePreset {
  id: string;
  name: string;
  kind: string;
  style: unknown;
}
export const probeVideo = (path: string) => call<VideoMeta>("probe_video", { path });
export const probeVideoUrl = (url: string) => call<UrlVideoMeta>("probe_url", { url });
export const createJob = (source: Record<string, unknown>, pipelineConfig: Record<string, unknown>) =>
  call<Job>("create_job", { input: { source, pipeline_config: pipelineConfig } });
export const createRerunJob = (videoId: string, pipelineConfig: Record<string, unknown>) =>
  call<Job>("create_rerun_job", { videoId, pipelineConfig });
export const getPipelineStages = (jobId: string) => call<PipelineStage[]>("get_pipeline_stages", { jobId });
export const listConfigPresets = () => call<ConfigPreset[]>("list_config_presets");
export const saveConfigPreset = (name: string, config: Record<string, unknown>) =>
  call<ConfigPreset>("save_config_preset", { input: { name, config } });
export const deleteConfigPreset = (id: string) => call<null>("delete_config_preset", { id });
export const listPromptPresets = (kind: PromptKind) => call<PromptPreset[]>("list_prompt_presets", { kind });
export const createPromptPreset = (kind: PromptKind, promptText: string) =>
  call<PromptPreset>("create_prompt_preset", { kind, promptText });
export const deletePromptPreset = (id: string) => call<null>("delete_prompt_preset", { id });
export const defaultPrompt = (kind: PromptKind) => call<string>("default_prompt", { kind });
export const listStylePresets = (kind: string) => call<StylePreset[]>("list_style_presets", { kind });
export const deleteStylePreset = (id: string) => call<null>("delete_style_preset", { id });
export type LlmModelWithCost = LlmModelInfo & { est_cost_per_hour_usd?: number | null };
