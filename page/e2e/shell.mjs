// End-to-end walk of what the page says about the core and the user's
// language, in headless Chromium against serve mode:
//   node e2e/shell.mjs PATH/TO/vorlane
// 1. A core paused with SIGSTOP brings the "not answering" notice on the
//    set-up screen and on the videos view, and it clears after SIGCONT; the
//    set-up steps skipped once stay skipped on a reload.
// 2. A video's running run shows the job's own stage, as the sidebar does; a
//    deleted video's address shows nothing of the video seen before it and
//    offers no retry.
// 3. axe-core's contrast check finds no text under 4.5:1 on the main views,
//    in the light and the dark theme.
// 4. In German, the set-up steps, Get Clips, Settings and the editor show no
//    text of the English catalogue, and numbers are written the German way.
// 5. A stopped core on the set-up screen, and a core started again (the
//    page's key refused), each bring one notice saying what to do, never a
//    raw transport error or a way to support; once the core was started
//    again, the stopped core's failure no longer shows beside that notice.
// Prints "shell: ok" and exits 0 on success; exits 1 with the reason.

import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { binaryArg, catalogue, fileSource, go, jobConfig, makeBlank, makeRenderedClip, makeTalk, PATIENCE_MS, repo, skipSetup, talkTranscript, until, walk } from "./harness.mjs";

const binary = binaryArg("shell.mjs");
const w = walk("shell");
const { scratch } = w;
const mark = w.mark;

// Media: two short talks (two videos), a rendered clip, and a source long
// enough for a run (Get Clips needs two minutes).
const alpha = join(scratch, "alpha talk.mp4");
const beta = join(scratch, "beta talk.mp4");
makeTalk(alpha);
makeTalk(beta, { picture: "testsrc=s=320x180:r=25:d=10" });
const clipsDir = join(w.dataHome, "com.bexal.vorlane", "clips");
mkdirSync(clipsDir, { recursive: true });
const rendered = join(clipsDir, "clip.mp4");
makeRenderedClip(rendered);
// A clips folder of about 1.3 MB, so that a size with a fraction is shown.
writeFileSync(join(clipsDir, "filler.bin"), Buffer.alloc(1_350_000, 7));
const long = join(scratch, "long talk.mp4");
makeBlank(long, 121);

