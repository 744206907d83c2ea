// The music level of the preview: one "get_music_gain" per distinct music
// asset, 300 ms after the music assets or the kept segments last changed.
import type { TimeRange, Timers } from "./types";

export const MUSIC_GAIN_DELAY_MS = 300;
export const DEFAULT_MUSIC_GAIN_DB = -25;

export interface MusicGainOptions {
  videoId: string;
  getMusicGain(videoId: string, assetId: string, ranges: TimeRange[]): Promise<number | null>;
  timers?: Timers;
  delayMs?: number;
  /** called whenever an answer changes a level */
  onChange?(): void;
}
export interface MusicGainScheduler {
  /** the current music assets and kept segments (source ranges) */
  update(assetIds: readonly string[], ranges: readonly TimeRange[]): void;
  /** the level of an asset in dB: its latest answer, else −25 */
  gainDb(assetId: string): number;
  dispose(): void;
}
export function createMusicGainScheduler(opts: MusicGainOptions): MusicGainScheduler {
  void opts;
  throw new Error("createMusicGainScheduler: not built yet");
}
