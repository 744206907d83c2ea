import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { MemoryRouter } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { NoticeProvider } from "../../components/notice";
import { initI18n } from "../../i18n";
import { useBackend } from "../../transport";
import { openEditor, type EditorApi, type OpenedEditor } from "../model";
import { CLIP_ID, clip, job, transcript, video, VIDEO_ID } from "../model/testing";

// The workspace's commands: drafts and follows recorded, the rest quiet.
const calls = vi.hoisted(() => ({ saved: [] as unknown[], deleted: 0, follows: 0, exports: 0, draft: null as unknown }));
vi.mock("../../api", async (importOriginal) => {
  const real = await importOriginal<typeof import("../../api")>();
  const none = () => Promise.reject({ message: "not here", support: false });
  return {
    ...real,
    saveClipDraft: (_: string, draft: unknown) => (calls.saved.push(draft), Promise.resolve(null)),
    deleteClipDraft: () => (calls.deleted++, Promise.resolve(null)),
    planPresetFollows: (args: { frames: unknown[] }) => {
      calls.follows++;
      return Promise.resolve(args.frames.map((_, index) => ({ index, person_id: null, keys: [{ t_ms: 10_000, view: { cx: 0.3, cy: 0.5, zoom: 1, aspect: null }, ease: "linear" }] })));
    },
    getMusicGain: none,
    getWaveform: none,
    getFilmstrip: none,
    getSpeakerTimeline: () => Promise.resolve([]),
    getFacesRange: () => Promise.resolve([]),
    listAssets: () => Promise.resolve([]),
    runEditorAnalysis: () => Promise.resolve(null),
    exportClip: () => (calls.exports++, Promise.resolve(null)),
  };
});
const { Workspace } = await import("./Workspace");

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let deliver: (event: string, payload: unknown) => void = () => {};
let root: Root | null = null;
let host: HTMLElement;

async function opened(): Promise<OpenedEditor> {
  const api = {
    getClip: () => Promise.resolve(clip()),
    getVideo: () => Promise.resolve(video()),
    getJob: (id: string) => Promise.resolve({ id, video_id: VIDEO_ID, pipeline_config: job("fill") }),
    getTranscript: () => Promise.resolve(transcript),
    getPeaks: () => Promise.resolve({ video_id: VIDEO_ID, duration_ms: 120_000, silence_spans: [] }),
    getClipPlan: () => Promise.resolve(null),
    getClipDraft: () => Promise.resolve(calls.draft === null ? null : { clip_id: CLIP_ID, draft: calls.draft, created_at: "", updated_at: "" }),
    getCutSnapWindowMs: () => Promise.resolve(300),
    listAssets: () => Promise.resolve([]),
    listWatermarks: () => Promise.resolve([]),
  } as unknown as EditorApi;
  return openEditor(CLIP_ID, api);
}

beforeEach(async () => {
  await initI18n();
  calls.saved = [];
  calls.deleted = 0;
  calls.follows = 0;
  calls.exports = 0;
  calls.draft = null;
  useBackend({
    invoke: () => Promise.reject({ message: "no core", support: false }),
    subscribe: (d) => {
      deliver = d;
    },
    mediaUrl: (p) => p,
  });
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
  vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(() => {});
  await mount();
});

async function mount() {
  const o = await opened();
  vi.useFakeTimers();
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  await act(async () =>
    root!.render(
      <MemoryRouter>
        <NoticeProvider>
          <Workspace clipId={CLIP_ID} opened={o} />
        </NoticeProvider>
      </MemoryRouter>,
    ),
  );
}
/** Closes the workspace and opens the clip again, with the draft last saved. */
async function reopen() {
  act(() => root?.unmount());
  host.remove();
  vi.useRealTimers();
  calls.draft = calls.saved.at(-1) ?? null;
  await mount();
}
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  host.remove();
  vi.useRealTimers();
  vi.restoreAllMocks();
  localStorage.clear();
});

