// The one way the page talks to the core: invoke(command, args) and
// listen(event, handler). Two back ends: the desktop window's script-message
// bridge, and the loopback HTTP bridge of serve mode.
import { SILENCE_TICK_MS, Silence } from "./silence";

export interface CommandError {
  message: string;
  support: boolean;
  /**
   * Set when the call never reached a core that could answer it: "lost"
   * (nothing answers at the address) or "stale" (a core started again, which
   * refuses this page's key). The page shows its own words for these, never
   * the browser's text.
   */
  link?: "lost" | "stale";
}

export type Unlisten = () => void;
type Handler = (payload: unknown) => void;

export interface Backend {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  subscribe(deliver: (event: string, payload: unknown) => void): void;
  // The address under which the page may load a local file (a video to
  // play): the core serves it only below its data directory or when a
  // command let the file in.
  mediaUrl(path: string): string;
}

// "/media" followed by the absolute path, each part percent-encoded.
export function mediaPath(path: string): string {
  const parts = path.split("/").filter((p) => p !== "");
  return "/media/" + parts.map(encodeURIComponent).join("/");
}

interface WebkitHandler {
  postMessage(message: unknown): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, WebkitHandler | undefined> };
    __vorlaneEvent?: (event: string, payload: unknown) => void;
  }
}

// The core answers every call with {"ok": true, "value": …} or
// {"ok": false, "error": {"message", "support"}}; a rejection carries the error object.
export function unwrapReply(reply: unknown): unknown {
  const r = (typeof reply === "string" ? JSON.parse(reply) : reply) as {
    ok?: boolean;
    value?: unknown;
    error?: CommandError;
  };
  if (r && r.ok === true) return r.value ?? null;
  throw toCommandError(r?.error);
}

export function toCommandError(e: unknown): CommandError {
  if (e && typeof e === "object" && typeof (e as CommandError).message === "string") {
    const c = e as CommandError;
    return { message: c.message, support: Boolean(c.support), ...(c.link ? { link: c.link } : {}) };
  }
  return { message: String(e ?? "unknown error"), support: true };
}

export function windowBackend(handler: WebkitHandler): Backend {
  return {
    async invoke(command, args) {
      const reply = await handler.postMessage(JSON.stringify({ command, args }));
      return unwrapReply(reply);
    },
    subscribe(deliver) {
      window.__vorlaneEvent = (event, payload) => deliver(event, payload);
    },
    mediaUrl(path) {
      return mediaPath(path);
    },
  };
}

// Whether the core answers the page. Only the loopback bridge can lose it:
// its process may stop, pause or be started again while the page stays open
// in the browser. "hung": the core is there but has not answered for a
// while; "lost": nothing answers at the address; "stale": a core answers but
// refuses this page's key (it was started again and printed a new address).
export type LinkState = "connected" | "hung" | "lost" | "stale";
let link: LinkState = "connected";
const linkWatchers = new Set<(s: LinkState) => void>();
function setLink(next: LinkState) {
  if (next === link) return;
  link = next;
  for (const w of [...linkWatchers]) w(next);
}
export function linkState(): LinkState {
  return link;
}
export function watchLink(watcher: (s: LinkState) => void): Unlisten {
  linkWatchers.add(watcher);
  return () => linkWatchers.delete(watcher);
}

/** A refused key outweighs a lost connection, which outweighs a silence. */
export function combineLink(f: { stale: boolean; down: boolean; silent: boolean }): LinkState {
  return f.stale ? "stale" : f.down ? "lost" : f.silent ? "hung" : "connected";
}

// How long the stream waits before it is opened again after the browser gave
// it up, and how often a lost core is asked whether it is back.
const REOPEN_MS = 3000;

