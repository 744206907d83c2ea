// The music level of the preview: one "get_music_gain" per distinct music
// asset, 300 ms after the music assets or the kept segments last changed.
import { deepEqual } from "./equal";
import type { TimeRange, Timers } from "./types";
import { realTimers } from "./types";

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
  /** the current music assets and kept segments (whole-millisecond source ranges) */
  update(assetIds: readonly string[], ranges: readonly TimeRange[]): void;
  /** the level of an asset in dB: its latest answer, else −25 */
  gainDb(assetId: string): number;
  dispose(): void;
}

export function createMusicGainScheduler(opts: MusicGainOptions): MusicGainScheduler {
  const timers = opts.timers ?? realTimers;
  const delay = opts.delayMs ?? MUSIC_GAIN_DELAY_MS;
  const gains = new Map<string, number>();
  const asked = new Map<string, number>(); // asset → sequence number of its latest request
  let seq = 0;
  let handle: unknown = null;
  let last: { assets: string[]; ranges: TimeRange[] } | null = null;
  let disposed = false;

  const ask = (assets: string[], ranges: TimeRange[]) => {
    handle = null;
    for (const asset of assets) {
      const mine = ++seq;
      asked.set(asset, mine);
      opts
        .getMusicGain(opts.videoId, asset, ranges.map((r) => ({ ...r })))
        .then((db) => {
          if (disposed || asked.get(asset) !== mine) return;
          if (typeof db === "number" && Number.isFinite(db)) gains.set(asset, db);
          else gains.delete(asset);
          opts.onChange?.();
        })
        .catch(() => {
          // The preview keeps the level it had; nothing else depends on it.
        });
    }
  };

  return {
    update(assetIds, ranges) {
      const next = { assets: [...new Set(assetIds)].sort(), ranges: ranges.map((r) => ({ ...r })) };
      if (last !== null && deepEqual(last, next)) return;
      last = next;
      if (handle !== null) timers.clearTimeout(handle);
      handle = next.assets.length > 0 ? timers.setTimeout(() => ask(next.assets, next.ranges), delay) : null;
    },
    gainDb: (assetId) => gains.get(assetId) ?? DEFAULT_MUSIC_GAIN_DB,
    dispose() {
      disposed = true;
      if (handle !== null) timers.clearTimeout(handle);
      handle = null;
    },
  };
}
