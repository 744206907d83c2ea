// Small building blocks shared by every view.
import { useCallback, useEffect, useId, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { useT } from "../i18n";

export function Page({ title, actions, children, wide }: { title: string; actions?: ReactNode; children: ReactNode; wide?: boolean }) {
  return (
    <section className={wide ? "page page-wide" : "page"}>
      <header className="page-header">
        <h1>{title}</h1>
        {actions && <div className="page-actions">{actions}</div>}
      </header>
      {children}
    </section>
  );
}

/**
 * A progress bar. Its accessible name is its visible label, else `name`,
 * else the page's word for work under way: a bar is never announced
 * without saying what it measures.
 */
export function Progress({ value, label, name }: { value: number | null; label?: string; name?: string }) {
  const { t } = useT();
  const labelId = useId();
  const pct = value === null || !Number.isFinite(value) ? null : Math.max(0, Math.min(1, value)) * 100;
  return (
    <div className="progress" data-testid="progress">
      {label && (
        <div className="progress-label" id={labelId}>
          {label}
        </div>
      )}
      <div
        className={`progress-track${pct === null ? " progress-indeterminate" : ""}`}
        role="progressbar"
        aria-labelledby={label ? labelId : undefined}
        aria-label={label ? undefined : (name ?? t("common.working"))}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={pct === null ? undefined : Math.round(pct)}
      >
        <div className="progress-fill" style={{ width: pct === null ? undefined : `${pct}%` }} />
      </div>
    </div>
  );
}

export function Empty({ title, hint, action }: { title: string; hint?: string; action?: ReactNode }) {
  return (
    <div className="empty" data-testid="empty">
      <p className="empty-title">{title}</p>
      {hint && <p className="muted">{hint}</p>}
      {action}
    </div>
  );
}

// Placeholder rows of the final height while a list loads: nothing jumps.
export function SkeletonRows({ rows = 4 }: { rows?: number }) {
  return (
    <ul className="list" aria-busy="true">
      {Array.from({ length: rows }, (_, i) => (
        <li key={i} className="list-row skeleton" />
      ))}
    </ul>
  );
}

export function Pager({ offset, limit, total, onPage }: { offset: number; limit: number; total: number; onPage: (o: number) => void }) {
  const { t } = useT();
  if (total <= limit) return null;
  const page = Math.floor(offset / limit) + 1;
  const pages = Math.max(1, Math.ceil(total / limit));
  return (
    <nav className="pager" aria-label={t("ui.pager.label")}>
      <button type="button" className="btn btn-ghost btn-small" disabled={offset === 0} onClick={() => onPage(Math.max(0, offset - limit))}>
        {t("ui.pager.previous")}
      </button>
      <span className="muted">{t("ui.pager.position", { page, pages })}</span>
      <button type="button" className="btn btn-ghost btn-small" disabled={page >= pages} onClick={() => onPage(offset + limit)}>
        {t("ui.pager.next")}
      </button>
    </nav>
  );
}

/**
 * A row of tabs; the arrow keys move between them. With `oneRow` the tabs
 * never wrap: a row wider than its box scrolls sideways (by its scroll bar,
 * the mouse wheel, the arrow keys, or the arrows at its ends, which show
 * that more tabs lie that way), and the selected tab is always scrolled into
 * view.
 */
export function Tabs<K extends string>({
  tabs,
  active,
  onChange,
  label,
  oneRow,
}: {
  tabs: { key: K; label: string }[];
  active: K;
  onChange: (k: K) => void;
  label: string;
  oneRow?: boolean;
}) {
  const list = useRef<HTMLDivElement>(null);
  // Which ends of a one-row strip have tabs out of view beyond them.
  const [beyond, setBeyond] = useState({ start: false, end: false });
  const measure = useCallback(() => {
    const row = list.current;
    if (!row) return;
    const start = row.scrollLeft > 1;
    const end = row.scrollLeft + row.clientWidth < row.scrollWidth - 1;
    setBeyond((b) => (b.start === start && b.end === end ? b : { start, end }));
  }, []);
  // Owners may hand a new but equal list on every render (the editor does,
  // each frame during playback): the strip measures again and reveals the
  // selected tab only when the tabs themselves or the selection change, so
  // that it stays where the user scrolled it in between.
  const tabsKey = tabs.map((t) => t.key + "\u0000" + t.label).join("\n");
  useLayoutEffect(() => {
    const row = list.current;
    const tab = row?.querySelector<HTMLElement>('[aria-selected="true"]');
    if (oneRow && row && tab) revealInRow(row, tab);
    if (oneRow) measure();
  }, [oneRow, active, tabsKey, measure]);
  useEffect(() => {
    const row = list.current;
    if (!oneRow || !row || typeof ResizeObserver !== "function") return;
    const watch = new ResizeObserver(measure);
    watch.observe(row);
    return () => watch.disconnect();
  }, [oneRow, measure]);
  const onKey = (e: React.KeyboardEvent, i: number) => {
    const d = e.key === "ArrowRight" ? 1 : e.key === "ArrowLeft" ? -1 : 0;
    if (!d) return;
    const next = tabs[(i + d + tabs.length) % tabs.length];
    onChange(next.key);
    // The key is the tabs' own: the browser would also scroll a one-row
    // strip by it. The strip scrolls the selected tab into view itself, once
    // it is drawn selected, with its own width.
    e.preventDefault();
    (e.currentTarget.parentElement?.children[(i + d + tabs.length) % tabs.length] as HTMLElement | undefined)?.focus({ preventScroll: oneRow });
  };
  // A vertical wheel turn scrolls a one-row strip sideways.
  const onWheel = (e: React.WheelEvent<HTMLDivElement>) => {
    const row = e.currentTarget;
    if (oneRow && e.deltaY !== 0 && e.deltaX === 0 && row.scrollWidth > row.clientWidth) row.scrollLeft += e.deltaY;
  };
  const strip = (
    <div ref={list} className={oneRow ? "tabs tabs-one-row" : "tabs"} role="tablist" aria-label={label} onWheel={onWheel} onScroll={oneRow ? measure : undefined}>
      {tabs.map((tab, i) => (
        <button
          key={tab.key}
          type="button"
          role="tab"
          aria-selected={tab.key === active}
          tabIndex={tab.key === active ? 0 : -1}
          className={`tab${tab.key === active ? " tab-active" : ""}`}
          onClick={() => onChange(tab.key)}
          onKeyDown={(e) => onKey(e, i)}
        >
          {tab.label}
        </button>
      ))}
    </div>
  );
  if (!oneRow) return strip;
  // The end arrows are for the pointer (the keys reach every tab already):
  // out of the Tab order and hidden from assistive technology.
  const more = (side: "start" | "end") => (
    <button
      type="button"
      className={`tabs-more${beyond[side] ? "" : " tabs-more-off"}`}
      tabIndex={-1}
      aria-hidden="true"
      onMouseDown={(e) => e.preventDefault()}
      onClick={() => {
        const row = list.current;
        if (row) row.scrollLeft += (side === "start" ? -1 : 1) * Math.max(40, row.clientWidth * 0.7);
      }}
      data-testid={`tabs-more-${side}`}
    >
      {side === "start" ? "‹" : "›"}
    </button>
  );
  return (
    <div className={`tabs-strip${beyond.start || beyond.end ? " tabs-strip-scrolls" : ""}`}>
      {more("start")}
      {strip}
      {more("end")}
    </div>
  );
}

/** Scrolls a row sideways, no further than needed, so that `item` is wholly in view. */
export function revealInRow(row: HTMLElement, item: HTMLElement): void {
  const box = row.getBoundingClientRect();
  const at = item.getBoundingClientRect();
  const left = at.left - box.left + row.scrollLeft;
  const right = left + at.width;
  if (left < row.scrollLeft) row.scrollLeft = left;
  else if (right > row.scrollLeft + box.width) row.scrollLeft = right - box.width;
}

/**
 * A bar that sticks to the bottom of the window over the page (a form's
 * actions). While it is shown the page's scroll padding at the bottom is its
 * height and a little room, so a control reached with Tab, or scrolled to,
 * is never left under it.
 */
export function StickyBar({ className, children }: { className: string; children: ReactNode }) {
  const bar = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const el = bar.current;
    if (!el) return;
    const page = document.documentElement;
    const fit = () => page.style.setProperty("scroll-padding-bottom", `${Math.ceil(el.getBoundingClientRect().height) + STICKY_ROOM_PX}px`);
    fit();
    const watch = typeof ResizeObserver === "function" ? new ResizeObserver(fit) : null;
    watch?.observe(el);
    return () => {
      watch?.disconnect();
      page.style.removeProperty("scroll-padding-bottom");
    };
  }, []);
  return (
    <div ref={bar} className={className}>
      {children}
    </div>
  );
}
/** Room kept between a control scrolled into view and a sticky bar: its focus ring and a little air. */
const STICKY_ROOM_PX = 8;

