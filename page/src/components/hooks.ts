import { useCallback, useEffect, useRef, useState } from "react";
import { listen } from "../transport";
import { errorText } from "./notice";
import type { CommandError } from "../transport";

// Loads data for a view. The result stays in place while a reload runs, so
// the layout does not jump; a failure is kept for an inline notice.
export function useLoad<T>(load: () => Promise<T>, deps: unknown[]) {
  const [data, setData] = useState<T | null>(null);
  const [error, setError] = useState<CommandError | null>(null);
  const [loading, setLoading] = useState(true);
  const seq = useRef(0);
  const loadRef = useRef(load);
  loadRef.current = load;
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
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useEffect(reload, deps);
  return { data, error, loading, reload, setData };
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
