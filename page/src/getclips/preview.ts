// Geometry of the preview frame: placing the caption and the watermark by
// dragging, with the watermark snapping to the frame's edges and centre.
import { clamp } from "../components/values";

// Output frame aspect (width / height) for a ratio; the source's own for "none".
export function frameAspect(ratio: string, sourceAspect: number | null): number {
  const m = /^(\d+):(\d+)$/.exec(ratio);
  if (m) return Number(m[1]) / Number(m[2]);
  return sourceAspect && Number.isFinite(sourceAspect) && sourceAspect > 0 ? sourceAspect : 16 / 9;
}

export const SNAP_PERCENT = 2.5;

// The watermark's centre (percent of the frame) for a pointer position,
// snapped to the centre lines and so that its box touches an edge when it
// comes within SNAP_PERCENT of one. `halfW`/`halfH` are half the logo's size
// in percent of the frame's width and height.
export function snapWatermark(x: number, y: number, halfW: number, halfH: number): { x: number; y: number } {
  const snap1 = (v: number, half: number) => {
    const targets = [50, half, 100 - half];
    for (const t of targets) if (Math.abs(v - t) <= SNAP_PERCENT) return t;
    return v;
  };
  return { x: clamp(snap1(x, halfW), 0, 100), y: clamp(snap1(y, halfH), 0, 100) };
}

// The em of caption text in pixels for a frame of w x h pixels and a caption
// size setting, as the renderer sizes it.
export function captionEmPx(w: number, h: number, size: number): number {
  return Math.min(w, (h * 9) / 16) * (0.06 + 0.0008 * Math.min(Math.max(size, 0), 100));
}

/** The preview's area at full size: about a 9:16 frame 300 px wide. */
export const FRAME_AREA = 300 * 533;
/** The widest the preview's column gets. */
export const MAX_PREVIEW_W = 420;
/** The smallest height the preview shrinks to. */
export const MIN_PREVIEW_H = 200;

/**
 * The preview frame's size in pixels: the full-size area at the frame's
 * aspect, shrunk (never grown) to fit the room it has, a width (its column)
 * and a height (what the window leaves), so it can stay beside the controls
 * that move its caption on a narrow window. The height never goes below
 * MIN_PREVIEW_H unless the width asks for it.
 */
export function previewSize(aspect: number, room: { w: number; h: number } | null): { w: number; h: number } {
  let h = Math.sqrt(FRAME_AREA / aspect);
  if (room) {
    if (room.h > 0) h = Math.min(h, Math.max(MIN_PREVIEW_H, room.h));
    if (room.w > 0) h = Math.min(h, room.w / aspect);
  }
  return { w: Math.round(h * aspect), h: Math.round(h) };
}

/** The width of the preview's column for a frame of this aspect: its full size, at most MAX_PREVIEW_W. */
export function previewColumn(aspect: number): number {
  return Math.min(MAX_PREVIEW_W, previewSize(aspect, null).w);
}
