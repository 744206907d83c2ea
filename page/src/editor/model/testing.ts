// Small records shared by the model's tests.
import type { ClipRecord, JobConfig, PlanWindow, RenderPlan, Transcript, VideoRecord } from "./types";

export const VIDEO_ID = "6f1c1a52-3c1e-4d8e-9a53-0a8b6c1d2e3f";
export const CLIP_ID = "0b7d5a9e-8f14-4a6b-9d0c-3e2f1a4b5c6d";
export const JOB_ID = "c3a9e2d1-5b6f-4c7a-8e9d-1f2a3b4c5d6e";

export function clip(over: Partial<ClipRecord> = {}): ClipRecord {
  return {
    id: CLIP_ID,
    video_id: VIDEO_ID,
    job_id: JOB_ID,
    title: "A clip",
    segments: [
      { start_ms: 10_000, end_ms: 20_000 },
      { start_ms: 30_000, end_ms: 40_000 },
    ],
    edit: { music_asset_id: null, color_effect: "original", broll: [] },
    status: "rendered",
    output_path: null,
    ...over,
  };
}

export function video(over: Partial<VideoRecord> = {}): VideoRecord {
  return { id: VIDEO_ID, title: "Talk", local_path: "/v/talk.mp4", duration_secs: 120, width: 1920, height: 1080, ...over };
}

export function job(mode = "face", over: JobConfig = {}): JobConfig {
  return {
    captions: { enabled: true, x: 0.5, y: 0.8, size: 60, style: { base: { font: "Anton", weight: 400, color: "#ffffff" } } },
    branding: { watermark_path: null, x: 85, y: 8, size: 12, opacity: 100 },
    layout: { ratio: "9:16", mode, quality: "hd" },
    ...over,
  };
}

export const transcript: Transcript = {
  language: "en",
  segments: [
    {
      text: "Hello there, friend.",
      start_ms: 10_000,
      end_ms: 12_000,
      words: [
        { word: " Hello", start_ms: 10_000, end_ms: 10_400 },
        { word: " there", start_ms: 10_450, end_ms: 10_900 },
        { word: ",", start_ms: 10_900, end_ms: 10_950 },
        { word: " darn", start_ms: 11_000, end_ms: 11_400 },
        { word: " friend.", start_ms: 11_500, end_ms: 12_000 },
      ],
    },
    {
      text: "Second part.",
      start_ms: 30_500,
      end_ms: 31_500,
      words: [
        { word: " Second", start_ms: 30_500, end_ms: 31_000 },
        { word: " part.", start_ms: 31_050, end_ms: 31_500 },
      ],
    },
  ],
};

export function planWindow(over: Partial<PlanWindow> = {}): PlanWindow {
  return {
    frame: { x: 0, y: 0, w: 1, h: 1 },
    facecam: false,
    contain: false,
    src: { cx: 0.5, cy: 0.5, zoom: 1, aspect: null },
    keys: null,
    broll: null,
    ...over,
  };
}

/** A stored plan whose second segment cuts away to a b-roll picture. */
export function storedPlan(brollAsset = "builtin:footage/city.mp4"): RenderPlan {
  return {
    ratio: "9:16",
    segments: [
      { src_start_ms: 10_000, src_end_ms: 20_000, windows: [planWindow()] },
      {
        src_start_ms: 30_000,
        src_end_ms: 35_000,
        windows: [
          planWindow({ frame: { x: 0, y: 0, w: 1, h: 0.5 } }),
          planWindow({
            frame: { x: 0, y: 0.5, w: 1, h: 0.5 },
            broll: {
              asset_id: brollAsset,
              media: "footage",
              dims: { w: 1280, h: 720 },
              src_start_ms: 30_000,
              src_end_ms: 35_000,
              view: { cx: 0.5, cy: 0.5, zoom: 1, aspect: null },
              keys: null,
              muted: true,
              volume: [],
            },
          }),
        ],
      },
      { src_start_ms: 35_000, src_end_ms: 40_000, windows: [planWindow()] },
    ],
    color_fx: [],
    texts: [],
    caption: null,
    censor: null,
    music: [],
    voice_volume: [],
    watermarks: [],
  };
}

/** Timers that run only when the test advances them. */
export class FakeTimers {
  now = 0;
  private queue: { at: number; fn: () => void; id: number }[] = [];
  private next = 1;
  setTimeout = (fn: () => void, ms: number): unknown => {
    const id = this.next++;
    this.queue.push({ at: this.now + ms, fn, id });
    return id;
  };
  clearTimeout = (handle: unknown): void => {
    this.queue = this.queue.filter((t) => t.id !== handle);
  };
  advance(ms: number): void {
    const until = this.now + ms;
    for (;;) {
      const due = this.queue.filter((t) => t.at <= until).sort((a, b) => a.at - b.at || a.id - b.id)[0];
      if (!due) break;
      this.queue = this.queue.filter((t) => t !== due);
      this.now = due.at;
      due.fn();
    }
    this.now = until;
  }
}

/** Let pending promise callbacks run. */
export const settle = () => new Promise<void>((resolve) => setTimeout(resolve, 0));