export function httpBackend(base: string, token: string): Backend {
  const flags = { stale: false, down: false, silent: false };
  const update = () => setLink(combineLink(flags));
  const silence = new Silence(Date.now(), (silent) => {
    flags.silent = silent;
    update();
  });
  const alive = () => silence.alive(Date.now());
  const answered = (status: number) => {
    flags.down = false;
    if (status === 401) flags.stale = true;
    alive();
    update();
  };
  const unreachable = () => {
    flags.down = true;
    update();
  };

  const call = (command: string, args: Record<string, unknown>) =>
    fetch(`${base}/ipc/${encodeURIComponent(command)}`, {
      method: "POST",
      headers: { "Content-Type": "application/json", Authorization: `Bearer ${token}` },
      body: JSON.stringify(args),
    });

  return {
    async invoke(command, args) {
      let res: Response;
      try {
        res = await call(command, args);
      } catch {
        unreachable(); // nothing listens at the address any more
        throw { message: "", support: false, link: "lost" } satisfies CommandError;
      }
      answered(res.status);
      // A core that does not know this page's key is another start of it.
      if (res.status === 401) throw { message: "", support: false, link: "stale" } satisfies CommandError;
      const text = await res.text();
      let body: unknown = null;
      try {
        body = text ? JSON.parse(text) : null;
      } catch {
        body = { message: text || res.statusText, support: true };
      }
      if (res.ok) return body;
      if (res.status === 404) throw { message: `unknown command ${command}`, support: false };
      throw toCommandError(body);
    },
    subscribe(deliver) {
      // The stream: events, and the bridge's heartbeat while there are none.
      // It breaks when the core stops; the browser opens it again by itself,
      // and an opened stream means the core answers again. A stream the
      // browser gives up on was refused: a core started again refuses the
      // old key, which one call tells.
      const open = () => {
        const source = new EventSource(`${base}/events?token=${encodeURIComponent(token)}`);
        source.onopen = () => answered(200);
        source.onerror = () => {
          unreachable();
          if (source.readyState === EventSource.CLOSED) setTimeout(ask, REOPEN_MS);
        };
        source.addEventListener("heartbeat", alive);
        source.onmessage = (m) => {
          alive();
          deliver("message", JSON.parse(m.data));
        };
        // Named events: the bridge sends "event: NAME"; EventSource needs a
        // listener per name, so each listen() registers its name here.
        named = (name) =>
          source.addEventListener(name, (m) => {
            alive();
            deliver(name, JSON.parse((m as MessageEvent).data));
          });
        for (const name of handlers.keys()) named(name);
      };
      const ask = () =>
        call("get_ui_locale", {}).then(
          (res) => {
            answered(res.status);
            if (res.status !== 401) open();
          },
          () => {
            unreachable();
            setTimeout(ask, REOPEN_MS);
          },
        );
      open();
      setInterval(() => {
        if (!flags.down && !flags.stale) silence.tick(Date.now());
      }, SILENCE_TICK_MS);
    },
    mediaUrl(path) {
      return `${base}${mediaPath(path)}?token=${encodeURIComponent(token)}`;
    },
  };
}

let named: ((name: string) => void) | null = null;
const handlers = new Map<string, Set<Handler>>();
let backend: Backend | null = null;

function deliver(event: string, payload: unknown) {
  for (const h of handlers.get(event) ?? []) {
    try {
      h(payload);
    } catch (e) {
      console.error(e);
    }
  }
}

// Picks the back end: the window's message handler when present, else the
// loopback bridge with the token from the address (kept for reloads).
export function detectBackend(): Backend {
  const handler = window.webkit?.messageHandlers?.vorlane;
  if (handler) return windowBackend(handler);
  const fromHash = new URLSearchParams(window.location.hash.replace(/^#/, "")).get("token");
  let token = fromHash ?? "";
  try {
    if (fromHash) sessionStorage.setItem("vorlane-bridge-token", fromHash);
    else token = sessionStorage.getItem("vorlane-bridge-token") ?? "";
  } catch {
    /* storage unavailable: the token from the address is all we have */
  }
  return httpBackend(window.location.origin, token);
}

export function useBackend(b: Backend) {
  backend = b;
  named = null;
  b.subscribe(deliver);
}

function current(): Backend {
  if (!backend) useBackend(detectBackend());
  return backend!;
}

export function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return current().invoke(command, args) as Promise<T>;
}

export function mediaUrl(path: string): string {
  return current().mediaUrl(path);
}

export function listen<T = unknown>(event: string, handler: (payload: T) => void): Unlisten {
  current();
  let set = handlers.get(event);
  if (!set) {
    set = new Set();
    handlers.set(event, set);
    named?.(event);
  }
  set.add(handler as Handler);
  return () => set!.delete(handler as Handler);
}
