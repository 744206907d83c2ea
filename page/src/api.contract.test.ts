// @vitest-environment node
// Every command the page calls, as its request builders send it: each
// wrapper of api.ts is called with representative inputs (built by the same
// helpers the views use) through a recording back end, and the arguments are
// kept in the committed fixture tests/fixtures/page_calls.json. The core's
// test runs every recorded call through the command's own argument reading,
// so a shape the core cannot read fails there. This test fails when a wrapper
// is left out or the calls and the fixture part; VORLANE_UPDATE_FIXTURES=1
// rewrites the fixture.
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { beforeAll, describe, expect, it, vi } from "vitest";
import * as api from "./api";
import { useBackend } from "./transport";
import { defaultForm, toPipelineConfig, toPresetConfig } from "./getclips/form";
import { fileSourceOf, urlSourceOf } from "./getclips/SourceStep";
import { fileSource, urlSource } from "./views/Transcripts";
import {
  analysisSegments,
  buildPlan,
  draftOf,
  followRequest,
  frameSizes,
  keptRanges,
  presetFollowRequest,
  seedEditor,
  takenPersons,
} from "./editor/model";
import { CLIP_ID, JOB_ID, VIDEO_ID, clip, job, transcript, video } from "./editor/model/testing";
import type { EditorState } from "./editor/model";

const FIXTURE = new URL("../../tests/fixtures/page_calls.json", import.meta.url);

const ASSET_ID = "4d2c8a61-0b3e-4f7a-9c5d-2e1f0a9b8c7d";
const TICKET_ID = "tk_4821";
const REQUEST_ID = "imp-1";

interface Call {
  name: string;
  command: string;
  args: Record<string, unknown>;
}

function editorState(): EditorState {
  return seedEditor({
    clip: clip({ edit: { music_asset_id: ASSET_ID, color_effect: "warm", broll: [] } }),
    video: video(),
    job: job("face"),
    plan: null,
    transcript,
    silences: [{ start_ms: 20_100, end_ms: 20_300 }],
    snapWindowMs: 300,
    assetIds: new Set([ASSET_ID]),
    logos: new Set(),
  });
}

const videoMeta: api.VideoMeta = {
  path: "/home/ana/talk.mp4",
  file_name: "talk.mp4",
  duration_secs: 3600.5,
  width: 1920,
  height: 1080,
  fps: 29.97,
  file_size_bytes: 812_000_000,
  format_name: "mov,mp4,m4a,3gp,3g2,mj2",
};
const urlMeta: api.UrlVideoMeta = {
  url: "https://video.example/watch?v=1",
  title: "A talk",
  duration_secs: 1800,
  width: 1280,
  height: 720,
  fps: 30,
  thumbnail_url: "https://video.example/t.jpg",
  extractor: "generic",
};
const mediaMeta = { ...videoMeta, has_video: true };

