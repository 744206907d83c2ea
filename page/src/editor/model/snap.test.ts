import { describe, expect, it } from "vitest";
import { snapCuts } from "./snap";

const r = (start_ms: number, end_ms: number) => ({ start_ms, end_ms });
const s = (start_ms: number, end_ms: number) => ({ start_ms, end_ms });

describe("cut snapping", () => {
  it.each([
    // [segments, silences, window, expected]
    ["a cut 150 ms from a silence moves to its middle", [r(0, 10_000), r(20_000, 30_000)], [s(10_150, 10_350)], 300, [r(0, 10_250), r(20_000, 30_000)]],
    ["a cut 400 ms away stays", [r(0, 10_000), r(20_000, 30_000)], [s(10_400, 10_600)], 300, [r(0, 10_000), r(20_000, 30_000)]],
    ["a cut inside a silence moves to its middle", [r(0, 10_000), r(20_000, 30_000)], [s(19_900, 20_101)], 300, [r(0, 10_000), r(20_000, 30_000)]],
    ["the middle is cut to a whole number", [r(0, 10_000), r(20_000, 30_000)], [s(19_800, 19_901)], 300, [r(0, 10_000), r(19_850, 30_000)]],
    ["the first start and the last end never move", [r(1000, 5000), r(6000, 9000)], [s(900, 1000), s(9000, 9100)], 300, [r(1000, 5000), r(6000, 9000)]],
    ["the closest span wins", [r(0, 5000), r(8000, 9000)], [s(4700, 4800), s(5100, 5200)], 300, [r(0, 5150), r(8000, 9000)]],
    ["the first of equally close spans wins", [r(0, 5000), r(8000, 9000)], [s(5100, 5200), s(4800, 4900)], 300, [r(0, 5150), r(8000, 9000)]],
    // a long pause is entered only as far as the window reaches
    ["a cut before a 10 s pause moves into it by the window only", [r(0, 5000), r(20_000, 25_000)], [s(5100, 15_100)], 300, [r(0, 5300), r(20_000, 25_000)]],
    ["a cut after a 10 s pause moves back into it by the window only", [r(0, 3000), r(15_200, 20_000)], [s(5100, 15_100)], 300, [r(0, 3000), r(14_900, 20_000)]],
    ["a cut inside a 10 s pause moves toward its middle by the window", [r(0, 6000), r(20_000, 25_000)], [s(5100, 15_100)], 300, [r(0, 6300), r(20_000, 25_000)]],
    ["a cut near the middle of a long pause lands on the middle", [r(0, 10_000), r(20_000, 25_000)], [s(5100, 15_100)], 300, [r(0, 10_100), r(20_000, 25_000)]],
    ["a window of 0 moves nothing", [r(0, 10_000), r(20_000, 30_000)], [s(10_000, 10_200)], 0, [r(0, 10_000), r(20_000, 30_000)]],
    ["one segment moves nothing", [r(0, 10_000)], [s(9_900, 10_000)], 300, [r(0, 10_000)]],
    ["no silences move nothing", [r(0, 10_000), r(20_000, 30_000)], [], 300, [r(0, 10_000), r(20_000, 30_000)]],
    // 2000–2100 snaps both cuts of the short middle segment to 2050: it keeps its times
    ["a segment left empty keeps its times", [r(0, 1000), r(2000, 2100), r(5000, 6000)], [s(1900, 2200)], 300, [r(0, 1000), r(2000, 2100), r(5000, 6000)]],
    // the first end snaps to 5190, the second start to 5092, before it: it starts where the first ends
    ["an overlap starts where the previous segment ends", [r(0, 5000), r(5100, 9000)], [s(5080, 5300), s(5090, 5095)], 300, [r(0, 5190), r(5190, 9000)]],
    // the first end moves past the second segment's end: both return
    ["an overlap swallowing the next segment restores both cuts", [r(0, 5000), r(4000, 4200)], [s(5150, 5250)], 300, [r(0, 5000), r(4000, 4200)]],
  ] as const)("%s", (_name, segments, silences, windowMs, want) => {
    expect(snapCuts(segments, silences, windowMs)).toEqual(want);
  });

  it("does not change its input", () => {
    const segs = [r(0, 10_000), r(20_000, 30_000)];
    snapCuts(segs, [s(10_100, 10_200)], 300);
    expect(segs).toEqual([r(0, 10_000), r(20_000, 30_000)]);
  });
});