export function Field({ label, children, hint }: { label: string; children: ReactNode; hint?: string }) {
  return (
    <label className="field">
      <span className="field-label">{label}</span>
      {children}
      {hint && <span className="field-hint muted">{hint}</span>}
    </label>
  );
}

// The check box and the slider with its label and value, as every form uses them.
export function Check({ label, checked, onChange, testId }: { label: string; checked: boolean; onChange: (v: boolean) => void; testId?: string }) {
  return (
    <label className="check">
      <input type="checkbox" checked={checked} onChange={(e) => onChange(e.target.checked)} data-testid={testId} />
      {label}
    </label>
  );
}

export function Slider({
  label,
  value,
  min,
  max,
  step,
  onChange,
  unit = "",
  testId,
}: {
  label: string;
  value: number;
  min: number;
  max: number;
  step: number;
  onChange: (v: number) => void;
  unit?: string;
  testId?: string;
}) {
  return (
    <label className="field slider">
      <span className="field-label">
        {label} <span className="num">{`${value}${unit}`}</span>
      </span>
      <input type="range" min={min} max={max} step={step} value={value} onChange={(e) => onChange(Number(e.target.value))} data-testid={testId} />
    </label>
  );
}

export function useDebounced<T>(value: T, ms: number): T {
  const [v, setV] = useState(value);
  useEffect(() => {
    const id = setTimeout(() => setV(value), ms);
    return () => clearTimeout(id);
  }, [value, ms]);
  return v;
}

// The colour effects in the order of the preview sheet (public/effects.webp:
// tiles of 320x180 in a 4x2 grid, made by scripts/page-assets).
export const COLOR_EFFECTS = ["original", "vivid", "warm", "vintage", "faded", "dramatic", "bw", "noir"] as const;
export type ColorEffect = (typeof COLOR_EFFECTS)[number];

export function EffectPreview({ effect, width = 160 }: { effect: ColorEffect; width?: number }) {
  const i = COLOR_EFFECTS.indexOf(effect);
  const scale = width / 320;
  return (
    <span
      className="effect-preview"
      aria-hidden="true"
      style={{
        width,
        height: 180 * scale,
        backgroundImage: "url(/effects.webp)",
        backgroundSize: `${1280 * scale}px ${360 * scale}px`,
        backgroundPosition: `${-(i % 4) * 320 * scale}px ${-Math.floor(i / 4) * 180 * scale}px`,
      }}
    />
  );
}
