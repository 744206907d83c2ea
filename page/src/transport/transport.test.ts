import { afterEach, describe, expect, it, vi } from "vitest";
import { httpBackend, linkState, mediaPath, unwrapReply, watchLink, windowBackend } from "./index";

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
  it("is lost when nothing answers or the core does not know the token, and back when it answers", async () => {
    const seen: string[] = [];
    const stop = watchLink((s) => seen.push(s));
    vi.spyOn(globalThis, "fetch")
      .mockRejectedValueOnce(new TypeError("Failed to fetch"))
      .mockResolvedValueOnce(new Response('"en"', { status: 200 }))
      .mockResolvedValueOnce(new Response('"unauthorized"', { status: 401 }))
      .mockResolvedValueOnce(new Response('{"message":"Bad","support":false}', { status: 400 }));
    const b = httpBackend("http://127.0.0.1:9", "tok");
    await expect(b.invoke("get_running_job", {})).rejects.toMatchObject({ message: "Failed to fetch" });
    expect(linkState()).toBe("lost");
    await b.invoke("get_ui_locale", {});
    expect(linkState()).toBe("connected");
    await expect(b.invoke("get_running_job", {})).rejects.toBeTruthy();
    expect(linkState()).toBe("lost");
    await expect(b.invoke("x", {})).rejects.toEqual({ message: "Bad", support: false }); // an answer, if a refusal
    expect(seen).toEqual(["lost", "connected", "lost", "connected"]);
    stop();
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
