// Items placed on a picture of the output frame (a caption, a text, a logo):
// dragged with the pointer, keeping the point where it was grabbed under the
// pointer, or moved with the arrow keys (Shift: five steps at once). Places
// are the item's centre as fractions of the frame, 0 to 1.
import { useRef, type CSSProperties, type ReactNode, type RefObject } from "react";

export interface Point {
  x: number;
  y: number;
}

const clamp01 = (v: number) => Math.min(1, Math.max(0, v));

/** A keyboard nudge: the arrow keys move by `step`, kept within [lo, hi]; null for other keys. */
export function nudge(key: string, x: number, y: number, step: number, lo: number, hi: number): Point | null {
  const d: Record<string, [number, number]> = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };
  const m = d[key];
  if (!m) return null;
  return { x: Math.min(hi, Math.max(lo, x + m[0] * step)), y: Math.min(hi, Math.max(lo, y + m[1] * step)) };
}

/** A pointer at client (cx, cy) as fractions of a frame's box. */
export function pointerFraction(box: { left: number; top: number; width: number; height: number }, cx: number, cy: number): Point {
  return { x: (cx - box.left) / Math.max(box.width, 1), y: (cy - box.top) / Math.max(box.height, 1) };
}

/** Where a dragged item goes: the pointer less where it was grabbed, kept inside the frame. */
export function dragPlace(pointer: Point, grab: Point): Point {
  return { x: clamp01(pointer.x - grab.x), y: clamp01(pointer.y - grab.y) };
}

/**
 * An item placed on `frame` at (x, y). `onPlace` gets each new place and
 * whether it starts a new move: the first change of a drag or of a run of
 * key presses (a held key repeats within one run), so a caller can make a
 * whole move one undo step.
 */
export function Placeable({
  frame,
  x,
  y,
  onPlace,
  snap,
  step = 0.01,
  label,
  valueText,
  title,
  className,
  style,
  testId,
  children,
}: {
  frame: RefObject<HTMLElement | null>;
  x: number;
  y: number;
  onPlace: (x: number, y: number, first: boolean) => void;
  /** adjusts a dragged place (snapping) */
  snap?: (p: Point) => Point;
  step?: number;
  label: string;
  valueText: string;
  title?: string;
  className?: string;
  style?: CSSProperties;
  testId?: string;
  children: ReactNode;
}) {
  const keyRun = useRef(false);
  const down = (e: React.PointerEvent<HTMLElement>) => {
    const box = frame.current?.getBoundingClientRect();
    if (!box || e.button !== 0) return;
    e.preventDefault();
    const target = e.currentTarget;
    target.setPointerCapture?.(e.pointerId);
    target.focus();
    const start = pointerFraction(box, e.clientX, e.clientY);
    const grab = { x: start.x - x, y: start.y - y };
    let first = true;
    const move = (ev: PointerEvent) => {
      const now = frame.current?.getBoundingClientRect() ?? box;
      const p = dragPlace(pointerFraction(now, ev.clientX, ev.clientY), grab);
      const to = snap ? snap(p) : p;
      onPlace(to.x, to.y, first);
      first = false;
    };
    const end = () => {
      target.removeEventListener("pointermove", move);
      target.removeEventListener("pointerup", end);
      target.removeEventListener("pointercancel", end);
    };
    target.addEventListener("pointermove", move);
    target.addEventListener("pointerup", end);
    target.addEventListener("pointercancel", end);
  };
  return (
    <div
      className={className}
      style={{ touchAction: "none", ...style }}
      role="slider"
      tabIndex={0}
      aria-label={label}
      aria-valuetext={valueText}
      aria-valuenow={Math.round(y * 100)}
      aria-valuemin={0}
      aria-valuemax={100}
      title={title}
      onPointerDown={down}
      onKeyDown={(e) => {
        const n = nudge(e.key, x, y, e.shiftKey ? step * 5 : step, 0, 1);
        if (!n) return;
        e.preventDefault();
        onPlace(n.x, n.y, !keyRun.current);
        keyRun.current = true;
      }}
      onKeyUp={() => {
        keyRun.current = false;
      }}
      onBlur={() => {
        keyRun.current = false;
      }}
      data-testid={testId}
    >
      {children}
    </div>
  );
}
