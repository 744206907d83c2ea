// Notices: every failed command is shown with what the user was doing (a
// "…context" key), the core's message as plain text, a retry when the action
// can be repeated, and a way to support when the error asks for it.
import { createContext, useCallback, useContext, useMemo, useRef, useState, type ReactNode } from "react";
import { Link } from "react-router";
import { translate, useT } from "../i18n";
import { toCommandError, type CommandError } from "../transport";

export interface NoticeData {
  id: number;
  tone: "error" | "warning" | "info" | "success";
  context?: string; // catalogue key naming what the user was doing
  title?: string; // already rendered heading (a notice the core sent)
  text: string; // already rendered text (the core's message or a page message)
  support?: boolean;
  retry?: () => void;
}

interface Notices {
  fail: (contextKey: string, error: unknown, retry?: () => void) => void;
  info: (text: string, tone?: "info" | "success") => void;
  /** What the core tells while work runs ("app://notice"): its heading and text, already rendered. */
  warn: (title: string, text: string) => void;
  dismiss: (id: number) => void;
}

const Ctx = createContext<Notices | null>(null);

/**
 * A failure as the page shows it. A call that never reached a core able to
 * answer says so in the page's own words (the banner says what to do), with
 * no way to support: support cannot help a stopped program.
 */
export function errorText(e: unknown): CommandError {
  const c = e instanceof Error ? { message: e.message, support: false } : toCommandError(e);
  if (!c.link) return c;
  return { message: translate(c.link === "stale" ? "shell.link.staleCall" : "shell.link.lostCall"), support: false, link: c.link };
}

/**
 * Whether asking for the same thing again may succeed: yes when the core
 * could not be reached or failed inside (a failure that asks for support);
 * no when it answered plainly why not (the video is gone, the id is none)
 * or refuses this page's key.
 */
export function canRetry(e: CommandError): boolean {
  return e.link ? e.link === "lost" : e.support;
}

/** The notice of a failed load: what was being opened, why not, and a retry where one may succeed. */
export function LoadNotice({ context, load }: { context: string; load: { error: CommandError | null; reload: () => void } }) {
  if (!load.error) return null;
  const e = load.error;
  return <NoticeCard notice={{ tone: "error", context, text: e.message, support: e.support, retry: canRetry(e) ? load.reload : undefined }} />;
}

export function NoticeCard({ notice, onDismiss, id }: { notice: Omit<NoticeData, "id">; onDismiss?: () => void; id?: number }) {
  const { t } = useT();
  return (
    <div className={`notice notice-${notice.tone}`} role={notice.tone === "error" ? "alert" : "status"} data-testid="notice" data-notice={id}>
      <div className="notice-body">
        {notice.context && <strong className="notice-context">{t(notice.context)}</strong>}
        {notice.title && <strong className="notice-context">{notice.title}</strong>}
        <span className="notice-text" data-testid="notice-text">
          {notice.text}
        </span>
      </div>
      <div className="notice-actions">
        {notice.support && (
          <Link className="btn btn-ghost btn-small" to="/help?new=bug">
            {t("common.contactSupport")}
          </Link>
        )}
        {notice.retry && (
          <button type="button" className="btn btn-small" onClick={notice.retry}>
            {t("common.retry")}
          </button>
        )}
        {onDismiss && (
          <button type="button" className="btn btn-ghost btn-small" aria-label={t("common.dismiss")} onClick={onDismiss}>
            ×
          </button>
        )}
      </div>
    </div>
  );
}

// How long a notice stays: a confirmation briefly, a failure or a warning
// long enough to read it and choose retry or support. Neither leaves while the pointer or
// the keyboard focus is on the notices.
export const NOTICE_MS = { info: 5000, success: 5000, warning: 15000, error: 15000 } as const;

export function NoticeProvider({ children }: { children: ReactNode }) {
  const [list, setList] = useState<NoticeData[]>([]);
  const next = useRef(1);
  const held = useRef(false);
  const dismiss = useCallback((id: number) => setList((l) => l.filter((n) => n.id !== id)), []);
  const expire = useCallback(
    (id: number, ms: number) =>
      setTimeout(() => (held.current ? expire(id, 2000) : dismiss(id)), ms),
    [dismiss],
  );
  const push = useCallback((n: Omit<NoticeData, "id">) => {
    const id = next.current++;
    setList((l) => [...l.slice(-4), { ...n, id }]);
    expire(id, NOTICE_MS[n.tone]);
  }, [expire]);
  const api = useMemo<Notices>(
    () => ({
      fail: (context, error, retry) => {
        const e = errorText(error);
        if (e.link) return; // the banner of the core's link says it, and what to do
        push({
          tone: "error",
          context,
          text: e.message,
          support: e.support,
          retry: retry
            ? () => {
                retry();
              }
            : undefined,
        });
      },
      info: (text, tone = "info") => push({ tone, text }),
      warn: (title, text) => push({ tone: "warning", title, text }),
      dismiss,
    }),
    [push, dismiss],
  );
  return (
    <Ctx.Provider value={api}>
      {children}
      <div
        className="notice-stack"
        aria-live="polite"
        onPointerEnter={() => (held.current = true)}
        onPointerLeave={() => (held.current = false)}
        onFocus={() => (held.current = true)}
        onBlur={() => (held.current = false)}
        onKeyDown={(e) => {
          if (e.key !== "Escape") return;
          const id = Number((e.target as HTMLElement).closest<HTMLElement>("[data-notice]")?.dataset.notice);
          if (id) dismiss(id);
        }}
      >
        {list.map((n) => (
          <NoticeCard
            key={n.id}
            id={n.id}
            notice={{ ...n, retry: n.retry ? () => (dismiss(n.id), n.retry!()) : undefined }}
            onDismiss={() => dismiss(n.id)}
          />
        ))}
      </div>
    </Ctx.Provider>
  );
}

export function useNotices(): Notices {
  const c = useContext(Ctx);
  if (!c) throw new Error("useNotices outside NoticeProvider");
  return c;
}
