import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import { initI18n } from "../i18n";
import { until } from "../testing/until";
import { useBackend, type Backend } from "../transport";
import { Setup } from "./Setup";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function backend(answers: Record<string, () => unknown>): Backend {
  return {
    invoke: async (command) => {
      const a = answers[command];
      if (!a) throw { message: `Command ${command} not found`, support: false };
      return a();
    },
    subscribe: () => {},
    mediaUrl: (p) => p,
  };
}

async function firstStep(answers: Record<string, () => unknown>) {
  await initI18n();
  useBackend(backend(answers));
  const host = document.createElement("div");
  document.body.append(host);
  const done = vi.fn();
  const root = createRoot(host);
  await act(async () => root.render(<Setup onDone={done} />));
  await until("the checks to end", () => done.mock.calls.length > 0 || host.querySelector("[data-step]")?.getAttribute("data-step") !== "checking");
  const step = done.mock.calls.length ? "done" : host.querySelector("[data-step]")?.getAttribute("data-step");
  act(() => root.unmount());
  host.remove();
  return step;
}

afterEach(() => vi.restoreAllMocks());

describe("set-up steps", () => {
  const ready = { ready: true, total_bytes: 0, present_bytes: 0, pending_count: 0, total_count: 0 };
  it.each([
    ["the download first when assets are missing", { assets_status: () => ({ ...ready, ready: false }) }, "assets"],
    ["the benchmark when one is needed", { assets_status: () => ready, calibration_status: () => ({ needed: true }) }, "calibration"],
    ["no benchmark when its status fails", { assets_status: () => ready, default_llm_model: () => ({ chosen: false, model: {} }) }, "model"],
    ["nothing when all is set", { assets_status: () => ready, calibration_status: () => ({ needed: false }), default_llm_model: () => ({ chosen: true, model: {} }) }, "done"],
    ["nothing when every check fails", {}, "done"],
  ])("%s", async (_, answers, want) => {
    expect(await firstStep(answers as Record<string, () => unknown>)).toBe(want);
  });

  const due = { assets_status: () => ({ ...ready, ready: false }), calibration_status: () => ({ needed: true }), default_llm_model: () => ({ chosen: false, model: {} }) };
  it.each([
    [["assets"], "calibration"],
    [["assets", "calibration"], "model"],
    [["model", "assets", "calibration"], "done"],
    ["not a list", "assets"],
  ])("steps passed over before (%j) are not offered again: %s", async (skipped, want) => {
    localStorage.setItem("vorlane-setup-skipped", JSON.stringify(skipped));
    try {
      expect(await firstStep(due)).toBe(want);
    } finally {
      localStorage.clear();
    }
  });
});

describe("the download step", () => {
  it.each([
    [true, "Check again"],
    [false, "Resume download"],
  ])("after a failure that asks for placed files (%s) offers %s, with the core's words", async (placeFiles, label) => {
    await initI18n();
    let deliver: (event: string, payload: unknown) => void = () => {};
    useBackend({
      invoke: async (command) => {
        if (command === "assets_status") return { ready: false, total_bytes: 10, present_bytes: 0, pending_count: 1, total_count: 1 };
        if (command === "download_assets") return null;
        throw { message: `Command ${command} not found`, support: false };
      },
      subscribe: (d) => void (deliver = d),
      mediaUrl: (p) => p,
    });
    const host = document.createElement("div");
    document.body.append(host);
    const root = createRoot(host);
    await act(async () => root.render(<Setup onDone={() => {}} />));
    for (let i = 0; i < 20 && !host.querySelector('[data-testid="setup-assets-start"]'); i++) await act(() => new Promise((r) => setTimeout(r, 5)));
    const button = () => host.querySelector<HTMLButtonElement>('[data-testid="setup-assets-start"]')!;
    await act(async () => button().click());
    const message = "a.onnx can't be downloaded in this build. Put the file at /d/assets/models/a.onnx yourself.";
    await act(async () =>
      deliver("assets://progress", {
        status: "failed", current_file: "", file_index: 0, total_files: 1, downloaded_bytes: 0, total_bytes: 10, fraction: 0,
        error: { message, support: false }, place_files: placeFiles,
      }),
    );
    expect(button().textContent).toBe(label);
    expect(host.textContent).toContain(message);
    expect(host.textContent).not.toContain(placeFiles ? "Resume download" : "Check again");
    act(() => root.unmount());
    host.remove();
  });
});
