import { useCallback, useEffect, useRef, useState } from "react";
import { listen, watchLink } from "../transport";
import { errorText } from "./notice";
import type { CommandError } from "../transport";

// Loads data for a view. The result stays in place while a reload runs, so
// the layout does not jump; when the deps change (another video, another
// page of a list) nothing of the earlier result is shown while the new one
// loads. A failure is kept for an inline notice; one of the core's link
// loads again by itself once the core answers again. A caller that already
// holds the data for its first deps hands it as `initial`: it is shown at
// once and not asked for again until the deps change or `reload` is called.
export function useLoad<T>(load: () => Promise<T>, deps: unknown[], initial?: T) {
  const [data, setData] = useState<T | null>(initial ?? null);
  const [error, setError] = useState<CommandError | null>(null);
  const [loading, setLoading] = useState(initial === undefined);
  const held = useRef<unknown[] | null>(initial === undefined ? null : deps);
  const seq = useRef(0);
  const loadRef = useRef(load);
  loadRef.current = load;
  const errorRef = useRef(error);
  errorRef.current = error;
  const reload = useCallback(() => {
    const mine = ++seq.current;
    setLoading(true);
    loadRef.current().then(
      (v) => {
        if (mine !== seq.current) return;
        setData(v);
        setError(null);
        setLoading(false);
      },
      (e) => {
        if (mine !== seq.current) return;
        setError(errorText(e));
        setLoading(false);
      },
    );
  }, []);
  useEffect(() => {
    const h = held.current;
    if (h && h.length === deps.length && h.every((d, i) => Object.is(d, deps[i]))) return;
    held.current = null;
    setData(null);
    setError(null);
    reload();
  }, deps); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(
    () =>
      watchLink((s) => {
        if (s === "connected" && errorRef.current?.link) reload();
        // A core started again: the banner says to open its new address.
        else if (s === "stale" && errorRef.current?.link) setError(null);
      }),
    [reload],
  );
  return { data, error, loading, reload, setData };
}

/**
 * Drops a held failure of a call that could not reach the core once the
 * link is no longer lost: the core answers again (the action may simply be
 * repeated) or was started again (its banner says to open the new address).
 * Either way "not answering" is no longer true.
 */
export function useDropLinkError(drop: () => void) {
  const ref = useRef(drop);
  ref.current = drop;
  useEffect(() => watchLink((s) => (s === "connected" || s === "stale") && ref.current()), []);
}

export function useEvent<T>(name: string, handler: (payload: T) => void) {
  const ref = useRef(handler);
  ref.current = handler;
  useEffect(() => listen<T>(name, (p) => ref.current(p)), [name]);
}

export function newRequestId(): string {
  try {
    return crypto.randomUUID();
  } catch {
    return `${Date.now()}-${Math.random().toString(16).slice(2)}`;
  }
}

// One action at a time with its busy flag, and its failure kept with the
// key of what the user was doing (a "…Context" message key) for a notice.
export function useAction() {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<{ context: string; e: CommandError } | null>(null);
  useDropLinkError(() => setError((held) => (held?.e.link ? null : held)));
  const run = async (context: string, f: () => Promise<void>) => {
    setBusy(true);
    setError(null);
    try {
      await f();
    } catch (e) {
      setError({ context, e: errorText(e) });
    } finally {
      setBusy(false);
    }
  };
  return { busy, error, setError, run };
}

// Starts a long-running command and follows its progress event: the latest
// payload, whether it is running, and the failure, taken from a failing
// event (or `fallback` when the event carries none) or from a command that
// could not start. `onEvent` sees every payload after it is kept.
export function useProgressRun<P extends { status: string; error?: CommandError | null }>(
  event: string,
  start: () => Promise<unknown>,
  opts: { failing: readonly string[]; fallback: () => CommandError; onEvent?: (p: P) => void },
) {
  const [progress, setProgress] = useState<P | null>(null);
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<CommandError | null>(null);
  useDropLinkError(() => setError((e) => (e?.link ? null : e)));
  const optsRef = useRef(opts);
  optsRef.current = opts;
  useEvent<P>(event, (p) => {
    setProgress(p);
    if (optsRef.current.failing.includes(p.status)) {
      setRunning(false);
      setError(p.error ?? optsRef.current.fallback());
    }
    optsRef.current.onEvent?.(p);
  });
  const run = async () => {
    setError(null);
    setRunning(true);
    try {
      await start();
    } catch (e) {
      setRunning(false);
      setError(errorText(e));
    }
  };
  return { progress, running, error, run };
}
