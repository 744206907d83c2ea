import { describe, expect, it, vi } from "vitest";
import { normalizeLocale, settleLocale } from "./locale";

describe("normalizeLocale", () => {
  it.each([
    [" DE-at ", "de"],
    ["pt-BR", null],
    ["ro_RO", "ro"],
    ["", null],
    [42, null],
  ])("%j → %j", (input, want) => expect(normalizeLocale(input)).toBe(want));
});

describe("settleLocale", () => {
  it("prefers the core's answer", async () => {
    expect(await settleLocale(async () => "fr")).toBe("fr");
  });
  it("ignores an unsupported stored language and boots without an answer in 3 s", async () => {
    vi.useFakeTimers();
    localStorage.setItem("vorlane-locale", "xx");
    const settled = settleLocale(() => new Promise(() => {}));
    await vi.advanceTimersByTimeAsync(3000);
    expect(await settled).toBe("en");
    vi.useRealTimers();
    localStorage.clear();
  });
});