// One entry per call: the wrapper's name and a thunk that calls it.
function calls(): [string, () => Promise<unknown>][] {
  const state = editorState();
  const sizes = frameSizes(state.ratio, video());
  const seg = state.segments[0];
  const form = { ...defaultForm(), source: fileSourceOf(videoMeta) };
  const urlForm = { ...defaultForm(), source: urlSourceOf(urlMeta.url, urlMeta), range: [60, 900] as [number, number] };
  const plan = buildPlan(state, { sizes, transcript, silences: [{ start_ms: 20_100, end_ms: 20_300 }] });
  const edits: api.TranscriptEdits = { speaker_names: { "1": "Ana" }, segment_speakers: { "0": 2 }, word_edits: { "3": "fine" } };
  const options = { speakers: true, timestamps: false, align_to_source: false };
  return [
    ["getUiLocale", () => api.getUiLocale()],
    ["setUiLocale", () => api.setUiLocale("de")],
    ["assetsStatus", () => api.assetsStatus()],
    ["downloadAssets", () => api.downloadAssets()],
    ["calibrationStatus", () => api.calibrationStatus()],
    ["runCalibration", () => api.runCalibration(true)],
    ["defaultLlmModel", () => api.defaultLlmModel()],
    ["setDefaultLlmModel", () => api.setDefaultLlmModel({ provider: "local", model: "qwen3.5-9b" })],
    ["listLlmModels", () => api.listLlmModels()],
    ["openaiKeyStatus", () => api.openaiKeyStatus()],
    ["setOpenaiApiKey", () => api.setOpenaiApiKey("sk-test-0000")],
    ["clearOpenaiApiKey", () => api.clearOpenaiApiKey()],
    ["testOpenaiApiKey", () => api.testOpenaiApiKey()],
    ["storageUsage", () => api.storageUsage()],
    ["aboutInfo", () => api.aboutInfo()],
    ["checkOnline", () => api.checkOnline()],
    ["checkForUpdate", () => api.checkForUpdate()],
    ["installUpdate", () => api.installUpdate()],
    ["noteUpdate", () => api.noteUpdate("seen")],
    ["getRunningJob", () => api.getRunningJob()],
    ["openUrl", () => api.openUrl("https://example.org/help")],
    ["pickPath", () => api.pickPath("save", "Save the clip")],
    ["pathKind", () => api.pathKind("/home/ana/Videos")],

    ["listVideos", () => api.listVideos(0, 24)],
    ["countVideos", () => api.countVideos()],
    ["getVideoDetails", () => api.getVideoDetails(VIDEO_ID)],
    ["deleteVideo", () => api.deleteVideo(VIDEO_ID)],
    ["getStageTimings", () => api.getStageTimings(JOB_ID)],
    ["deleteJob", () => api.deleteJob(JOB_ID)],
    ["discardJob", () => api.discardJob(JOB_ID)],
    ["startPipeline", () => api.startPipeline(JOB_ID)],
    ["cancelPipeline", () => api.cancelPipeline(JOB_ID)],
    ["getActiveJob", () => api.getActiveJob("clips")],
    ["getActiveJob", () => api.getActiveJob("transcribe")],
    ["downloadClip", () => api.downloadClip(CLIP_ID, "/home/ana/clip.mp4")],
    ["downloadClips", () => api.downloadClips([CLIP_ID], "/home/ana/clips")],

    ["listTranscripts", () => api.listTranscripts(0, 20, "")],
    ["listTranscripts", () => api.listTranscripts(20, 20, " budget ")],
    ["countTranscripts", () => api.countTranscripts("budget")],
    ["probeMedia", () => api.probeMedia("/home/ana/talk.mp4")],
    ["probeUrl", () => api.probeUrl(urlMeta.url)],
    ["createTranscription", () => api.createTranscription(fileSource(mediaMeta))],
    ["createTranscription", () => api.createTranscription(urlSource(urlMeta.url, { ...urlMeta }))],
    ["deleteTranscription", () => api.deleteTranscription(VIDEO_ID)],
    ["getTranscriptDetails", () => api.getTranscriptDetails(VIDEO_ID)],
    ["updateTranscriptEdits", () => api.updateTranscriptEdits(VIDEO_ID, edits)],
    ["renderTranscript", () => api.renderTranscript(VIDEO_ID, "srt", options, 4000)],
    ["saveTranscript", () => api.saveTranscript(VIDEO_ID, "vtt", { ...options, timestamps: true }, "/home/ana/talk.vtt")],

    ["listAssetsPage", () => api.listAssetsPage("song", 0, 30, " calm ", ["lofi"])],
    ["assetTags", () => api.assetTags("footage")],
    // As the Library's import sends them: a file or a probed link, a kept part or all of it.
    ["importAssetFromSource", () => api.importAssetFromSource("song", { type: "file", path: "/home/ana/song.mp3" }, { start: 5, end: 35.5 }, false, REQUEST_ID)],
    [
      "importAssetFromSource",
      () =>
        api.importAssetFromSource("footage", { type: "url", url: urlMeta.url, title: urlMeta.title, duration_secs: urlMeta.duration_secs }, { start: 0, end: 30 }, true, REQUEST_ID),
    ],
    ["importAssetFromSource", () => api.importAssetFromSource("image", { type: "file", path: "/home/ana/logo.png" }, null, false, REQUEST_ID)],
    ["updateAsset", () => api.updateAsset(ASSET_ID, "Calm", "Soft piano", ["piano", "calm"])],
    ["deleteAsset", () => api.deleteAsset(ASSET_ID)],
    ["listFonts", () => api.listFonts()],
    ["saveFont", () => api.saveFont("/home/ana/Font.ttf")],
    ["deleteFont", () => api.deleteFont("My Font")],
    ["listWatermarks", () => api.listWatermarks()],
    ["saveWatermark", () => api.saveWatermark("/home/ana/logo.png")],
    ["deleteWatermark", () => api.deleteWatermark("/data/logos/logo.png")],
    ["saveStylePreset", () => api.saveStylePreset("Bold", "caption", form.captions.style)],
    ["saveStylePreset", () => api.saveStylePreset("Title", "text", { font: "Anton", weight: 700, color: "#ffffff" })],

    ["listSupportTickets", () => api.listSupportTickets()],
    ["supportThread", () => api.supportThread(TICKET_ID)],
    ["createSupportTicket", () => api.createSupportTicket("bug", "Export fails", "It stops at 40%.", true, ["/home/ana/shot.png"])],
    ["postSupportMessage", () => api.postSupportMessage(TICKET_ID, "Still happens", [])],
    ["markSupportRead", () => api.markSupportRead(TICKET_ID)],
    ["supportUnreadCount", () => api.supportUnreadCount()],
    ["supportDiagnostics", () => api.supportDiagnostics()],

    ["getClip", () => api.getClip(CLIP_ID)],
    ["getVideo", () => api.getVideo(VIDEO_ID)],
    ["getJob", () => api.getJob(JOB_ID)],
    ["getTranscript", () => api.getTranscript(VIDEO_ID)],
    ["getPeaks", () => api.getPeaks(VIDEO_ID)],
    ["getClipPlan", () => api.getClipPlan(CLIP_ID)],
    ["getClipDraft", () => api.getClipDraft(CLIP_ID)],
    ["saveClipDraft", () => api.saveClipDraft(CLIP_ID, draftOf(state))],
    ["deleteClipDraft", () => api.deleteClipDraft(CLIP_ID)],
    ["getCutSnapWindowMs", () => api.getCutSnapWindowMs()],
    ["listAssets", () => api.listAssets("song")],
    ["planPresetFollows", () => api.planPresetFollows(presetFollowRequest(VIDEO_ID, seg, sizes)!)],
    ["planFollow", () => api.planFollow(followRequest(VIDEO_ID, seg, 0, sizes, { kind: "speaker" }))],
    ["planFollow", () => api.planFollow(followRequest(VIDEO_ID, seg, 0, sizes, { kind: "person", person_id: 2 }))],
    ["planFollow", () => api.planFollow(followRequest(VIDEO_ID, seg, 0, sizes, { kind: "fresh", taken: takenPersons(seg, 0) }))],
    ["getMusicGain", () => api.getMusicGain(VIDEO_ID, ASSET_ID, keptRanges(state.segments))],
    ["runEditorAnalysis", () => api.runEditorAnalysis(VIDEO_ID, analysisSegments(state))],
    ["exportClip", () => api.exportClip(CLIP_ID, "/home/ana/clip.mp4", plan, "full_hd")],
    ["cancelExport", () => api.cancelExport(CLIP_ID)],
    ["getWaveform", () => api.getWaveform(VIDEO_ID, 1200, 9_500.5, 41_000.25)],
    ["getFilmstrip", () => api.getFilmstrip(VIDEO_ID, 2000, 0, 60_000)],
    ["getFacesRange", () => api.getFacesRange(VIDEO_ID, 9_500.5, 41_000.25)],
    ["getSpeakerTimeline", () => api.getSpeakerTimeline(VIDEO_ID, 9_500.5, 41_000.25)],
    ["listCensorWords", () => api.listCensorWords()],
    ["rememberCensorWords", () => api.rememberCensorWords(["darn", "heck"])],
    ["forgetCensorWord", () => api.forgetCensorWord("darn")],

    ["probeVideo", () => api.probeVideo("/home/ana/talk.mp4")],
    ["probeVideoUrl", () => api.probeVideoUrl(urlMeta.url)],
    ["createJob", () => api.createJob(form.source as Record<string, unknown>, toPipelineConfig(form))],
    ["createJob", () => api.createJob(urlForm.source as Record<string, unknown>, toPipelineConfig(urlForm))],
    ["createRerunJob", () => api.createRerunJob(VIDEO_ID, toPipelineConfig({ ...form, range: [0, 3600] }))],
    ["getPipelineStages", () => api.getPipelineStages(JOB_ID)],
    ["listConfigPresets", () => api.listConfigPresets()],
    ["saveConfigPreset", () => api.saveConfigPreset("Podcasts", toPresetConfig(form))],
    ["deleteConfigPreset", () => api.deleteConfigPreset("preset-1")],
    ["listPromptPresets", () => api.listPromptPresets("detect")],
    ["createPromptPreset", () => api.createPromptPreset("edit", "Keep it short.")],
    ["deletePromptPreset", () => api.deletePromptPreset("prompt-1")],
    ["defaultPrompt", () => api.defaultPrompt("detect")],
    ["listStylePresets", () => api.listStylePresets("caption")],
    ["deleteStylePreset", () => api.deleteStylePreset("style-1")],
  ];
}

