import { act, useState } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Tabs } from "./ui";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// Eight tabs of 100 px in a row 300 px wide: the box shows three at a time.
const KEYS = ["a", "b", "c", "d", "e", "f", "g", "h"] as const;
const ROW_W = 300;
const TAB_W = 100;

let root: Root;
let host: HTMLElement;
beforeEach(() => {
  vi.spyOn(Element.prototype, "getBoundingClientRect").mockImplementation(function (this: Element) {
    const row = this.closest<HTMLElement>('[role="tablist"]');
    if (!row) return new DOMRect(0, 0, 0, 0);
    const i = [...row.children].indexOf(this);
    const x = i < 0 ? 0 : i * TAB_W - row.scrollLeft;
    const w = i < 0 ? ROW_W : TAB_W;
    return { x, y: 0, left: x, top: 0, right: x + w, bottom: 30, width: w, height: 30, toJSON: () => ({}) } as DOMRect;
  });
  const tablist = (el: HTMLElement) => el.getAttribute("role") === "tablist";
  vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockImplementation(function (this: HTMLElement) {
    return tablist(this) ? ROW_W : 0;
  });
  vi.spyOn(HTMLElement.prototype, "scrollWidth", "get").mockImplementation(function (this: HTMLElement) {
    return tablist(this) ? KEYS.length * TAB_W : 0;
  });
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  vi.restoreAllMocks();
});

function Strip() {
  const [active, setActive] = useState<(typeof KEYS)[number]>("a");
  return <Tabs oneRow label="Panels" active={active} onChange={setActive} tabs={KEYS.map((k) => ({ key: k, label: k }))} />;
}

describe("a one-row tab strip", () => {
  it("never wraps, and scrolls the selected tab into view as the arrow keys or a click select it", () => {
    act(() => root.render(<Strip />));
    const row = host.querySelector<HTMLElement>('[role="tablist"]')!;
    const tab = (k: string) => [...row.querySelectorAll<HTMLElement>('[role="tab"]')].find((t) => t.textContent === k)!;
    expect(row.classList.contains("tabs-one-row")).toBe(true);
    expect(row.scrollLeft).toBe(0);
    // Left from the first tab wraps to the last, at the far end of the row.
    act(() => tab("a").focus());
    act(() => void tab("a").dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowLeft", bubbles: true })));
    expect(tab("h").getAttribute("aria-selected")).toBe("true");
    expect(document.activeElement).toBe(tab("h"));
    expect(row.scrollLeft).toBe(8 * TAB_W - ROW_W);
    // A tab already in view moves nothing; one before the view scrolls back just to it.
    act(() => tab("g").click());
    expect(row.scrollLeft).toBe(8 * TAB_W - ROW_W);
    act(() => tab("c").click());
    expect(row.scrollLeft).toBe(2 * TAB_W);
    act(() => void tab("c").dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowLeft", bubbles: true })));
    expect(row.scrollLeft).toBe(TAB_W);
  });

  it("shows an arrow at each end with tabs beyond it, which scrolls that way", () => {
    act(() => root.render(<Strip />));
    const row = host.querySelector<HTMLElement>('[role="tablist"]')!;
    const arrow = (side: string) => host.querySelector<HTMLElement>(`[data-testid="tabs-more-${side}"]`)!;
    const shown = () => ["start", "end"].filter((side) => !arrow(side).classList.contains("tabs-more-off"));
    expect(host.firstElementChild!.classList.contains("tabs-strip-scrolls")).toBe(true);
    expect(shown()).toEqual(["end"]);
    expect(arrow("end").tabIndex).toBe(-1);
    act(() => arrow("end").click());
    act(() => void row.dispatchEvent(new Event("scroll")));
    expect(row.scrollLeft).toBe(ROW_W * 0.7);
    expect(shown()).toEqual(["start", "end"]);
    row.scrollLeft = KEYS.length * TAB_W - ROW_W; // at the far end
    act(() => void row.dispatchEvent(new Event("scroll")));
    expect(shown()).toEqual(["start"]);
    act(() => arrow("start").click());
    expect(row.scrollLeft).toBe(KEYS.length * TAB_W - ROW_W - ROW_W * 0.7);
  });

  it("keeps where the user scrolled it while its owner draws it again with equal tabs, and reveals the selected tab once they change", () => {
    // An owner that draws every animation frame hands a new but equal list each time.
    const draw = (tabs: { key: string; label: string }[]) =>
      act(() => root.render(<Tabs oneRow label="Panels" active="a" onChange={() => {}} tabs={tabs} />));
    draw(KEYS.map((k) => ({ key: k, label: k })));
    const row = host.querySelector<HTMLElement>('[role="tablist"]')!;
    expect(row.scrollLeft).toBe(0);
    const away = KEYS.length * TAB_W - ROW_W; // scrolled by the wheel to the far end, the selected tab out of view
    act(() => void row.dispatchEvent(new WheelEvent("wheel", { deltaY: away, bubbles: true })));
    expect(row.scrollLeft).toBe(away);
    for (let frame = 0; frame < 3; frame++) draw(KEYS.map((k) => ({ key: k, label: k })));
    expect(row.scrollLeft).toBe(away);
    // A renamed tab is a new strip: it measures again and shows the selected tab.
    draw(KEYS.map((k) => ({ key: k, label: k === "b" ? "B" : k })));
    expect(row.scrollLeft).toBe(0);
  });
});
