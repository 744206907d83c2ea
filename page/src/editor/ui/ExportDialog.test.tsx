import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { MemoryRouter } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { NoticeProvider } from "../../components/notice";
import { initI18n } from "../../i18n";
import { useBackend } from "../../transport";
import type { RenderPlan } from "../model/types";
import { until } from "../../testing/until";

// What stands at a path, as the core would answer: the folders and files
// named here, nothing elsewhere.
const calls = vi.hoisted(() => ({
  exported: [] as unknown[][],
  cancelled: [] as string[],
  fail: null as null | { message: string; support: boolean },
  kinds: {} as Record<string, string>,
}));
vi.mock("../../api", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../api")>()),
  exportClip: (...args: unknown[]) => (calls.exported.push(args), calls.fail ? Promise.reject(calls.fail) : Promise.resolve(null)),
  cancelExport: (id: string) => (calls.cancelled.push(id), Promise.resolve(null)),
  pathKind: (path: string) => Promise.resolve(calls.kinds[path] ?? "missing"),
  getClip: () => Promise.resolve({ title: "Best bit" }),
}));
const { ExportDialog } = await import("./ExportDialog");

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const plan: RenderPlan = { ratio: "9:16", segments: [], color_fx: [], texts: [], caption: null, censor: null, music: [], voice_volume: [], watermarks: [] };
let deliver: (event: string, payload: unknown) => void = () => {};
let root: Root | null = null;
let host: HTMLElement;

beforeEach(async () => {
  await initI18n();
  calls.exported = [];
  calls.cancelled = [];
  calls.fail = null;
  calls.kinds = { "/out": "folder", "/home/ana/Videos": "folder", "/out/old.mp4": "file" };
  localStorage.clear(); // no folder saved into before
  useBackend({ invoke: () => Promise.reject(new Error("no core")), subscribe: (d) => void (deliver = d), mediaUrl: (p) => p });
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  await act(async () =>
    root!.render(
      <MemoryRouter>
        <NoticeProvider>
          <ExportDialog clipId="clip-1" fullHdOffered={false} buildPlan={() => plan} onClose={() => {}} />
        </NoticeProvider>
      </MemoryRouter>,
    ),
  );
});
afterEach(() => {
  act(() => root?.unmount());
  host.remove();
});

const q = (id: string) => host.querySelector<HTMLElement>(`[data-testid="${id}"]`);
async function start(path: string) {
  const input = q("export-path") as HTMLInputElement;
  await act(async () => {
    const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
    set.call(input, path);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
  await until("the export to be ready", () => !(q("export-start") as HTMLButtonElement).disabled);
  await act(async () => q("export-start")!.click());
}
const progress = (payload: Record<string, unknown>) =>
  act(async () => deliver("export://progress", { clip_id: "clip-1", stage: "rendering", fraction: 0, status: "running", error: null, quality: null, ...payload }));

describe("the export dialog", () => {
  it("sends the plan with the path and quality, follows the progress of its clip only, and cancels", async () => {
    await start("/out/clip.mp4");
    expect(calls.exported).toEqual([["clip-1", "/out/clip.mp4", plan, "hd"]]);
    expect((q("export-quality") as HTMLSelectElement).options.length).toBe(1); // no Full HD for this source
    await progress({ fraction: 0.5 });
    await progress({ clip_id: "other", fraction: 0.9 });
    const bar = host.querySelector('[role="progressbar"]')!;
    expect(bar.getAttribute("aria-valuenow")).toBe("50");
    // The bar is named by what it measures.
    const named = bar.getAttribute("aria-label") ?? document.getElementById(bar.getAttribute("aria-labelledby") ?? "")?.textContent ?? "";
    expect(named).toBe("Rendering");
    await act(async () => q("export-cancel")!.click());
    expect(calls.cancelled).toEqual(["clip-1"]);
    await progress({ status: "cancelled" });
    expect(q("export-cancel")).toBeNull();
    expect(q("export-start")).not.toBeNull();
  });

  it("shows a refused export and a failed render with what was being done", async () => {
    calls.fail = { message: "This clip has no segments.", support: false };
    await start("/out/clip.mp4");
    expect(host.textContent).toContain("Exporting the clip");
    expect(host.textContent).toContain("This clip has no segments.");
    calls.fail = null;
    await start("/out/clip.mp4");
    await progress({ status: "failed", error: { message: "ffmpeg stopped", support: true } });
    expect(host.textContent).toContain("ffmpeg stopped");
    expect(host.querySelector('a[href="/help?new=bug"]')).not.toBeNull();
  });

  it("names the written file when the render completes", async () => {
    await start("/out/clip.mp4");
    await progress({ status: "completed", fraction: 1, quality: "hd" });
    expect(q("export-done")!.textContent).toContain("/out/clip.mp4");
  });

  const typed = (value: string) =>
    act(async () => {
      const input = q("export-path") as HTMLInputElement;
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, value);
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
  const startDisabled = () => (q("export-start") as HTMLButtonElement).disabled;

  it("with no folder known, shows a plain example, says what it needs, and exports once the value is a whole path", async () => {
    const input = q("export-path") as HTMLInputElement;
    expect(input.value).toBe("");
    expect(input.placeholder).toBe("for example /home/you/Videos/Best bit.mp4");
    expect(q("export-path-hint")!.textContent).toContain("whole path");
    expect(startDisabled()).toBe(true);
    await typed("clip.mp4");
    expect(startDisabled()).toBe(true);
    await typed("/out/");
    expect(startDisabled()).toBe(false);
    expect(q("export-path-hint")!.textContent).toBe("Saves the file /out/Best bit.mp4");
    await act(async () => q("export-start")!.click());
    expect(calls.exported[0][1]).toBe("/out/Best bit.mp4");
  });

  it("starts from the video's own folder when nothing was saved before", async () => {
    act(() => root?.unmount());
    root = createRoot(host);
    await act(async () =>
      root!.render(
        <MemoryRouter>
          <NoticeProvider>
            <ExportDialog clipId="clip-1" fullHdOffered={false} sourceFolder="/videos/talks" buildPlan={() => plan} onClose={() => {}} />
          </NoticeProvider>
        </MemoryRouter>,
      ),
    );
    await until("the suggested name", () => (q("export-path") as HTMLInputElement).value === "/videos/talks/Best bit.mp4");
    await until("the export to be ready", () => !startDisabled());
  });

  // Typed without a closing "/", an existing folder is still that folder,
  // and a name without an extension gets ".mp4": the dialog says which file
  // it writes before Export can be pressed.
  it.each([
    ["/home/ana/Videos", "Saves the file /home/ana/Videos/Best bit.mp4", "/home/ana/Videos/Best bit.mp4"],
    ["/out/best", "Saves the file /out/best.mp4", "/out/best.mp4"],
    ["/out/old.mp4", "Saves the file /out/old.mp4, replacing the file there now", "/out/old.mp4"],
  ])("exports %j to the file it names under the field", async (value, says, written) => {
    await typed(value);
    expect(startDisabled()).toBe(true); // not known yet what stands there
    await until("the file it writes", () => q("export-path-hint")?.textContent === says);
    expect(startDisabled()).toBe(false);
    await act(async () => q("export-start")!.click());
    expect(calls.exported.map((c) => c[1])).toEqual([written]);
  });
});
