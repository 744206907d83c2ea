import { act } from "react";
import { createRoot } from "react-dom/client";
import { MemoryRouter } from "react-router";
import { describe, expect, it, vi } from "vitest";
import { NOTICE_MS, NoticeProvider } from "../components/notice";
import { initI18n } from "../i18n";
import { useBackend } from "../transport";
import { Frame } from "./Frame";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

describe("the core's notices", () => {
  it("show what the core tells during a render as a warning in the frame, as text, until it has been read", async () => {
    await initI18n();
    let deliver: (event: string, payload: unknown) => void = () => {};
    useBackend({
      invoke: () => Promise.reject({ message: "no core", support: false }),
      subscribe: (d) => {
        deliver = d;
      },
      mediaUrl: (p) => p,
    });
    vi.useFakeTimers();
    const host = document.createElement("div");
    document.body.append(host);
    const root = createRoot(host);
    try {
      await act(async () =>
        root.render(
          <MemoryRouter>
            <NoticeProvider>
              <Frame>
                <p>a view</p>
              </Frame>
            </NoticeProvider>
          </MemoryRouter>,
        ),
      );
      expect(host.querySelector('[data-testid="notice"]')).toBeNull();
      const body = "The caption font <b>No Such Font</b> is not installed, so these clips' captions use a system font.";
      await act(async () => deliver("app://notice", { title: "Captions in a substitute font", body }));
      const notice = host.querySelector<HTMLElement>('[data-testid="notice"]')!;
      expect(notice).not.toBeNull();
      expect(notice.className).toContain("notice-warning");
      expect(notice.getAttribute("role")).toBe("status");
      expect(notice.querySelector(".notice-context")!.textContent).toBe("Captions in a substitute font");
      expect(notice.querySelector('[data-testid="notice-text"]')!.textContent).toBe(body);
      expect(notice.querySelector("b")).toBeNull();
      // Other events leave the notices alone; the warning stays as long as a failure's.
      await act(async () => deliver("pipeline://progress", { job_id: "j", status: "running" }));
      await act(async () => vi.advanceTimersByTime(NOTICE_MS.info + 10));
      expect(host.querySelectorAll('[data-testid="notice"]')).toHaveLength(1);
      await act(async () => vi.advanceTimersByTime(NOTICE_MS.warning));
      expect(host.querySelector('[data-testid="notice"]')).toBeNull();
    } finally {
      act(() => root.unmount());
      host.remove();
      vi.useRealTimers();
    }
  });
});