const byTest = (id: string) => host.querySelector<HTMLElement>(`[data-testid="${id}"]`)!;
const click = (id: string) => act(() => byTest(id).click());
const wait = (ms: number) => act(async () => vi.advanceTimersByTime(ms));
const key = (init: KeyboardEventInit, target: EventTarget = window) =>
  act(() => void target.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, ...init })));

describe("the workspace", () => {
  it("leaves no draft when a change is undone within the draft delay, and saves and deletes one otherwise", async () => {
    expect(byTest("layout-Fill").getAttribute("aria-checked")).toBe("true");
    await click("layout-Split");
    expect(byTest("layout-Split").getAttribute("aria-checked")).toBe("true");
    await wait(500);
    await key({ key: "z", ctrlKey: true });
    expect(byTest("layout-Fill").getAttribute("aria-checked")).toBe("true");
    await wait(2000);
    expect(calls.saved).toEqual([]);
    expect(calls.deleted).toBe(0);

    await click("layout-Four");
    await wait(900);
    expect(calls.saved).toHaveLength(1);
    expect((calls.saved[0] as { state: { segments: { layout: string }[] } }).state.segments[0].layout).toBe("Four");
    await click("undo");
    await wait(900);
    expect(calls.deleted).toBe(1);
    await key({ key: "Z", ctrlKey: true, shiftKey: true });
    expect(byTest("layout-Four").getAttribute("aria-checked")).toBe("true");
  });

  // The edit lives in the draft; after an export it is marked exported, so
  // the clip reopens as exported without a word about unsaved changes.
  it("says a reopened clip's changes were restored until they are exported, and not after", async () => {
    const note = () => host.querySelector('[data-testid="restored-note"]');
    expect(note()).toBeNull();
    await click("layout-Four");
    await wait(900);
    await reopen();
    expect(byTest("layout-Four").getAttribute("aria-checked")).toBe("true");
    expect(note()).not.toBeNull();

    await click("export");
    await act(async () => {
      const input = byTest("export-path") as HTMLInputElement;
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, "/out/");
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    const end = (status: string) =>
      act(async () => deliver("export://progress", { clip_id: CLIP_ID, stage: "rendering", fraction: 1, status, error: null, quality: "hd" }));
    const savedBefore = calls.saved.length;
    // A failed or stopped export marks nothing.
    for (const status of ["failed", "cancelled"]) {
      await click("export-start");
      await end(status);
      expect(note()).not.toBeNull();
      expect(calls.saved).toHaveLength(savedBefore);
    }
    await click("export-start");
    expect(calls.exports).toBe(3);
    await end("completed");
    expect(note()).toBeNull();
    expect(calls.saved.at(-1)).toMatchObject({ exported: true });

    await reopen();
    expect(byTest("layout-Four").getAttribute("aria-checked")).toBe("true");
    expect(note()).toBeNull();
    // A new change after the export is unsaved work again.
    await click("layout-Split");
    await wait(900);
    expect(calls.saved.at(-1)).not.toHaveProperty("exported");
    await reopen();
    expect(note()).not.toBeNull();
  });

  it("leaves Ctrl+Z to a text field that has the focus", async () => {
    await click("layout-Split");
    const field = byTest("segment-start") as HTMLInputElement;
    field.focus();
    await key({ key: "z", ctrlKey: true }, field);
    expect(byTest("layout-Split").getAttribute("aria-checked")).toBe("true");
  });

  it("plans the follows anew when an analysis completes, as part of the edit before it", async () => {
    await act(async () => deliver("editor-analysis://progress", { video_id: VIDEO_ID, stage: "active_speaker", fraction: 1, status: "completed", error: null }));
    await act(async () => {
      await vi.runOnlyPendingTimersAsync();
    });
    expect(calls.follows).toBe(2); // one request per preset segment
    await wait(900);
    expect(calls.saved).toHaveLength(1);
    const saved = calls.saved[0] as { state: { segments: { windows: { keys: unknown[] }[] }[] } };
    expect(saved.state.segments.every((s) => s.windows[0].keys.length === 1)).toBe(true);
  });

  it("follows people when tracking is turned on, in every window of a layout the user switches to, and in a segment whose cut moved", async () => {
    await act(() => byTest("face-tracking").click());
    await act(async () => {
      await vi.runOnlyPendingTimersAsync();
    });
    expect(calls.follows).toBe(2); // turning tracking on frames both preset segments
    await click("layout-Split");
    await act(async () => {
      await vi.runOnlyPendingTimersAsync();
    });
    await wait(900);
    type Saved = { state: { segments: { layout: string; start: number; windows: { keys: unknown[] }[] }[] } };
    let first = (calls.saved.at(-1) as Saved).state.segments[0];
    expect(first.layout).toBe("Split");
    expect(first.windows.map((w) => w.keys.length)).toEqual([1, 1]);

    const start = byTest("segment-start") as HTMLInputElement;
    const before = calls.follows;
    await act(() => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(start, "11");
      start.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await key({ key: "Enter" }, start);
    await act(async () => {
      await vi.runOnlyPendingTimersAsync();
    });
    await wait(900);
    expect(calls.follows).toBe(before + 1);
    first = (calls.saved.at(-1) as Saved).state.segments[0];
    expect(first.start).toBe(11_000);
    expect(first.windows.map((w) => w.keys.length)).toEqual([1, 1]);
  });

  it("shows an overlay's text as it is typed, wrapped as the export wraps it, and undoes one run of typing at once", async () => {
    const tab = [...host.querySelectorAll<HTMLElement>('[role="tab"]')].find((b) => b.textContent === "Texts")!;
    await act(() => tab.click());
    await click("text-add");
    const field = byTest("text-content") as HTMLTextAreaElement;
    const typeText = (v: string) =>
      act(() => {
        Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!.call(field, v);
        field.dispatchEvent(new Event("input", { bubbles: true }));
      });
    await typeText("Wait");
    await typeText("Wait for it");
    const shown = byTest("pv-text");
    expect(shown.textContent).toBe("Wait for it"); // no blur needed
    // 9:16 output, size 64: an em of 1080 × (0.06 + 0.0512) px, lines at most 88 % wide.
    // Wrapped as the export wraps: at most 88 % of the frame wide, whatever the position.
    expect([shown.style.maxWidth, shown.style.width, shown.style.whiteSpace]).toEqual(["88cqw", "max-content", "pre-line"]);
    await act(() => void field.dispatchEvent(new FocusEvent("blur")));
    await click("undo");
    expect(byTest("pv-text").textContent).not.toContain("Wait");
  });

  it("plays and pauses with Space and steps with the arrows, leaving the keys to a focused field", async () => {
    vi.spyOn(HTMLMediaElement.prototype, "play").mockResolvedValue(undefined);
    const time = () => byTest("playhead").textContent ?? "";
    await key({ key: " " }, document.body);
    expect(byTest("play").textContent).toBe("Pause");
    await key({ key: " " }, document.body);
    expect(byTest("play").textContent).toBe("Play");
    expect(time()).toMatch(/^0:00/);
    await key({ key: "ArrowRight", shiftKey: true }, document.body);
    expect(time()).toMatch(/^0:01/);
    const field = byTest("segment-start");
    field.focus();
    await key({ key: " " }, field);
    await key({ key: "ArrowLeft", shiftKey: true }, field);
    expect(byTest("play").textContent).toBe("Play");
    expect(time()).toMatch(/^0:01/);
  });

  it("moves a text dragged on the preview in one undo step", async () => {
    const tab = [...host.querySelectorAll<HTMLElement>('[role="tab"]')].find((b) => b.textContent === "Texts")!;
    await act(() => tab.click());
    await click("text-add");
    const text = byTest("pv-text");
    const frame = text.parentElement!;
    frame.getBoundingClientRect = () => ({ left: 0, top: 0, width: 100, height: 200 }) as DOMRect;
    const left = () => byTest("pv-text").style.left;
    const before = left();
    const pointer = (type: string, x: number) =>
      act(() => void byTest("pv-text").dispatchEvent(Object.assign(new MouseEvent(type, { bubbles: true, clientX: x, clientY: 40, button: 0 }), { pointerId: 1 })));
    await pointer("pointerdown", 50);
    await pointer("pointermove", 60);
    await pointer("pointermove", 70);
    await pointer("pointerup", 70);
    expect(left()).toBe("70%");
    await click("undo");
    expect(left()).toBe(before);
  });

  it("frames a window by hand in one undo step per drag, holding its view still", async () => {
    const slider = byTest("frame-x-0") as HTMLInputElement;
    const setTo = (v: string) =>
      act(() => {
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(slider, v);
        slider.dispatchEvent(new Event("input", { bubbles: true }));
      });
    await setTo("40");
    await setTo("30");
    await act(() => void slider.dispatchEvent(new MouseEvent("pointerup", { bubbles: true })));
    expect((byTest("frame-x-0") as HTMLInputElement).value).toBe("30");
    await wait(900);
    const saved = calls.saved.at(-1) as { state: { segments: { windows: { view: { cx: number }; keys: unknown[] }[] }[] } };
    expect(saved.state.segments[0].windows[0].view.cx).toBeCloseTo(0.3);
    await click("undo");
    expect((byTest("frame-x-0") as HTMLInputElement).value).toBe("50");
  });

  it("builds a custom layout of one to six windows", async () => {
    await click("layout-Custom");
    for (let i = 0; i < 5; i++) await click("window-add");
    expect(host.querySelector('[data-testid="window-add"]')).toBeNull();
    await wait(900);
    const saved = calls.saved.at(-1) as { state: { segments: { layout: string; windows: unknown[] }[] } };
    expect(saved.state.segments[0].layout).toBe("Custom");
    expect(saved.state.segments[0].windows).toHaveLength(6);
  });

  it("keeps the transcript panel's width within its bounds and in local storage", async () => {
    const sep = host.querySelector<HTMLElement>('[role="separator"][aria-orientation="vertical"]')!;
    const before = Number(sep.getAttribute("aria-valuenow"));
    expect(before).toBe(384);
    await key({ key: "ArrowLeft", shiftKey: true }, sep);
    expect(localStorage.getItem("vorlane-editor-transcript-w")).toBe(String(Math.min(448, Math.floor(window.innerWidth / 2))));
    for (let i = 0; i < 20; i++) await key({ key: "ArrowRight", shiftKey: true }, sep);
    expect(localStorage.getItem("vorlane-editor-transcript-w")).toBe(String(Math.min(240, Math.floor(window.innerWidth / 2))));
  });

  it("makes the transcript one Tab stop whose arrow keys move between its words and leave the playhead alone", async () => {
    const words = () => [...host.querySelectorAll<HTMLElement>('[data-testid="tp-word"]')];
    expect(words().length).toBeGreaterThan(3);
    const stops = words().filter((w) => w.tabIndex >= 0);
    expect(stops).toHaveLength(1);
    const time = byTest("playhead").textContent;
    const first = stops[0];
    act(() => first.focus());
    await key({ key: "ArrowRight" }, first);
    const next = words()[words().indexOf(first) + 1];
    expect(document.activeElement).toBe(next);
    expect(byTest("playhead").textContent).toBe(time);
    expect(words().filter((w) => w.tabIndex >= 0)).toEqual([next]);
    await key({ key: "End" }, next);
    expect(document.activeElement).toBe(words().at(-1));
    await key({ key: "Home" }, words().at(-1)!);
    expect(document.activeElement).toBe(words()[0]);
    expect(words().filter((w) => w.tabIndex >= 0)).toEqual([words()[0]]);
  });
});