function escapeRe(s) {
  return s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

// The catalogues: an English text whose German differs must not show in
// German. A pattern needs four letters of its own, and a text that is also
// German is not English.
const en = catalogue("en");
const de = catalogue("de");
const germanTexts = new Set(Object.values(de));
const englishOnly = Object.entries(en)
  .filter(([k, v]) => de[k] !== v && !germanTexts.has(v) && v.replace(/\{\w+\}/g, "").replace(/[^A-Za-z]/g, "").length >= 4)
  .map(([k, v]) => ({ key: k, re: pattern(v) }));
// A catalogue text as a pattern: a count or number placeholder matches
// digits, any other placeholder any text.
function pattern(text) {
  const parts = text.split(/(\{\w+\})/).map((p) => {
    const m = /^\{(\w+)\}$/.exec(p);
    if (!m) return escapeRe(p);
    return ["count", "n", "index", "total", "page", "pages", "step", "steps"].includes(m[1]) ? "[\\d.,\\s]+" : ".+?";
  });
  return new RegExp(`^${parts.join("")}$`, "s");
}
// Raw texts of the transport that no language may show.
const RAW = /failed to fetch|unauthorized|networkerror|load failed/i;

// Every text a user sees or hears on the page now: text nodes, an element's
// own text, placeholders, labels, titles and the options of lists.
const shownTexts = (page) =>
  page.evaluate(() => {
    const out = new Set();
    const add = (s) => {
      const v = (s ?? "").replace(/\s+/g, " ").trim();
      if (v) out.add(v);
    };
    for (const el of document.body.querySelectorAll("*")) {
      if (!(el instanceof HTMLElement) || ["SCRIPT", "STYLE", "TEMPLATE"].includes(el.tagName)) continue;
      if (el.tagName === "OPTION") {
        if (el.closest("select")?.checkVisibility()) add(el.textContent);
        continue;
      }
      if (!el.checkVisibility()) continue;
      const own = [...el.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE);
      for (const n of own) add(n.textContent);
      add(own.map((n) => n.textContent).join(""));
      if (el.children.length === 0) add(el.textContent);
      for (const a of ["placeholder", "aria-label", "title", "alt"]) add(el.getAttribute(a));
    }
    return [...out];
  });
const englishShown = async (page, where) => {
  const found = [];
  for (const text of await shownTexts(page)) {
    if (RAW.test(text)) found.push(`"${text}" (a raw transport error)`);
    const hit = englishOnly.find((e) => e.re.test(text));
    if (hit) found.push(`"${text}" (${hit.key})`);
  }
  if (found.length > 0) throw new Error(`in German, ${where} shows English: ${found.slice(0, 8).join("; ")}`);
};

// The text of the first element a locator finds, without waiting for one.
const textOf = async (locator) => ((await locator.count()) > 0 ? ((await locator.first().textContent({ timeout: 2000 }).catch(() => "")) ?? "").trim() : "");
const attrOf = async (locator, name) => ((await locator.count()) > 0 ? locator.first().getAttribute(name, { timeout: 2000 }).catch(() => null) : null);

// The core paused and resumed: the notice comes while it is paused and
// leaves once it answers again. Returns the seconds the notice took.
const pauseAndResume = async (page, where) => {
  if ((await page.getByTestId("core-lost").count()) !== 0) throw new Error(`${where}: a notice before the core was paused`);
  const stoppedAt = Date.now();
  process.kill(w.server.pid, "SIGSTOP");
  try {
    await until(`${where}: the notice that the core does not answer`, async () =>
      (await textOf(page.getByTestId("core-lost"))).includes("not answering"));
  } finally {
    process.kill(w.server.pid, "SIGCONT");
  }
  const seconds = (Date.now() - stoppedAt) / 1000;
  await until(`${where}: the notice gone once the core answers`, async () => (await page.getByTestId("core-lost").count()) === 0);
  return seconds;
};

// axe-core's colour contrast rule on what is shown now.
const axeSource = readFileSync(join(repo, "page", "node_modules", "axe-core", "axe.min.js"), "utf8");
const lowContrast = async (page, where) => {
  const found = await page.evaluate(async () => {
    // The caption looks' samples too: each stands on a backdrop its colours keep 4.5:1 on.
    const r = await window.axe.run(document, { runOnly: { type: "rule", values: ["color-contrast"] }, resultTypes: ["violations"] });
    return r.violations.flatMap((v) => v.nodes.map((n) => `${n.target.join(" ")}: ${n.any[0]?.message ?? v.help}`));
  });
  return found.map((f) => `${where}: ${f}`);
};

try {
  const { url, ipc } = await w.startServer(binary);
  const page = await w.launchBrowser();
  // The contrast checker, in every document (an init script is not the page's own).
  await w.browser.addInitScript({ content: axeSource });
  await page.emulateMedia({ reducedMotion: "reduce" });
  const tid = (id) => page.getByTestId(id);
  const text = (id) => textOf(tid(id));

  // 1. The set-up screen notices a paused core.
  mark("paused core on the set-up screen");
  await page.goto(url);
  await until("the download step", async () => (await attrOf(tid("setup"), "data-step")) === "assets");
  const onSetup = await pauseAndResume(page, "the set-up screen");
  await skipSetup(page);

  mark("set-up skipped for good");
  await page.reload();
  const seenSteps = new Set();
  await until("the views after a reload", async () => {
    const step = await attrOf(tid("setup"), "data-step");
    if (step && step !== "checking") seenSteps.add(step);
    return (await tid("nav-videos").count()) > 0;
  });
  if (seenSteps.size > 0) throw new Error(`the skipped set-up steps came back on a reload: ${[...seenSteps].join(", ")}`);

  mark("paused core on the videos view");
  await go(page, "/videos");
  await until("the videos view", async () => (await tid("empty").count()) + (await tid("videos-list").count()) > 0);
  const onVideos = await pauseAndResume(page, "the videos view");

  // 2. A running run's stage, and a deleted video's address.
  mark("seed");
  const first = await ipc("create_job", { input: { source: fileSource(await ipc("probe_video", { path: alpha })), pipeline_config: jobConfig() } });
  const clipId = await ipc("test_seed_clip", { jobId: first.id, preview: alpha, transcript: talkTranscript, output: rendered,
    segments: [{ start_ms: 1000, end_ms: 4000 }, { start_ms: 5000, end_ms: 8000 }] });
  const alphaId = first.video_id;
  const second = await ipc("create_job", { input: { source: fileSource(await ipc("probe_video", { path: beta })), pipeline_config: jobConfig() } });
  const betaId = second.video_id;

  mark("a running run's stage");
  const running = await ipc("create_rerun_job", { videoId: alphaId, pipelineConfig: jobConfig() });
  await ipc("test_mark_running", { jobId: running.id, stage: "detect", progress: 0.42 });
  await go(page, `/videos/${alphaId}`);
  const runStage = () => textOf(page.locator('[data-testid="run"] .progress-label'));
  await until("the running run's stage", async () => (await runStage()) === en["stages.detect"])
    .catch(async (e) => { throw new Error(`${e.message}; it reads "${await runStage()}"`); });
  // The stage moves on: the run follows its events.
  const emit = (stage) => ipc("test_emit_event", { event: "pipeline://progress", payload: { job_id: running.id, stage,
    stage_label: stage, stage_index: 9, total_stages: 14, progress: 0.6, status: "running", error: null } });
  await until("the next stage on the run", async () => {
    await emit("score");
    return (await runStage()) === en["stages.score"];
  }, PATIENCE_MS, 250);
  await ipc("discard_job", { jobId: running.id });

  mark("a deleted video's address");
  await until("alpha's page", async () => (await tid("clip").count()) === 1);
  await ipc("delete_video", { videoId: betaId });
  await go(page, `/videos/${betaId}`);
  await until("the notice that it is gone", async () => (await page.locator("main").getByTestId("notice").count()) === 1);
  const shown = (await page.locator("main").textContent()) ?? "";
  if (shown.includes("alpha talk")) throw new Error("the deleted video's page still shows the video seen before");
  if ((await tid("run").count()) + (await tid("clip").count()) > 0) throw new Error("the deleted video's page still shows runs or clips");
  if ((await page.locator("main").getByRole("button", { name: en["common.retry"] }).count()) > 0)
    throw new Error("the deleted video's page offers a retry that cannot succeed");

  // 3. Contrast on the main views, in both themes.
  mark("contrast");
  const views = [
    ["videos", "/videos", async () => (await tid("videos-list").count()) === 1],
    ["video", `/videos/${alphaId}`, async () => (await tid("clip").count()) === 1],
    ["transcripts", "/transcripts", async () => (await page.locator("main h1").count()) === 1],
    ["library", "/library", async () => (await page.getByRole("tab").count()) > 0],
    ["settings, AI", "/settings?section=ai", async () => (await page.locator('input[name="llm-model"]').count()) > 0],
    ["help", "/help", async () => (await tid("restart-tours").count()) === 1],
  ];
  const contrast = [];
  for (const theme of ["vorlane-light", "vorlane-dark"]) {
    await tid("theme-switch").selectOption(theme);
    for (const [name, path, ready] of views) {
      await go(page, "/help");
      await go(page, path);
      await until(`the ${name} view`, ready);
      contrast.push(...(await lowContrast(page, `${name} (${theme})`)));
    }
    // The wizard's two steps (it keeps its step for the session).
    await go(page, "/help");
    await go(page, "/get-clips");
    const cards = page.locator('input[name="gc-model"]');
    await until("the wizard", async () => (await tid("step-source").count()) + (await cards.count()) > 0);
    if ((await cards.count()) === 0) {
      contrast.push(...(await lowContrast(page, `get clips, source (${theme})`)));
      await tid("source-path").fill(long);
      await tid("source-use-file").click();
      await until("the next step offered", async () => !(await tid("step-next").isDisabled()));
      await tid("step-next").click();
      await until("the model cards", async () => (await cards.count()) > 0);
    }
    contrast.push(...(await lowContrast(page, `get clips, settings (${theme})`)));
  }
  if (contrast.length > 0) throw new Error(`text under 4.5:1: ${contrast.slice(0, 6).join("; ")}`);
  await tid("theme-switch").selectOption("system");

  // 4. German everywhere, numbers included.
  mark("german");
  await go(page, "/settings");
  await tid("language-select").selectOption("de");
  await until("German labels", async () => (await text("nav-settings")) === de["shell.nav.settings"]);
  await until("the core in German", async () => (await ipc("get_ui_locale")) === "de");

  mark("german get clips");
  await go(page, "/get-clips");
  await until("the wizard", async () => (await tid("step-source").count()) + (await tid("step-configure").count()) === 1);
  if ((await tid("step-source").count()) === 0) await tid("step-configure").getByRole("button", { name: de["getClips.back"], exact: true }).click();
  await until("the source step", async () => (await tid("step-source").count()) === 1);
  await englishShown(page, "Get Clips' source step");
  if ((await tid("source-path").count()) > 0) {
    await tid("source-path").fill(long);
    await tid("source-use-file").click();
  }
  await until("the next step offered", async () => !(await tid("step-next").isDisabled()));
  await englishShown(page, "Get Clips' source step with a source");
  await tid("step-next").click();
  await until("the model cards", async () => (await page.locator('input[name="gc-model"]').count()) > 0);
  await page.locator('input[name="gc-model"][value="openai-sol"]').check();
  await until("the hosted model's cost", async () => /\d/.test(await text("section-model")));
  // Each cost as the German catalogue words it, with a decimal comma.
  const [before, after] = de["getClips.model.cost"].split("{cost}");
  const costs = [...(await text("section-model")).matchAll(new RegExp(`${escapeRe(before)}(.+?)${escapeRe(after)}`, "g"))].map((m) => m[1]);
  if (costs.length === 0 || costs.some((c) => !/^\d+,\d+$/.test(c))) throw new Error(`the costs are not written the German way: ${costs.join(", ")}`);
  await englishShown(page, "Get Clips' settings step");

  mark("german settings");
  for (const section of ["general", "ai", "performance", "storage", "about"]) {
    await go(page, `/settings?section=${section}`);
    await until(`the ${section} section`, async () => (await page.locator(".tab-panel").count()) === 1);
    if (section === "ai") await until("the model cards", async () => (await page.locator('input[name="llm-model"]').count()) > 0);
    if (section === "storage") {
      await until("the storage table", async () => (await tid("storage-usage").count()) === 1);
      const sizes = await text("storage-usage");
      if (!/\d,\d\s?MB/.test(sizes) || /\d\.\d/.test(sizes)) throw new Error(`sizes are not written the German way: ${sizes}`);
    }
    if (section === "about") await until("the version", async () => (await text("about")).length > 0);
    await englishShown(page, `Settings → ${section}`);
  }

  mark("german editor");
  // At the smallest window the desktop layout serves, the German toolbar
  // wraps: the editor still fits the window, and the timeline's ruler stays
  // in view while its tracks scroll.
  await page.setViewportSize({ width: 1024, height: 700 });
  await go(page, `/editor?clip=${encodeURIComponent(clipId)}`);
  await until("the workspace", async () => (await tid("editor").count()) === 1);
  await until("two segments on the timeline", async () => (await tid("tl-segment").count()) === 2);
  await englishShown(page, "the editor");
  await until("the editor inside the window", async () =>
    page.evaluate(() => document.documentElement.scrollHeight <= window.innerHeight && document.documentElement.scrollWidth <= window.innerWidth));
  const ruler = await tid("timeline").evaluate((tl) => {
    tl.scrollTop = tl.scrollHeight;
    return { scrolled: tl.scrollTop, gap: Math.abs(tl.querySelector(".tl-ruler").getBoundingClientRect().top - tl.getBoundingClientRect().top) };
  });
  if (ruler.scrolled === 0) throw new Error("the timeline's tracks do not scroll at 1024x700");
  if (ruler.gap > 2) throw new Error(`the timeline's ruler scrolled away with its tracks (${ruler.gap}px)`);
  await page.setViewportSize({ width: 1280, height: 860 });

  mark("german views");
  for (const [name, path, ready] of views) {
    await go(page, "/settings");
    await go(page, path);
    await until(`the ${name} view`, ready);
    await englishShown(page, `the ${name} view`);
  }

  mark("german help");
  // The request list fails offline: its notice keeps whole words on its lines.
  await go(page, "/help");
  const helpNotice = page.locator("main").getByTestId("notice-text");
  await until("the request list or its notice", async () =>
    (await tid("tickets").count()) + (await page.locator("main").getByTestId("empty").count()) + (await helpNotice.count()) > 0);
  if ((await helpNotice.count()) > 0) {
    const width = await helpNotice.first().evaluate((el) => el.getBoundingClientRect().width);
    if (width < 180) throw new Error(`the help notice's text is squeezed to ${Math.round(width)}px`);
  }
  await englishShown(page, "Help");

  mark("german set-up");
  const freshSetup = async () => {
    await page.evaluate(() => localStorage.removeItem("vorlane-setup-skipped"));
    await page.reload();
    await until("the download step", async () => (await attrOf(tid("setup"), "data-step")) === "assets");
  };
  await freshSetup();
  await englishShown(page, "the download step");
  await tid("setup-skip").click();
  await until("the model step", async () => {
    if ((await attrOf(tid("setup"), "data-step")) === "calibration") await tid("setup-skip").click().catch(() => {});
    return (await page.locator('input[name="llm-model"]').count()) > 0;
  });
  await englishShown(page, "the model step");

  // 5. A stopped core on the set-up screen, then a core started again.
  mark("stopped core on the set-up screen");
  await freshSetup();
  const port = new URL(url).port;
  const exited = new Promise((resolve) => w.server.once("exit", resolve));
  w.server.kill("SIGKILL");
  await exited;
  await until("the notice that the core stopped", async () => (await tid("core-lost").count()) === 1);
  await tid("setup-assets-start").click();
  await until("the download's failure", async () => (await tid("setup").getByTestId("notice").count()) === 1);
  const said = (await tid("setup").textContent()) ?? "";
  if (RAW.test(said)) throw new Error(`the set-up screen shows a raw transport error: ${said}`);
  if ((await tid("setup").getByRole("link", { name: de["common.contactSupport"] }).count()) > 0)
    throw new Error("the set-up screen offers support for a stopped core");
  await englishShown(page, "the set-up screen of a stopped core");

  mark("core started again");
  const again = await w.startServer(binary, {}, Number(port));
  await until("the notice to open the new address", async () => (await attrOf(tid("core-lost"), "data-state")) === "stale");
  // The stopped core's failure is no longer true: only the banner speaks.
  await until("the not-answering failure gone", async () => (await tid("setup").getByTestId("notice").count()) === 0);
  await englishShown(page, "the set-up screen after a restart");
  await page.goto(again.url);
  await until("the page on the new address", async () =>
    (await tid("nav-videos").count()) + (await tid("setup").count()) > 0 && (await tid("core-lost").count()) === 0);

  w.checkPage();
  await w.finish();
  console.log(`shell: the notice came ${onSetup.toFixed(1)} s after the pause on the set-up screen, ${onVideos.toFixed(1)} s on the videos view`);
  console.log(`shell: ${w.times.join(", ")}`);
  console.log("shell: ok");
  process.exit(0);
} catch (e) {
  await w.fail(e instanceof Error ? e.message : String(e));
}
