import { afterEach, describe, expect, it, vi } from "vitest";
import { httpBackend, unwrapReply, windowBackend } from "./index";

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
