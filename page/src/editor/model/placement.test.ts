import { describe, expect, it } from "vitest";
import { setRatio, setSegmentLayout } from "./edits";
import { customWindow, presetWindows } from "./layouts";
import { CAPTION_PLACE, EDGE_TEXT_PLACES, TEXT_PLACE, captionHome, jobCaptionPlace, newTextPlace, peopleSeam } from "./placement";
import { video } from "./testing";
import type { CaptionSettings, EditorSegment, EditorState, LayoutName, PresetName, Size, TextItem } from "./types";

const src: Size = { w: 1920, h: 1080 };
const tall: Size = { w: 9, h: 16 };
const wide: Size = { w: 16, h: 9 };

const seg = (id: string, start: number, end: number, layout: PresetName, out: Size = tall): EditorSegment => ({
  id,
  start,
  end,
  layout,
  windows: presetWindows(layout, out, src),
});
const caption = (x: number, y: number): CaptionSettings => ({ start: 0, end: 6000, x, y, size: 50, style: {} });
const text = (x: number, y: number, start = 0, end = 3000): TextItem => ({ id: `t${x}${y}${start}`, start, end, content: "Hi", style: {}, x, y, size: 64 });
const state = (segments: EditorSegment[], over: Partial<EditorState> = {}): EditorState =>
  ({ ratio: "9:16", segments, texts: [], caption: caption(CAPTION_PLACE.x, CAPTION_PLACE.y), ...over }) as EditorState;

describe("the people seam of a layout", () => {
  it.each<[PresetName, Size, number | null]>([
    ["Split", tall, 0.5],
    ["Split", wide, null],
    ["Three", tall, 0.5],
    ["Three", wide, null],
    ["Four", tall, 0.5],
    ["Four", wide, 0.5],
    ["Fill", tall, null],
    ["Fit", tall, null],
    ["Facecam", tall, null],
    // a screen or a game below the speaker is nobody's face
    ["ScreenShare", tall, null],
    ["Gameplay", tall, null],
  ])("%s on a %j frame: %s", (layout, out, seam) => expect(peopleSeam(presetWindows(layout, out, src))).toBe(seam));

  it("finds the seam of a custom stack and ignores windows that only sit side by side", () => {
    const at = (x: number, y: number, w: number, h: number) => ({ ...customWindow(), frame: { x, y, w, h } });
    expect(peopleSeam([at(0, 0, 1, 0.6), at(0, 0.6, 1, 0.4)])).toBeCloseTo(0.6, 9);
    expect(peopleSeam([at(0, 0, 0.5, 0.6), at(0.5, 0.6, 0.5, 0.4)])).toBeNull();
    expect(peopleSeam([at(0, 0, 1, 1)])).toBeNull();
  });
});

describe("the caption's default place", () => {
  it("reads the job's place, each coordinate falling back on its own", () => {
    expect(jobCaptionPlace({ captions: { x: 0.3, y: 0.7 } })).toEqual({ x: 0.3, y: 0.7 });
    expect(jobCaptionPlace({ captions: { y: 0.6 } })).toEqual({ x: 0.5, y: 0.6 });
    expect(jobCaptionPlace(null)).toEqual(CAPTION_PLACE);
  });

  it.each<[string, EditorSegment[], number]>([
    ["all Split", [seg("a", 0, 3000, "Split"), seg("b", 4000, 7000, "Split")], 0.5],
    ["Split for most of the time", [seg("a", 0, 5000, "Split"), seg("b", 6000, 7000, "Fill")], 0.5],
    ["Split for half the time", [seg("a", 0, 3000, "Split"), seg("b", 4000, 7000, "Fill")], 0.7],
    ["Fill", [seg("a", 0, 3000, "Fill")], 0.7],
    ["Split side by side", [seg("a", 0, 3000, "Split", wide)], 0.7],
  ])("over %s the caption stands at y %s", (_, segments, y) => expect(captionHome(segments, { x: 0.5, y: 0.7 }).y).toBe(y));

  it("moves with a layout change only when it stood at its default place", () => {
    const sizes = { out: tall, src };
    const fill = state([seg("a", 0, 3000, "Fill"), seg("b", 4000, 7000, "Fill")]);
    const toSplit = (s: EditorState) => setSegmentLayout(setSegmentLayout(s, "a", "Split", sizes), "b", "Split", sizes);
    const split = toSplit(fill);
    expect(split.caption).toMatchObject({ x: 0.5, y: 0.5 });
    // back to Fill: back to the job's place
    const back = setSegmentLayout(setSegmentLayout(split, "a", "Fill", sizes), "b", "Fill", sizes);
    expect(back.caption).toMatchObject(CAPTION_PLACE);
    // a caption the user placed stays
    expect(toSplit({ ...fill, caption: caption(0.5, 0.3) }).caption).toMatchObject({ x: 0.5, y: 0.3 });
    // the job's own place counts as the default
    const job = { x: 0.4, y: 0.9 };
    const placed = setSegmentLayout(setSegmentLayout({ ...fill, caption: caption(0.4, 0.9) }, "a", "Split", sizes, job), "b", "Split", sizes, job);
    expect(placed.caption).toMatchObject({ x: 0.5, y: 0.5 });
    // no caption, nothing to move
    expect(toSplit({ ...fill, caption: null }).caption).toBeNull();
  });

  it("moves with the ratio when the stack turns side by side", () => {
    const split = state([seg("a", 0, 3000, "Split")], { caption: caption(0.5, 0.5) });
    expect(setRatio(split, "16:9", video()).caption).toMatchObject(CAPTION_PLACE);
    expect(setRatio(setRatio(split, "16:9", video()), "9:16", video()).caption).toMatchObject({ x: 0.5, y: 0.5 });
  });
});