async function record(): Promise<{ calls: Call[]; wrappers: Set<string> }> {
  // Editor item ids carry the time: a fixed clock keeps the fixture stable.
  vi.spyOn(Date, "now").mockReturnValue(Date.UTC(2026, 0, 1));
  const seen: { command: string; args: Record<string, unknown> }[] = [];
  useBackend({
    invoke: async (command, args) => {
      seen.push({ command, args: JSON.parse(JSON.stringify(args)) as Record<string, unknown> });
      return null;
    },
    subscribe: () => {},
    mediaUrl: (p) => p,
  });
  const out: Call[] = [];
  const wrappers = new Set<string>();
  for (const [name, run] of calls()) {
    const before = seen.length;
    await run();
    expect(seen.length - before, `${name} made one call`).toBe(1);
    wrappers.add(name);
    out.push({ name, ...seen[before] });
  }
  return { calls: out, wrappers };
}

describe("the page's calls read by the core", () => {
  let recorded: { calls: Call[]; wrappers: Set<string> };
  beforeAll(async () => {
    recorded = await record();
    vi.restoreAllMocks();
  });

  it("cover every wrapper of api.ts", () => {
    const exported = Object.entries(api)
      .filter(([, v]) => typeof v === "function")
      .map(([k]) => k);
    expect(exported.filter((k) => !recorded.wrappers.has(k)), "wrappers without a recorded call").toEqual([]);
  });

  it("match the committed fixture", () => {
    const text = JSON.stringify(recorded.calls, null, 2) + "\n";
    if ((import.meta.env as Record<string, unknown>).VORLANE_UPDATE_FIXTURES === "1") writeFileSync(FIXTURE, text);
    expect(existsSync(FIXTURE), "tests/fixtures/page_calls.json is missing: run with VORLANE_UPDATE_FIXTURES=1").toBe(true);
    expect(readFileSync(FIXTURE, "utf8"), "the calls differ from the fixture: review, then run with VORLANE_UPDATE_FIXTURES=1").toBe(text);
  });
});
