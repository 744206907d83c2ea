// Where a window looks at a moment, as the renderer computes it: the eased
// view between camera keys and the region of the picture that view shows.
import { windowAspectPx } from "./layouts";
import type { Ease, EditorBroll, EditorWindow, PlanKey, Size, SrcView } from "./types";

function shaped(p: number, ease: Ease): number {
  switch (ease) {
    case "ease-in":
      return p * p;
    case "ease-out":
      return p * (2 - p);
    case "ease-in-out":
      return p * p * (3 - 2 * p);
    default:
      return p;
  }
}

/** The view at source time `t`: `base` without keys, else the eased blend of the keys around `t`, held outside them. */
export function viewAt(base: SrcView, keys: readonly PlanKey[] | null, t: number): SrcView {
  if (!keys || keys.length === 0) return base;
  if (t <= keys[0].t_ms) return keys[0].view;
  const last = keys[keys.length - 1];
  if (t >= last.t_ms) return last.view;
  let i = 1;
  while (i < keys.length && !(t <= keys[i].t_ms)) i++;
  if (i >= keys.length) return last.view;
  const a = keys[i - 1];
  const b = keys[i];
  if (b.ease === "none") return t < b.t_ms ? a.view : b.view;
  const span = b.t_ms - a.t_ms;
  const p = shaped(span > 0 ? (t - a.t_ms) / span : 1, b.ease);
  const mix = (x: number, y: number) => x + (y - x) * p;
  return {
    cx: mix(a.view.cx, b.view.cx),
    cy: mix(a.view.cy, b.view.cy),
    zoom: mix(a.view.zoom, b.view.zoom),
    aspect: a.view.aspect !== null && b.view.aspect !== null ? mix(a.view.aspect, b.view.aspect) : b.view.aspect,
  };
}

export interface PixelRect {
  x: number;
  y: number;
  w: number;
  h: number;
}

/**
 * The region a view shows of a `pic` sized picture, in its pixels, for a
 * window of aspect `target`: zoom 1 is the largest region of the view's
 * aspect that fits, kept inside the picture; "fill" trims it to the
 * window's aspect, "contain" keeps the view's own.
 */
export function viewRect(view: SrcView, target: number, pic: Size, fit: "fill" | "contain"): PixelRect {
  const a = view.aspect ?? target;
  let w: number;
  let h: number;
  if (pic.w / pic.h > a) {
    w = pic.h * a;
    h = pic.h;
  } else {
    w = pic.w;
    h = pic.w / a;
  }
  const z = Math.max(view.zoom, 0.000001);
  w /= z;
  h /= z;
  let x = Math.max(Math.min(view.cx * pic.w - w / 2, Math.max(pic.w - w, 0)), 0);
  let y = Math.max(Math.min(view.cy * pic.h - h / 2, Math.max(pic.h - h, 0)), 0);
  if (fit === "fill" && Math.abs(w / Math.max(h, 0.000001) - target) >= 0.000001) {
    if (w / h > target) {
      const w2 = target * h;
      x += (w - w2) / 2;
      w = w2;
    } else {
      const h2 = w / target;
      y += (h - h2) / 2;
      h = h2;
    }
  }
  return { x, y, w, h };
}

/** What a window shows at source time `t`: the source or its b-roll picture, and the region of it. */
export function windowPicture(
  win: EditorWindow,
  t: number,
  out: Size,
  src: Size,
): { broll: EditorBroll | null; rect: PixelRect } {
  const target = win.facecam ? 1 : windowAspectPx(win.frame, out);
  const fit = win.contain ? "contain" : "fill";
  const b = win.broll;
  if (b && t >= b.start && t < b.end) {
    const pic = { w: Math.max(b.dims.w, 2), h: Math.max(b.dims.h, 2) };
    return { broll: b, rect: viewRect(viewAt(b.view, b.keys, t), target, pic, fit) };
  }
  return { broll: null, rect: viewRect(viewAt(win.view, win.keys, t), target, src, fit) };
}
