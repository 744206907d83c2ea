import { act } from "react";
import { createRoot } from "react-dom/client";
import { describe, expect, it } from "vitest";
import { NoticeProvider } from "../components/notice";
import { initI18n } from "../i18n";
import { until } from "../testing/until";
import { useBackend } from "../transport";
import { UpdateBanner } from "./UpdateBanner";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

describe("the update banner", () => {
  it("offers the release notes of the update, shown as text", async () => {
    await initI18n();
    const notes = "<b>Faster</b> exports\n- captions <img src=x onerror=alert(1)>";
    useBackend({
      invoke: async (command) => {
        if (command === "check_for_update") return { version: "2.0.0", current_version: "1.0.0", notes, critical: false };
        return null;
      },
      subscribe: () => {},
      mediaUrl: (p) => p,
    });
    const host = document.createElement("div");
    document.body.append(host);
    const root = createRoot(host);
    await act(async () => root.render(<NoticeProvider><UpdateBanner /></NoticeProvider>));
    const open = await until("the update's notes link", () => host.querySelector<HTMLButtonElement>('[data-testid="update-notes-open"]'));
    expect(open.textContent).toBe("What’s new");
    await act(async () => open.click());
    const shown = document.querySelector('[data-testid="update-notes"]')!;
    expect(shown.textContent).toBe(notes);
    expect(shown.querySelector("b, img")).toBeNull();
    expect(document.body.textContent).toContain("What’s new in 2.0.0");
    act(() => root.unmount());
    host.remove();
  });
});
