// The layout presets: how each divides the output frame into windows, and
// what the follow planner should look for in each window.
import type { EditorWindow, FollowIntent, LayoutName, NormRect, PresetName, Size, SrcView } from "./types";

export const PRESETS: readonly PresetName[] = [
  "Fill",
  "Fit",
  "Split",
  "Three",
  "Four",
  "Facecam",
  "ScreenShare",
  "Gameplay",
] as const;
export const LAYOUTS: readonly LayoutName[] = [...PRESETS, "Custom"];

export const DEFAULT_OUTPUT: Size = { w: 9, h: 16 };

export function isPreset(layout: LayoutName): layout is PresetName {
  return layout !== "Custom";
}

/** "W:H" read as two whole positive numbers, else null. */
export function parseRatio(ratio: string | null | undefined): Size | null {
  if (typeof ratio !== "string") return null;
  const m = /^\s*\+?(\d+)\s*:\s*\+?(\d+)\s*$/.exec(ratio);
  if (!m) return null;
  const w = Number(m[1]);
  const h = Number(m[2]);
  if (!(w > 0 && h > 0) || !Number.isSafeInteger(w) || !Number.isSafeInteger(h)) return null;
  return { w, h };
}

/** The output frame's size: the ratio "W:H", else the source's size, else 9 × 16. */
export function outputSize(ratio: string | null | undefined, source: Size | null | undefined): Size {
  const r = parseRatio(ratio);
  if (r) return r;
  if (source && source.w > 0 && source.h > 0) return { w: source.w, h: source.h };
  return { ...DEFAULT_OUTPUT };
}

export function centredView(aspect: number | null = null): SrcView {
  return { cx: 0.5, cy: 0.5, zoom: 1, aspect };
}

export function makeWindow(frame: NormRect, intent: FollowIntent, extra: Partial<EditorWindow> = {}): EditorWindow {
  return {
    frame,
    intent,
    facecam: false,
    contain: false,
    view: centredView(),
    keys: [],
    personId: null,
    broll: null,
    ...extra,
  };
}

/** The window a new custom segment starts with. */
export function customWindow(): EditorWindow {
  return makeWindow({ x: 0, y: 0, w: 1, h: 1 }, "subject");
}

const rect = (x: number, y: number, w: number, h: number): NormRect => ({ x, y, w, h });

/** The windows of a preset for an output frame `out` and a source of size `source`. */
export function presetWindows(preset: PresetName, out: Size, source: Size): EditorWindow[] {
  const landscape = out.w > out.h;
  const a = out.w / out.h;
  switch (preset) {
    case "Fill":
      return [makeWindow(rect(0, 0, 1, 1), "speaker")];
    case "Fit": {
      const aspect = source.w > 0 && source.h > 0 ? source.w / source.h : null;
      return [makeWindow(rect(0, 0, 1, 1), "center", { contain: true, view: centredView(aspect) })];
    }
    case "Split":
      return landscape
        ? [makeWindow(rect(0, 0, 0.5, 1), "subject"), makeWindow(rect(0.5, 0, 0.5, 1), "subject")]
        : [makeWindow(rect(0, 0, 1, 0.5), "subject"), makeWindow(rect(0, 0.5, 1, 0.5), "subject")];
    case "Three":
      return landscape
        ? [0, 1, 2].map((i) => makeWindow(rect(i / 3, 0, 1 / 3, 1), "subject"))
        : [
            makeWindow(rect(0, 0, 1, 0.5), "subject"),
            makeWindow(rect(0, 0.5, 0.5, 0.5), "subject"),
            makeWindow(rect(0.5, 0.5, 0.5, 0.5), "subject"),
          ];
    case "Four":
      return [
        rect(0, 0, 0.5, 0.5),
        rect(0.5, 0, 0.5, 0.5),
        rect(0, 0.5, 0.5, 0.5),
        rect(0.5, 0.5, 0.5, 0.5),
      ].map((r) => makeWindow(r, "subject"));
    case "Facecam": {
      const s = landscape ? 1 / a : 1;
      const l = (400 / 1080) * s;
      const c = (48 / 1080) * s;
      return [
        makeWindow(rect(0, 0, 1, 1), "subject"),
        makeWindow(rect(1 - l - c, c * a, l, l * a), "speaker", { facecam: true }),
      ];
    }
    case "ScreenShare":
    case "Gameplay": {
      const p = preset === "ScreenShare" ? 0.4 : 0.3;
      return landscape
        ? [makeWindow(rect(0, 0, p, 1), "speaker"), makeWindow(rect(p, 0, 1 - p, 1), "center")]
        : [makeWindow(rect(0, 0, 1, p), "speaker"), makeWindow(rect(0, p, 1, 1 - p), "center")];
    }
  }
}

/** A window's aspect in output pixels. */
export function windowAspectPx(frame: NormRect, out: Size): number {
  return (frame.w * out.w) / (frame.h * out.h);
}

/**
 * A segment switched to another layout: a preset gets its windows for the
 * sizes (not yet followed); "Custom" keeps the windows the segment showed,
 * or starts with one full-frame window when it had none.
 */
export function withLayout<S extends { layout: LayoutName; windows: EditorWindow[] }>(
  seg: S,
  layout: LayoutName,
  out: Size,
  source: Size,
): S {
  if (layout === seg.layout) return seg;
  if (isPreset(layout)) return { ...seg, layout, windows: presetWindows(layout, out, source) };
  return { ...seg, layout, windows: seg.windows.length > 0 ? seg.windows.map((w) => ({ ...w })) : [customWindow()] };
}

/**
 * A preset segment's windows re-laid for new sizes (the ratio changed): the
 * preset's geometry, keeping each window's keys, person and b-roll. "Custom"
 * segments keep their windows.
 */
export function relaid<S extends { layout: LayoutName; windows: EditorWindow[] }>(seg: S, out: Size, source: Size): S {
  if (!isPreset(seg.layout)) return seg;
  const windows = presetWindows(seg.layout, out, source).map((w, i) => {
    const held = seg.windows[i];
    return held ? { ...w, keys: held.keys, personId: held.personId, broll: held.broll } : w;
  });
  return { ...seg, windows };
}
