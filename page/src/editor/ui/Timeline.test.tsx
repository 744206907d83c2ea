import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import { initI18n } from "../../i18n";
import { presetWindows } from "../model/layouts";
import type { EditorSegment } from "../model/types";
import type { TimeView } from "./geometry";
import { Timeline, type TimelineLayers, type TimelineWord } from "./Timeline";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const HOURS_3 = 3 * 3600 * 1000;

// A three-hour source: a word every 400 ms (27,000 words), a kept segment
// every 5 s (2,160 segments) with a camera key each, a censored word every
// minute and a speaker turn every 10 s.
function longSource() {
  const words: TimelineWord[] = [];
  for (let t = 0, i = 0; t < HOURS_3; t += 400, i++)
    words.push({ index: i, start: t, end: t + 300, text: `w${i}`, censored: i % 150 === 0 });
  const windows = presetWindows("Fill", { w: 9, h: 16 }, { w: 1920, h: 1080 });
  const segments: EditorSegment[] = [];
  for (let t = 0, i = 0; t + 4000 <= HOURS_3; t += 5000, i++)
    segments.push({ id: `s${i}`, start: t, end: t + 4000, layout: "Fill", windows });
  const span = (id: string, start: number, end: number) => ({ id, start, end, label: id });
  const layers: TimelineLayers = {
    music: [span("m", 0, HOURS_3)],
    texts: segments.filter((_, i) => i % 12 === 0).map((s) => span(`t${s.id}`, s.start, s.start + 2000)),
    censor: words.filter((w) => w.censored).map((w) => span(`c${w.index}`, w.start, w.end)),
    broll: [],
    keys: segments.map((s) => ({ id: `k${s.id}`, t: s.start + 100 })),
    speakers: segments.map((s, i) => ({ ...span(`sp${i}`, s.start, s.start + 5000), tone: String(i % 6) })),
    effects: [span("fx", 0, HOURS_3)],
  };
  return { words, segments, layers };
}

let root: ReturnType<typeof createRoot> | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = "";
});

async function renderAt(view: TimeView) {
  await initI18n();
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
  const { words, segments, layers } = longSource();
  const host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  const started = performance.now();
  await act(async () =>
    root!.render(
      <Timeline
        duration={HOURS_3}
        view={view}
        onView={() => {}}
        playhead={view.start}
        onSeek={() => {}}
        segments={segments}
        selectedId={null}
        onSelect={() => {}}
        onCut={() => {}}
        snap={(t) => t}
        words={words}
        maxWordMs={300}
        layers={layers}
        waveform={null}
        filmstrip={[]}
        filmstripInterval={1000}
        height={300}
        initialWidth={1000}
      />,
    ),
  );
  return { host, ms: performance.now() - started, total: words.length + segments.length };
}

describe("the timeline on a three-hour source", () => {
  it("lays out only the items of the visible minute, wherever it lies", async () => {
    for (const start of [0, 90 * 60_000, HOURS_3 - 60_000]) {
      const { host, total } = await renderAt({ start, end: start + 60_000, width: 1000 });
      const words = host.querySelectorAll('[data-testid="tl-word"]').length;
      const segments = host.querySelectorAll('[data-testid="tl-segment"]').length;
      // A minute holds 150 words and 12 segments (one more at each edge at most).
      expect(words).toBeGreaterThanOrEqual(149);
      expect(words).toBeLessThanOrEqual(152);
      expect(segments).toBeGreaterThanOrEqual(12);
      expect(segments).toBeLessThanOrEqual(14);
      expect(host.querySelectorAll("*").length).toBeLessThan(total / 50);
      act(() => root?.unmount());
      root = null;
    }
  }, 60_000); // lays out a three-hour source three times: slow on a busy machine

  it("draws the whole source in blocks bounded by the width, not by the items", async () => {
    const { host, total } = await renderAt({ start: 0, end: HOURS_3, width: 1000 });
    // At 10.8 s a pixel no word or segment is wide enough to draw alone.
    expect(host.querySelectorAll('[data-testid="tl-word"]').length).toBe(0);
    expect(host.querySelectorAll('[data-testid="tl-segment"]').length).toBe(0);
    expect(host.querySelectorAll(".tl-word-dense").length).toBeLessThan(1000);
    expect(host.querySelectorAll(".tl-seg-dense").length).toBeLessThan(1000 / 3);
    expect(host.querySelectorAll("*").length).toBeLessThan(total / 20);
  }, 60_000);
});

describe("the texts track", () => {
  it("lays texts at the same time in lanes of their own, and a later text back in the first", async () => {
    await initI18n();
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
    const host = document.createElement("div");
    document.body.append(host);
    root = createRoot(host);
    const text = (id: string, start: number, end: number) => ({ id, start, end, label: id });
    const layers: TimelineLayers = {
      music: [],
      texts: [text("HELLO", 1000, 4000), text("Next", 2000, 5000), text("Later", 6000, 8000)],
      censor: [],
      broll: [],
      keys: [],
      speakers: [],
      effects: [],
    };
    await act(async () =>
      root!.render(
        <Timeline
          duration={10_000}
          view={{ start: 0, end: 10_000, width: 1000 }}
          onView={() => {}}
          playhead={0}
          onSeek={() => {}}
          segments={[]}
          selectedId={null}
          onSelect={() => {}}
          onCut={() => {}}
          snap={(t) => t}
          words={[]}
          maxWordMs={0}
          layers={layers}
          waveform={null}
          filmstrip={[]}
          filmstripInterval={1000}
          height={300}
          initialWidth={1000}
        />,
      ),
    );
    const box = (label: string) => {
      const el = [...host.querySelectorAll<HTMLElement>('[data-testid="tl-text"]')].find((e) => e.title === label)!;
      const top = parseFloat(el.style.top);
      return { top, bottom: top + parseFloat(el.style.height) };
    };
    const [hello, next, later] = [box("HELLO"), box("Next"), box("Later")];
    expect(hello.bottom <= next.top || next.bottom <= hello.top).toBe(true);
    expect(later.top).toBe(hello.top);
  });
});
