import { describe, expect, it } from "vitest";
import { createMusicGainScheduler } from "./musicGain";
import { FakeTimers, settle, VIDEO_ID } from "./testing";
import type { TimeRange } from "./types";

function setup() {
  const timers = new FakeTimers();
  const asked: { asset: string; ranges: TimeRange[]; resolve: (db: number | null) => void }[] = [];
  let changes = 0;
  const s = createMusicGainScheduler({
    videoId: VIDEO_ID,
    timers,
    getMusicGain: (videoId, asset, ranges) => {
      expect(videoId).toBe(VIDEO_ID);
      return new Promise((resolve) => asked.push({ asset, ranges, resolve }));
    },
    onChange: () => changes++,
  });
  return { timers, asked, s, changes: () => changes };
}

const ranges = [{ start_ms: 0, end_ms: 1000 }];

describe("music level", () => {
  it("asks once per distinct asset 300 ms after the last change, −25 dB until answered", async () => {
    const { timers, asked, s, changes } = setup();
    s.update(["a", "b", "a"], ranges);
    timers.advance(200);
    s.update(["a", "b"], [{ start_ms: 0, end_ms: 2000 }]);
    timers.advance(299);
    expect(asked).toEqual([]);
    timers.advance(1);
    expect(asked.map((q) => [q.asset, q.ranges])).toEqual([
      ["a", [{ start_ms: 0, end_ms: 2000 }]],
      ["b", [{ start_ms: 0, end_ms: 2000 }]],
    ]);
    expect(s.gainDb("a")).toBe(-25);
    asked[0].resolve(-18.5);
    await settle();
    expect([s.gainDb("a"), s.gainDb("b"), changes()]).toEqual([-18.5, -25, 1]);
  });

  it("keeps the latest answer per asset, not the last to arrive", async () => {
    const { timers, asked, s } = setup();
    s.update(["a"], ranges);
    timers.advance(300);
    s.update(["a"], [{ start_ms: 0, end_ms: 5000 }]);
    timers.advance(300);
    asked[1].resolve(-20);
    await settle();
    asked[0].resolve(-30);
    await settle();
    expect(s.gainDb("a")).toBe(-20);
  });

  it("does not ask again when nothing changed, and not at all without music", () => {
    const { timers, asked, s } = setup();
    s.update(["a"], ranges);
    timers.advance(300);
    s.update(["a"], ranges.map((r) => ({ ...r })));
    timers.advance(300);
    s.update([], ranges);
    timers.advance(300);
    expect(asked.length).toBe(1);
  });
});
