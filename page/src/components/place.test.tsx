import { act, useRef, useState } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";
import { Placeable, dragPlace, nudge, pointerFraction, type Point } from "./place";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

describe("placing on a frame", () => {
  it("nudges with the arrow keys within bounds", () => {
    expect(nudge("ArrowLeft", 0.5, 0.5, 0.01, 0, 1)).toEqual({ x: 0.49, y: 0.5 });
    expect(nudge("ArrowDown", 0.5, 1, 0.01, 0, 1)).toEqual({ x: 0.5, y: 1 });
    expect(nudge("Enter", 0.5, 0.5, 0.01, 0, 1)).toBeNull();
  });

  it("keeps the grabbed point under the pointer and the item inside the frame", () => {
    const box = { left: 100, top: 50, width: 200, height: 400 };
    expect(pointerFraction(box, 200, 250)).toEqual({ x: 0.5, y: 0.5 });
    // grabbed 0.1 right of the centre: the centre follows 0.1 left of the pointer
    expect(dragPlace({ x: 0.7, y: 0.5 }, { x: 0.1, y: 0 })).toEqual({ x: expect.closeTo(0.6, 9), y: 0.5 });
    expect(dragPlace({ x: -0.3, y: 1.4 }, { x: 0, y: 0 })).toEqual({ x: 0, y: 1 });
  });
});

describe("a placeable item", () => {
  let root: Root | null = null;
  let host: HTMLElement;
  afterEach(() => {
    act(() => root?.unmount());
    host?.remove();
  });

  // The item on a 200 × 400 frame at (100, 50), recording each move.
  function mount(moves: { p: Point; first: boolean }[]) {
    function Host() {
      const frame = useRef<HTMLDivElement>(null);
      const [at, setAt] = useState<Point>({ x: 0.5, y: 0.5 });
      return (
        <div ref={frame}>
          <Placeable
            frame={frame}
            x={at.x}
            y={at.y}
            onPlace={(x, y, first) => {
              moves.push({ p: { x, y }, first });
              setAt({ x, y });
            }}
            label="Text"
            valueText=""
            testId="item"
          >
            Hi
          </Placeable>
        </div>
      );
    }
    host = document.createElement("div");
    document.body.append(host);
    root = createRoot(host);
    act(() => root!.render(<Host />));
    const item = host.querySelector<HTMLElement>('[data-testid="item"]')!;
    (item.parentElement as HTMLElement).getBoundingClientRect = () => ({ left: 100, top: 50, width: 200, height: 400 }) as DOMRect;
    return item;
  }
  const pointer = (type: string, x: number, y: number) => {
    const e = new MouseEvent(type, { bubbles: true, clientX: x, clientY: y, button: 0 });
    Object.assign(e, { pointerId: 1 });
    return e;
  };

  it("is dragged as one move", () => {
    const moves: { p: Point; first: boolean }[] = [];
    const item = mount(moves);
    act(() => {
      item.dispatchEvent(pointer("pointerdown", 210, 250)); // 0.05 right of its centre
      item.dispatchEvent(pointer("pointermove", 230, 250));
      item.dispatchEvent(pointer("pointermove", 250, 290));
      item.dispatchEvent(pointer("pointerup", 250, 290));
      item.dispatchEvent(pointer("pointermove", 290, 290)); // after the drag: nothing
    });
    expect(moves.map((m) => m.first)).toEqual([true, false]);
    expect(moves[1].p.x).toBeCloseTo(0.7, 9);
    expect(moves[1].p.y).toBeCloseTo(0.6, 9);
    expect(item.getAttribute("role")).toBe("slider");
  });

  it("moves with the keys, a held key being one move", () => {
    const moves: { p: Point; first: boolean }[] = [];
    const item = mount(moves);
    const key = (type: string, k: string, shiftKey = false) => act(() => void item.dispatchEvent(new KeyboardEvent(type, { key: k, shiftKey, bubbles: true })));
    key("keydown", "ArrowRight");
    key("keydown", "ArrowRight");
    key("keyup", "ArrowRight");
    key("keydown", "ArrowUp", true);
    key("keydown", "Enter");
    expect(moves.map((m) => m.first)).toEqual([true, false, true]);
    expect(moves[1].p.x).toBeCloseTo(0.52, 9);
    expect(moves[2].p.y).toBeCloseTo(0.45, 9);
  });
});