describe("a new text's place", () => {
  const layouts = (l: LayoutName) => [seg("a", 0, 4000, l as PresetName), seg("b", 5000, 9000, "Fill")];

  it("goes to the top edge over stacked people and to the usual place elsewhere", () => {
    expect(newTextPlace(state(layouts("Split")), 1000, tall)).toEqual(EDGE_TEXT_PLACES[0]);
    // clip time 5000 lies in the second segment (Fill)
    expect(newTextPlace(state(layouts("Split")), 5000, tall)).toEqual(TEXT_PLACE);
    expect(newTextPlace(state(layouts("Fill")), 1000, tall)).toEqual(TEXT_PLACE);
  });

  it("never lands on a text showing at the same time", () => {
    const fill = state(layouts("Fill"));
    const first = newTextPlace(fill, 0, tall);
    const second = newTextPlace({ ...fill, texts: [text(first.x, first.y)] }, 1000, tall);
    expect(second.y).toBeGreaterThan(first.y + 0.05);
    const third = newTextPlace({ ...fill, texts: [text(first.x, first.y), text(second.x, second.y)] }, 1000, tall);
    expect(new Set([first.y, second.y, third.y]).size).toBe(3);
    // a text at another time does not count
    expect(newTextPlace({ ...fill, texts: [text(first.x, first.y, 6000, 8000)] }, 0, tall)).toEqual(first);

    const split = state(layouts("Split"));
    const edges = { ...split, texts: EDGE_TEXT_PLACES.map((p) => text(p.x, p.y)) };
    expect(newTextPlace({ ...split, texts: [edges.texts[0]] }, 0, tall)).toEqual(EDGE_TEXT_PLACES[1]);
    const next = newTextPlace(edges, 0, tall);
    expect(next.y).toBeGreaterThanOrEqual(0.05);
    expect(next.y).toBeLessThanOrEqual(0.95);
    expect(EDGE_TEXT_PLACES.some((p) => Math.abs(p.y - next.y) < 0.05)).toBe(false);
  });
});

describe("texts on a layout change", () => {
  const sizes = { out: tall, src };
  const named = (t: TextItem, id: string): TextItem => ({ ...t, id });

  it.each<PresetName>(["Split", "Three", "Four"])("leave the upper face for the edges in %s, each text in a place of its own", (layout) => {
    const fill = state([seg("a", 0, 6000, "Fill")]);
    const p1 = newTextPlace(fill, 0, tall);
    const one = { ...fill, texts: [named(text(p1.x, p1.y, 0, 3000), "one")] };
    const p2 = newTextPlace(one, 1000, tall);
    const two = { ...one, texts: [...one.texts, named(text(p2.x, p2.y, 1000, 4000), "two")] };
    const after = setSegmentLayout(two, "a", layout, sizes);
    const places = after.texts.map((t) => ({ x: t.x, y: t.y }));
    expect(places).toEqual([EDGE_TEXT_PLACES[0], EDGE_TEXT_PLACES[1]]);
    // and back in Fill they return to the usual places
    const back = setSegmentLayout(after, "a", "Fill", sizes);
    expect(back.texts.map((t) => ({ x: t.x, y: t.y }))).toEqual([p1, p2]);
  });

  it("keep a text the user placed, and move texts with the ratio", () => {
    const fill = state([seg("a", 0, 6000, "Fill")], { texts: [text(0.3, 0.4)] });
    expect(setSegmentLayout(fill, "a", "Split", sizes).texts[0]).toMatchObject({ x: 0.3, y: 0.4 });
    // a text at another segment's time keeps its place when only this one changes
    const two = state([seg("a", 0, 3000, "Fill"), seg("b", 4000, 7000, "Fill")], { texts: [text(TEXT_PLACE.x, TEXT_PLACE.y, 3500, 5000)] });
    expect(setSegmentLayout(two, "a", "Split", sizes).texts[0]).toMatchObject(TEXT_PLACE);
    expect(setSegmentLayout(two, "b", "Split", sizes).texts[0]).toMatchObject(EDGE_TEXT_PLACES[0]);
    // a wide Split lays its people side by side: the usual place; a tall one stacks them
    const wideSplit = state([seg("a", 0, 6000, "Split", wide)], { ratio: "16:9", texts: [text(TEXT_PLACE.x, TEXT_PLACE.y)] });
    expect(setRatio(wideSplit, "9:16", video()).texts[0]).toMatchObject(EDGE_TEXT_PLACES[0]);
  });
});
