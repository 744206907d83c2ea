import { afterEach, describe, expect, it, vi } from "vitest";
import { combineLink, httpBackend, linkState, mediaPath, unwrapReply, watchLink, windowBackend } from "./index";
import { SILENCE_LIMIT_MS, Silence } from "./silence";

afterEach(() => vi.restoreAllMocks());

describe("window back end", () => {
  it("resolves the value and rejects with the error object", async () => {
    const post = vi
      .fn()
      .mockResolvedValueOnce('{"ok":true,"value":"de"}')
      .mockResolvedValueOnce('{"ok":false,"error":{"message":"Nope","support":true}}');
    const b = windowBackend({ postMessage: post });
    expect(await b.invoke("get_ui_locale", {})).toBe("de");
    expect(JSON.parse(post.mock.calls[0][0])).toEqual({ command: "get_ui_locale", args: {} });
    await expect(b.invoke("x", {})).rejects.toEqual({ message: "Nope", support: true });
  });
  it("treats a reply without ok as a failure", () => {
    expect(() => unwrapReply("{}")).toThrow();
  });
});

describe("loopback back end", () => {
  it("posts the arguments with the token and maps the error statuses", async () => {
    const fetchMock = vi
      .spyOn(globalThis, "fetch")
      .mockResolvedValueOnce(new Response('"en"', { status: 200 }))
      .mockResolvedValueOnce(new Response('{"message":"Bad","support":false}', { status: 400 }))
      .mockResolvedValueOnce(new Response("", { status: 404 }));
    const b = httpBackend("http://127.0.0.1:9", "tok");
    expect(await b.invoke("get_ui_locale", { a: 1 })).toBe("en");
    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toBe("http://127.0.0.1:9/ipc/get_ui_locale");
    expect((init as RequestInit).headers).toMatchObject({ Authorization: "Bearer tok" });
    expect((init as RequestInit).body).toBe('{"a":1}');
    await expect(b.invoke("x", {})).rejects.toEqual({ message: "Bad", support: false });
    await expect(b.invoke("nope", {})).rejects.toMatchObject({ support: false });
  });
});

describe("the core's link", () => {
  it("is lost when nothing answers and back when it answers; a refused key marks it stale for good", async () => {
    const seen: string[] = [];
    const stop = watchLink((s) => seen.push(s));
    vi.spyOn(globalThis, "fetch")
      .mockRejectedValueOnce(new TypeError("Failed to fetch"))
      .mockResolvedValueOnce(new Response('"en"', { status: 200 }))
      .mockResolvedValueOnce(new Response('{"message":"Bad","support":false}', { status: 400 }))
      .mockResolvedValueOnce(new Response('"unauthorized"', { status: 401 }))
      .mockResolvedValueOnce(new Response('"en"', { status: 200 }));
    const b = httpBackend("http://127.0.0.1:9", "tok");
    // The browser's own words never travel: the failure names the link.
    await expect(b.invoke("get_running_job", {})).rejects.toEqual({ message: "", support: false, link: "lost" });
    expect(linkState()).toBe("lost");
    await b.invoke("get_ui_locale", {});
    expect(linkState()).toBe("connected");
    await expect(b.invoke("x", {})).rejects.toEqual({ message: "Bad", support: false }); // an answer, if a refusal
    expect(linkState()).toBe("connected");
    await expect(b.invoke("get_running_job", {})).rejects.toEqual({ message: "", support: false, link: "stale" });
    expect(linkState()).toBe("stale");
    await b.invoke("get_ui_locale", {}); // a later answer cannot mend a key the core refused
    expect(linkState()).toBe("stale");
    expect(seen).toEqual(["lost", "connected", "stale"]);
    stop();
  });

  it.each([
    [{ stale: true, down: true, silent: true }, "stale"],
    [{ stale: false, down: true, silent: true }, "lost"],
    [{ stale: false, down: false, silent: true }, "hung"],
    [{ stale: false, down: false, silent: false }, "connected"],
  ])("weighs %o as %s", (flags, want) => expect(combineLink(flags)).toBe(want));
});

