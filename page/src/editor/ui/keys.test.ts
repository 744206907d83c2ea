import { describe, expect, it } from "vitest";
import { keptSegments } from "../model/timeline";
import { editorKey, keyTarget, stepMs, stepPlayhead, type KeyAction, type KeyTarget } from "./keys";

const el = (tag: string, over: Partial<KeyTarget> = {}): KeyTarget => ({ tag, type: null, role: null, editable: false, inDialog: false, ...over });
const key = (k: string, mods: { shift?: boolean; ctrl?: boolean; alt?: boolean; meta?: boolean } = {}) => ({
  key: k,
  shiftKey: !!mods.shift,
  ctrlKey: !!mods.ctrl,
  altKey: !!mods.alt,
  metaKey: !!mods.meta,
});

describe("the workspace's keys", () => {
  const toggle: KeyAction = { kind: "toggle" };
  const frameOn: KeyAction = { kind: "step", unit: "frame", dir: 1 };
  it.each<[string, ReturnType<typeof key>, KeyTarget, KeyAction | null]>([
    ["Space on the page", key(" "), el("body"), toggle],
    ["Space on a button", key(" "), el("button"), toggle],
    ["Space on a range slider", key(" "), el("input", { type: "range" }), toggle],
    ["Space typing a text", key(" "), el("input", { type: "text" }), null],
    ["Space typing a number", key(" "), el("input", { type: "number" }), null],
    ["Space in a text area", key(" "), el("textarea"), null],
    ["Space in an editable element", key(" "), el("div", { editable: true }), null],
    ["Space on a check box", key(" "), el("input", { type: "checkbox" }), null],
    ["Space on a choice", key(" "), el("select"), null],
    ["Space on a layout choice", key(" "), el("button", { role: "radio" }), null],
    ["Space in a dialog", key(" "), el("button", { inDialog: true }), null],
    ["Ctrl+Space", key(" ", { ctrl: true }), el("body"), null],
    ["Right on the page", key("ArrowRight"), el("body"), frameOn],
    ["Right on a button", key("ArrowRight"), el("button"), frameOn],
    ["Shift+Left", key("ArrowLeft", { shift: true }), el("body"), { kind: "step", unit: "second", dir: -1 }],
    ["Left typing", key("ArrowLeft"), el("input", { type: "text" }), null],
    ["Left on a range slider", key("ArrowLeft"), el("input", { type: "range" }), null],
    ["Left on a dragged text", key("ArrowLeft"), el("div", { role: "slider" }), null],
    ["Left on a splitter", key("ArrowLeft"), el("div", { role: "separator" }), null],
    ["Left on a tab", key("ArrowLeft"), el("button", { role: "tab" }), null],
    ["Alt+Left", key("ArrowLeft", { alt: true }), el("body"), null],
    ["Up", key("ArrowUp"), el("body"), null],
    ["a letter", key("k"), el("body"), null],
  ])("%s", (_, e, target, want) => expect(editorKey(e, target)).toEqual(want));

  it("reads the target from the page", () => {
    document.body.innerHTML = '<div role="dialog"><input type="checkbox" id="c"></div><button id="b" role="tab"></button>';
    expect(keyTarget(document.getElementById("c"))).toEqual({ tag: "input", type: "checkbox", role: null, editable: false, inDialog: true });
    expect(keyTarget(document.getElementById("b"))).toMatchObject({ tag: "button", role: "tab", inDialog: false });
    expect(keyTarget(null).tag).toBe("");
  });
});

describe("stepping the playhead", () => {
  const kept = keptSegments([
    { start: 1000, end: 3000 },
    { start: 5000, end: 6000 },
  ]);
  it.each([
    ["a frame on", 1000, 40, 1040],
    ["a second over the cut", 2500, 1000, 5500],
    ["a second back over the cut", 5200, -1000, 2200],
    ["back past the start", 1200, -1000, 1000],
    ["on past the end: the last moment", 5800, 1000, 5999],
    ["outside the clip: source time", 4000, 1000, 5000],
    ["outside, kept within the source", 9500, 1000, 10_000],
  ])("%s", (_, from, delta, want) => expect(stepPlayhead(kept, from, delta, 10_000)).toBeCloseTo(want, 6));

  it.each([
    ["frame", 25, 40],
    ["frame", null, 1000 / 30],
    ["frame", 0, 1000 / 30],
    ["second", 25, 1000],
  ] as const)("a %s at %s fps lasts %s ms", (unit, fps, ms) => expect(stepMs(unit, fps)).toBeCloseTo(ms, 9));
});
