// Guided tours: a short card of steps the first time a view is opened, each
// step pointing at the part of the view it explains (outlined, scrolled into
// view, the card placed beside it). Seen tours are kept in
// "vorlane-tutorials"; Help can restart them.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { useT } from "../i18n";
import { markTourSeen, toursSeen } from "../storage";
import { tourFor } from "../views/registry";

const GAP = 12;
const MARGIN = 16;

/** Where the card goes for a target box: below it when it fits, else above, else beside; always inside the window. */
export function placeCard(
  target: { top: number; left: number; width: number; height: number } | null,
  card: { width: number; height: number },
  win: { width: number; height: number; left?: number },
): { top: number; left: number; side: "below" | "above" | "corner" } {
  const clampX = (x: number) => Math.max(MARGIN, Math.min(win.width - card.width - MARGIN, x));
  const clampY = (y: number) => Math.max(MARGIN, Math.min(win.height - card.height - MARGIN, y));
  // Without a target: the lower left corner of the view, clear of the
  // notices, which stack in the lower right one.
  if (!target) return { top: clampY(win.height - card.height - MARGIN), left: clampX((win.left ?? 0) + MARGIN), side: "corner" };
  const left = clampX(target.left);
  const bottom = target.top + target.height;
  if (bottom + GAP + card.height <= win.height - MARGIN) return { top: bottom + GAP, left, side: "below" };
  if (target.top - GAP - card.height >= MARGIN) return { top: target.top - GAP - card.height, left, side: "above" };
  return { top: clampY(target.top), left: clampX(target.left + target.width + GAP), side: "corner" };
}

function findTarget(selectors: string[]): HTMLElement | null {
  for (const s of selectors) {
    const el = document.querySelector<HTMLElement>(`main ${s}`);
    if (el && el.getClientRects().length > 0) return el;
  }
  return null;
}

export function Tour({ path }: { path: string }) {
  const { t } = useT();
  const tour = tourFor(path);
  const [step, setStep] = useState(0);
  const [open, setOpen] = useState(false);
  const card = useRef<HTMLElement>(null);
  const [at, setAt] = useState<{ top: number; left: number; side: string } | null>(null);
  useEffect(() => {
    setStep(0);
    setOpen(Boolean(tour && !toursSeen()[tour.id]));
  }, [tour?.id]); // eslint-disable-line react-hooks/exhaustive-deps

  // Follows the step's target: the view may still be loading when the tour
  // opens, and the window may change size or scroll.
  const selectors = tour && open ? tour.targets[step] ?? [] : null;
  useLayoutEffect(() => {
    if (!selectors) return;
    let target: HTMLElement | null = null;
    let scrolled = false;
    const place = () => {
      const found = findTarget(selectors);
      if (found !== target) {
        target?.classList.remove("tour-target");
        found?.classList.add("tour-target");
        target = found;
      }
      if (found && !scrolled) {
        found.scrollIntoView({ block: "nearest" });
        scrolled = true;
      }
      const box = card.current?.getBoundingClientRect();
      const next = placeCard(found?.getBoundingClientRect() ?? null, { width: box?.width ?? 320, height: box?.height ?? 140 }, { width: window.innerWidth, height: window.innerHeight, left: document.querySelector("main")?.getBoundingClientRect().left ?? 0 });
      setAt((a) => (a && a.top === next.top && a.left === next.left && a.side === next.side ? a : next));
    };
    place();
    const id = setInterval(place, 400);
    window.addEventListener("resize", place);
    window.addEventListener("scroll", place, true);
    return () => {
      clearInterval(id);
      window.removeEventListener("resize", place);
      window.removeEventListener("scroll", place, true);
      target?.classList.remove("tour-target");
    };
  }, [selectors?.join("|")]); // eslint-disable-line react-hooks/exhaustive-deps

  if (!tour || !open) return null;
  const close = () => {
    markTourSeen(tour.id);
    setOpen(false);
  };
  const steps = tour.targets.length;
  const last = step >= steps - 1;
  return (
    <aside
      ref={card}
      className={`tour tour-${at?.side ?? "corner"}`}
      style={at ? { top: at.top, left: at.left, right: "auto", bottom: "auto" } : undefined}
      role="dialog"
      aria-label={t("shell.tour.label")}
      data-testid="tour"
      data-side={at?.side ?? "corner"}
      onKeyDown={(e) => e.key === "Escape" && close()}
    >
      <p className="muted small">{t("shell.tour.step", { step: step + 1, steps })}</p>
      <p>{t(`shell.tour.${tour.id}.${step + 1}`)}</p>
      <div className="row">
        <button type="button" className="btn btn-ghost btn-small" onClick={close}>
          {t("shell.tour.skip")}
        </button>
        <button type="button" className="btn btn-small btn-primary" onClick={() => (last ? close() : setStep(step + 1))}>
          {last ? t("shell.tour.done") : t("shell.tour.next")}
        </button>
      </div>
    </aside>
  );
}
