import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import { changeLanguage, initI18n } from "../i18n";
import type { Locale } from "../i18n/locale";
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

const ROOT = "/home/ana/.local/share/com.bexal.vorlane/assets";
const asset = (file: string, placed = false) => ({ file, path: `${ROOT}/${file}`, needed: file.startsWith("models/"), placed });
const ready = { ready: true, total_bytes: 0, present_bytes: 0, pending_count: 0, total_count: 0, missing: [], root: ROOT, source: "none" };
const lacking = (files: string[], source = "none", placed: string[] = []) => ({
  ...ready,
  ready: false,
  pending_count: files.length,
  missing: files.map((f) => asset(f, placed.includes(f))),
  source,
});
const MODELS = ["models/a.onnx", "models/b.gguf", "models/c.bin"];
const EXTRAS = ["fonts/Anton.ttf", "images/x.jpg", "songs/y.mp3"];

describe("set-up steps", () => {
  it.each([
    ["the download first when models are missing", { assets_status: () => lacking([...MODELS, ...EXTRAS]) }, "assets"],
    ["no download when only fonts and library media are missing", { assets_status: () => lacking(EXTRAS), calibration_status: () => ({ needed: true }) }, "calibration"],
    ["the benchmark when one is needed", { assets_status: () => ready, calibration_status: () => ({ needed: true }) }, "calibration"],
    ["no benchmark when its status fails", { assets_status: () => ready, default_llm_model: () => ({ chosen: false, model: {} }) }, "model"],
    ["nothing when all is set", { assets_status: () => ready, calibration_status: () => ({ needed: false }), default_llm_model: () => ({ chosen: true, model: {} }) }, "done"],
    ["nothing when every check fails", {}, "done"],
  ])("%s", async (_, answers, want) => {
    expect(await firstStep(answers as Record<string, () => unknown>)).toBe(want);
  });

  const due = { assets_status: () => lacking(MODELS), calibration_status: () => ({ needed: true }), default_llm_model: () => ({ chosen: false, model: {} }) };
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

// The set-up page on a back end whose answers the test changes as it goes;
// `send` delivers an event as the core would.
async function openSetup(answers: Record<string, () => unknown>) {
  await initI18n();
  let deliver: (event: string, payload: unknown) => void = () => {};
  useBackend({
    invoke: async (command) => {
      const a = answers[command];
      if (!a) throw { message: `Command ${command} not found`, support: false };
      return a();
    },
    subscribe: (d) => void (deliver = d),
    mediaUrl: (p) => p,
  });
  const host = document.createElement("div");
  document.body.append(host);
  const root = createRoot(host);
  const done = vi.fn();
  await act(async () => root.render(<Setup onDone={done} />));
  return {
    host,
    done,
    button: () => host.querySelector<HTMLButtonElement>('[data-testid="setup-assets-start"]')!,
    send: (payload: Record<string, unknown>) => act(async () => deliver("assets://progress", payload)),
    unmount: () => {
      act(() => root.unmount());
      host.remove();
    },
  };
}

// The set-up page once its download step shows the status it read.
async function mountSetup(answers: Record<string, () => unknown>) {
  const s = await openSetup(answers);
  await until("the download step's status", () => s.host.querySelector('[data-testid="setup-assets"]')?.getAttribute("data-source"));
  return s;
}

const closing = (status: string, error: { message: string; support: boolean } | null = null, placeFiles = false) => ({
  status, current_file: "", file_index: 0, total_files: 6, downloaded_bytes: 0, total_bytes: 0, fraction: 0, error, place_files: placeFiles,
});

describe("the download step", () => {
  it.each([
    [true, "Check again"],
    [false, "Resume download"],
  ])("with an asset host, after a failure that asks for placed files (%s) offers %s, with the core's words", async (placeFiles, label) => {
    const s = await mountSetup({ assets_status: () => lacking(MODELS, "host"), download_assets: () => null });
    expect(s.button().textContent).toBe("Download");
    expect(s.host.querySelector("h1")!.textContent).toBe("Download tools and models");
    expect(s.host.querySelector('[data-testid="setup-assets-own"]')!.textContent).toContain(ROOT);
    await act(async () => s.button().click());
    const message = "The files Vorlane needs can't be downloaded from this asset host in this build. Files still missing: 3.";
    await s.send(closing("failed", { message, support: false }, placeFiles));
    expect(s.button().textContent).toBe(label);
    expect(s.host.textContent).toContain(message);
    expect(s.host.textContent).not.toContain(placeFiles ? "Resume download" : "Check again");
    s.unmount();
  });

  it("without an asset host asks for the models at their paths before anything is pressed, and never for a download", async () => {
    const s = await mountSetup({ assets_status: () => lacking([...MODELS, ...EXTRAS], "none", ["models/b.gguf"]) });
    const text = s.host.textContent!;
    expect(s.host.querySelector("h1")!.textContent).toBe("Put the models in place");
    expect(s.button().textContent).toBe("Check again");
    for (const gone of ["Download", "continues where it stopped", "VORLANE_ASSET_BASE_URL", "the download again"]) expect(text).not.toContain(gone);
    // The models: open, each with its full path, one marked as found.
    const needed = s.host.querySelector<HTMLDetailsElement>('[data-testid="assets-needed"]')!;
    expect(needed.open).toBe(true);
    expect(needed.querySelector("summary")!.textContent).toBe("3 files Vorlane needs are not in place");
    expect([...needed.querySelectorAll("li")].map((li) => li.textContent)).toEqual([
      `${ROOT}/models/a.onnx`,
      `${ROOT}/models/b.gguf` + "found: Check again takes it",
      `${ROOT}/models/c.bin`,
    ]);
    // Fonts and library media: a calm note that Vorlane works without them.
    const optional = s.host.querySelector('[data-testid="assets-optional"]')!;
    expect(optional.querySelector("p")!.textContent).toContain("3 caption fonts and built-in library media files are not in place. They come from an asset host, and this build has none. Vorlane works without them");
    expect([...optional.querySelectorAll("li")].map((li) => li.textContent)).toEqual(EXTRAS.map((f) => `${ROOT}/${f}`));
    expect(s.host.querySelector(".notice-error")).toBeNull();
    s.unmount();
  });

  it("opens on the status the checks read, asked once, without a host never titled as a download, and asks again after a check", async () => {
    const asked: string[] = [];
    // The first answer is the checks'; one asked again stays unanswered, so
    // the step shows what it drew before any second answer could arrive.
    const s = await openSetup({
      assets_status: () => (asked.push("assets_status") === 1 ? lacking([...MODELS, ...EXTRAS]) : new Promise(() => {})),
      download_assets: () => null,
    });
    const step = await until("the download step", () => s.host.querySelector<HTMLElement>('[data-testid="setup-assets"]'));
    expect(step.getAttribute("data-source")).toBe("none");
    expect(s.host.querySelector("h1")!.textContent).toBe("Put the models in place");
    expect(s.button().textContent).toBe("Check again");
    expect(s.host.querySelectorAll('[data-testid="assets-needed"] li')).toHaveLength(MODELS.length);
    expect(asked).toEqual(["assets_status"]);
    await act(async () => s.button().click());
    await s.send(closing("failed", { message: "Files still missing: 3.", support: false }, true));
    expect(asked).toEqual(["assets_status", "assets_status"]);
    s.unmount();
  });

  it("without an asset host, one check shows every model still missing with the count, and the models finish the step", async () => {
    let status = lacking([...MODELS, ...EXTRAS]);
    const s = await mountSetup({ assets_status: () => status, download_assets: () => null, calibration_status: () => ({ needed: false }), default_llm_model: () => ({ chosen: true, model: {} }) });
    await act(async () => s.button().click());
    expect(s.host.textContent).toContain("Checking the placed files…");
    // Two of three placed: the core counts the one left and the list shows it.
    status = lacking([MODELS[2], ...EXTRAS]);
    const message = "This build has no asset host, so Vorlane can't download the files it needs. Files still missing: 1.";
    await s.send(closing("failed", { message, support: false }, true));
    await until("the list of what is left", () => s.host.querySelectorAll('[data-testid="assets-needed"] li').length === 1);
    expect(s.host.querySelector('[data-testid="assets-needed"] summary')!.textContent).toBe("1 file Vorlane needs is not in place");
    expect(s.host.querySelector('[data-testid="assets-needed"] li')!.textContent).toBe(`${ROOT}/models/c.bin`);
    const card = s.host.querySelector(".notice-error")!;
    expect(card.querySelector(".notice-context")!.textContent).toBe("Checking the models");
    expect(card.textContent).toContain(message);
    expect(s.button().textContent).toBe("Check again");
    // All three: the check completes, fonts and library media still missing.
    status = lacking(EXTRAS);
    await act(async () => s.button().click());
    await s.send(closing("completed"));
    await until("the set-up to end", () => s.done.mock.calls.length > 0);
    s.unmount();
  });

  it.each([
    ["de", "Modelle bereitstellen", "Erneut prüfen"],
    ["fr", "Mettre les modèles en place", "Vérifier à nouveau"],
  ])("without an asset host speaks %s", async (lang, title, action) => {
    await initI18n();
    expect(await changeLanguage(lang as Locale)).toBe(true);
    try {
      const s = await mountSetup({ assets_status: () => lacking([...MODELS, ...EXTRAS]) });
      expect(s.host.querySelector("h1")!.textContent).toBe(title);
      expect(s.button().textContent).toBe(action);
      expect(s.host.querySelector('[data-testid="assets-needed"] summary')!.textContent).toContain("3");
      expect(s.host.textContent).not.toContain("VORLANE_ASSET_BASE_URL");
      s.unmount();
    } finally {
      await changeLanguage("en");
      localStorage.clear();
    }
  });
});