// A stand-in for the browser's event stream, driven by the test.
class FakeSource {
  static CLOSED = 2;
  static last: FakeSource | null = null;
  readyState = 0;
  onopen: (() => void) | null = null;
  onerror: (() => void) | null = null;
  onmessage: ((m: { data: string }) => void) | null = null;
  listeners = new Map<string, ((m: { data: string }) => void)[]>();
  constructor(public url: string) {
    FakeSource.last = this;
  }
  addEventListener(name: string, f: (m: { data: string }) => void) {
    this.listeners.set(name, [...(this.listeners.get(name) ?? []), f]);
  }
  emit(name: string, data = "{}") {
    for (const f of this.listeners.get(name) ?? []) f({ data });
  }
}

describe("a paused core", () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it("is noticed from the stream's silence, within ten seconds, and forgotten at its next heartbeat", () => {
    vi.useFakeTimers();
    vi.stubGlobal("EventSource", FakeSource);
    const b = httpBackend("http://127.0.0.1:9", "tok");
    const got: unknown[] = [];
    b.subscribe((event, payload) => got.push([event, payload]));
    const source = FakeSource.last!;
    source.onopen!();
    expect(linkState()).toBe("connected");
    // An idle core's heartbeats keep it answering.
    for (let i = 0; i < 10; i++) {
      vi.advanceTimersByTime(2000);
      source.emit("heartbeat");
    }
    expect(linkState()).toBe("connected");
    // Paused: no heartbeat any more.
    vi.advanceTimersByTime(SILENCE_LIMIT_MS);
    expect(linkState()).toBe("connected");
    vi.advanceTimersByTime(10_000 - SILENCE_LIMIT_MS - 2000);
    expect(linkState()).toBe("hung");
    source.emit("heartbeat");
    expect(linkState()).toBe("connected");
    expect(got).toEqual([]); // heartbeats are the link's, not the views'
  });

  it("asks once when the browser gives the stream up, and a refused key is a core started again", async () => {
    vi.useFakeTimers();
    vi.stubGlobal("EventSource", FakeSource);
    const fetchMock = vi.spyOn(globalThis, "fetch").mockResolvedValue(new Response('"unauthorized"', { status: 401 }));
    httpBackend("http://127.0.0.1:9", "tok").subscribe(() => {});
    const source = FakeSource.last!;
    source.onopen!();
    source.readyState = FakeSource.CLOSED;
    source.onerror!();
    expect(linkState()).toBe("lost");
    await vi.advanceTimersByTimeAsync(5000);
    expect(fetchMock).toHaveBeenCalledTimes(1);
    expect(linkState()).toBe("stale");
    expect(FakeSource.last).toBe(source); // not opened again with a key that is refused
  });
});

describe("silence", () => {
  it("counts from the last sign of life and not across the page's own sleep", () => {
    const changes: boolean[] = [];
    const s = new Silence(0, (silent) => changes.push(silent), 6000);
    for (let t = 1000; t <= 6000; t += 1000) s.tick(t);
    expect(s.isSilent()).toBe(false);
    s.tick(7000);
    expect(s.isSilent()).toBe(true);
    s.alive(7500);
    expect(s.isSilent()).toBe(false);
    // The page's timers held back for a minute: that gap is the page's, not the core's.
    s.tick(70_000);
    expect(s.isSilent()).toBe(false);
    s.tick(71_000);
    expect(s.isSilent()).toBe(false);
    expect(changes).toEqual([true, false]);
  });
});

describe("media addresses", () => {
  it("percent-encodes each part of the path and adds the token only for the bridge", () => {
    expect(mediaPath("/home/a b/clip #1.mp4")).toBe("/media/home/a%20b/clip%20%231.mp4");
    expect(mediaPath("/x/?.mp4")).toBe("/media/x/%3F.mp4");
    expect(windowBackend({ postMessage: vi.fn() }).mediaUrl("/d/v.mp4")).toBe("/media/d/v.mp4");
    expect(httpBackend("http://127.0.0.1:9", "t k").mediaUrl("/d/v.mp4")).toBe(
      "http://127.0.0.1:9/media/d/v.mp4?token=t%20k",
    );
  });
});
