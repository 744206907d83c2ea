// Waiting in the page's tests for a state, never for a time: `until` asks
// `check` after each turn of the event loop (inside act, so that React has
// applied what the answers changed) until it answers something truthy,
// which it returns. The limit is a hang guard only, below the runner's own
// (vite.config.ts). Not for tests under fake timers: their clock does not
// run by itself.
import { act } from "react";

export const PATIENCE_MS = 120_000;

export async function until<T>(what: string, check: () => T, limitMs = PATIENCE_MS): Promise<NonNullable<T>> {
  const end = Date.now() + limitMs;
  for (;;) {
    const got = check();
    if (got) return got as NonNullable<T>;
    if (Date.now() > end) throw new Error(`still waiting for ${what} after ${limitMs} ms`);
    await act(() => new Promise<void>((r) => setTimeout(r, 5)));
  }
}
