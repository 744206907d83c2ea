import { act } from "react";
import { createRoot } from "react-dom/client";
import { MemoryRouter } from "react-router";
import { describe, expect, it, vi } from "vitest";
import { initI18n } from "../i18n";
import { NOTICE_MS, NoticeProvider, canRetry, errorText, useNotices } from "./notice";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

describe("failure notices", () => {
  it("show the context, the core's message as text, a retry and the support link when asked", async () => {
    await initI18n();
    const retry = vi.fn();
    let fail: ReturnType<typeof useNotices>["fail"] = () => {};
    function Probe() {
      fail = useNotices().fail;
      return null;
    }
    const host = document.createElement("div");
    document.body.append(host);
    const root = createRoot(host);
    await act(async () =>
      root.render(
        <MemoryRouter>
          <NoticeProvider>
            <Probe />
          </NoticeProvider>
        </MemoryRouter>,
      ),
    );
    await act(async () => fail("videos.delete.context", { message: "<img src=x onerror=alert(1)> busy", support: true }, retry));
    const notice = host.querySelector('[data-testid="notice"]')!;
    expect(notice.textContent).toContain("Deleting a video");
    expect(host.querySelector('[data-testid="notice-text"]')!.textContent).toBe("<img src=x onerror=alert(1)> busy");
    expect(notice.querySelector("img")).toBeNull();
    expect(notice.querySelector('a[href="/help?new=bug"]')).not.toBeNull();
    await act(async () => (notice.querySelector("button.btn-small:not(.btn-ghost)") as HTMLButtonElement).click());
    expect(retry).toHaveBeenCalledTimes(1);
    expect(host.querySelector('[data-testid="notice"]')).toBeNull(); // retrying dismisses it

    await act(async () => fail("videos.delete.context", { message: "nope", support: false }));
    const plain = host.querySelector('[data-testid="notice"]')!;
    expect(plain.querySelector("a")).toBeNull();
    expect(plain.querySelectorAll("button")).toHaveLength(1); // dismiss only
    // A call that never reached the core adds nothing: the link's banner says it.
    await act(async () => fail("videos.delete.context", { message: "", support: false, link: "lost" }, retry));
    expect(host.querySelectorAll('[data-testid="notice"]')).toHaveLength(1);
    act(() => root.unmount());
    host.remove();
  });

  it.each([
    [{ message: "", support: false, link: "lost" }, "Vorlane is not answering.", false, true],
    [{ message: "", support: true, link: "stale" }, "Vorlane was started again: open the new address it printed.", false, false],
    [{ message: "This video no longer exists.", support: false }, "This video no longer exists.", false, false],
    [{ message: "The database failed.", support: true }, "The database failed.", true, true],
  ])("show %o as %s (support %s, retry %s)", async (e, text, support, retry) => {
    await initI18n();
    expect(errorText(e)).toMatchObject({ message: text, support });
    expect(canRetry(errorText(e))).toBe(retry);
  });

  it("leave by themselves, a failure later than a confirmation, never while the pointer is on them", async () => {
    await initI18n();
    vi.useFakeTimers();
    try {
      let notices: ReturnType<typeof useNotices> | null = null;
      function Probe() {
        notices = useNotices();
        return null;
      }
      const host = document.createElement("div");
      document.body.append(host);
      const root = createRoot(host);
      await act(async () => root.render(<MemoryRouter><NoticeProvider><Probe /></NoticeProvider></MemoryRouter>));
      const count = () => host.querySelectorAll('[data-testid="notice"]').length;
      await act(async () => {
        notices!.fail("videos.delete.context", { message: "busy", support: false });
        notices!.info("saved", "success");
      });
      expect(count()).toBe(2);
      await act(async () => vi.advanceTimersByTime(NOTICE_MS.success + 10));
      expect(count()).toBe(1);
      const stack = host.querySelector(".notice-stack")!;
      await act(async () => stack.dispatchEvent(new MouseEvent("pointerover", { bubbles: true })));
      await act(async () => vi.advanceTimersByTime(NOTICE_MS.error + 5000));
      expect(count()).toBe(1); // held while the pointer is on it
      await act(async () => stack.dispatchEvent(new MouseEvent("pointerout", { bubbles: true })));
      await act(async () => vi.advanceTimersByTime(2100));
      expect(count()).toBe(0);
      act(() => root.unmount());
      host.remove();
    } finally {
      vi.useRealTimers();
    }
  });
});
