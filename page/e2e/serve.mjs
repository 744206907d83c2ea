// End-to-end check of the page in headless Chromium against serve mode:
//   node e2e/serve.mjs PATH/TO/vorlane
// Starts `vorlane --serve` on a fresh data folder (with the scripted test
// whisper model as its transcription model), seeds data through the core's
// commands, and walks the page: boot and set-up order, every view, a video
// deletion, a transcript correction saved and exported, the switch to
// German (page and core messages), and the running-job indicator following
// progress events. Prints "e2e: ok" and exits 0 on success; exits 1 with the
// reason otherwise. Also prints the first-render time it measured.

import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { binaryArg, fileSource, go as goTo, PATIENCE_MS, repo, run, skipSetup, until, walk, WORK_MS } from "./harness.mjs";

const binary = binaryArg("serve.mjs");
const w = walk("e2e");
const { scratch } = w;
const mark = w.mark;

// Media and the transcription model. The scripted model says "Hello there.
// How are you? I'm fine." over exactly three seconds of audio.
const models = w.modelsDir;
run("/usr/bin/python3", [join(repo, "tests", "fixtures", "whisper_tiny.py"), join(models, "ggml-large-v3-turbo-q5_0.bin"), "script"]);
const talk = join(scratch, "<b>talk&amp;.wav"); // outside text must show as text
run("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=300:duration=3:sample_rate=16000", "-ac", "1", "-c:a", "pcm_s16le", talk]);
const long = join(scratch, "long.wav");
run("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=200:duration=90:sample_rate=16000", "-ac", "1", "-c:a", "pcm_s16le", long]);
const clipSource = join(scratch, "interview.mp4");
run("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "color=c=blue:s=320x240:d=2", "-c:v", "libx264", "-preset", "ultrafast", clipSource]);
const picture = join(scratch, "sunrise.png");
run("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "color=c=orange:s=64x64:d=1", "-frames:v", "1", picture]);

try {
  const { url, base, ipc } = await w.startServer(binary);
  const page = await w.launchBrowser();
  const text = async (testId) => ((await page.getByTestId(testId).first().textContent()) ?? "").trim();
  const go = (path) => goTo(page, path);

  // Boot and the set-up steps: the download screen (nothing is installed),
  // then the model choice (the benchmark's status command fails here, which
  // skips it), then the views.
  mark("boot");
  await page.goto(url);
  if ((await page.evaluate(() => document.documentElement.getAttribute("data-theme"))) === null)
    throw new Error("the boot script did not set the theme");
  const steps = await skipSetup(page);
  const firstRender = await page.evaluate(() => {
    const at = (name) => Math.round(performance.getEntriesByName(name)[0]?.startTime ?? -1);
    const nav = performance.getEntriesByType("navigation")[0];
    return { dom: Math.round(nav?.domContentLoadedEventEnd ?? -1), render: at("vorlane:first-render"), paint: at("first-contentful-paint") };
  });
  if (!["assets,model", "assets,calibration,model"].includes(steps.join(","))) throw new Error(`set-up steps ${steps.join(",")}`);
  if ((await page.evaluate(() => document.documentElement.lang)) !== "en") throw new Error("document language not en");

  // Seed through the commands: a finished transcription and a clip job.
  mark("seed");
  const meta = await ipc("probe_media", { path: talk });
  const tjob = await ipc("create_transcription", {
    input: { source: { type: "file", path: meta.path, file_name: meta.file_name, duration_secs: meta.duration_secs,
      has_video: meta.has_video, width: meta.width, height: meta.height, fps: meta.fps, file_size_bytes: meta.file_size_bytes } },
  });
  await ipc("start_pipeline", { jobId: tjob.id });
  await until("the transcript", async () => (await ipc("list_transcripts", { offset: 0, limit: 5, query: null }))[0]?.transcript, WORK_MS);
  await until("the transcription job to end", async () => (await ipc("get_running_job")) === null, WORK_MS);
  const vmeta = await ipc("probe_video", { path: clipSource });
  const cjob = await ipc("create_job", {
    input: {
      source: fileSource(vmeta),
      pipeline_config: { range: [0, 2], detection: { genre: "talk", clip_length: [15, 60], prompt: "" }, captions: {},
        layout: { ratio: "9:16", mode: "Static", quality: "hd" }, editing_style: { enabled: false } },
    },
  });

  // Videos: the list, one video's page, and a deletion after confirmation.
  mark("videos");
  await page.getByTestId("nav-transcripts").click();
  await page.getByTestId("nav-videos").click();
  await until("the video in the list", async () => (await text("videos-list")).includes("interview.mp4"));
  if ((await text("videos-count")) !== "1 video") throw new Error(`count shows ${await text("videos-count")}`);
  await page.getByRole("link", { name: /interview\.mp4/ }).click();
  await until("the video's run", async () => (await page.getByTestId("run").count()) === 1);
  await page.getByRole("link", { name: /Videos/ }).first().click();
  await page.getByRole("button", { name: "Delete interview.mp4" }).click();
  await page.getByTestId("confirm").click();
  await until("the empty list", async () => (await page.getByTestId("empty").count()) === 1);
  if ((await ipc("count_videos")) !== 0) throw new Error("the video was not deleted");
  void cjob;

  // Transcripts: the list shows the title as text; the reader corrects a
  // word, saves it, and exports with the correction.
  mark("transcripts");
  await page.getByTestId("nav-transcripts").click();
  await until("the transcript in the list", async () => (await text("transcripts-list")).includes("<b>talk&amp;.wav"));
  if ((await page.locator('[data-testid="transcripts-list"] b').count()) !== 0) throw new Error("a title was rendered as HTML");
  await page.getByRole("link", { name: /talk/ }).click();
  await until("the words", async () => (await page.getByTestId("word").count()) === 7);
  await page.getByTestId("word").first().dblclick();
  await page.getByTestId("word-input").fill("Howdy");
  await page.getByTestId("word-input").press("Enter");
  await page.getByTestId("save-edits").click();
  const videoId = (await ipc("list_transcripts", { offset: 0, limit: 5, query: null }))[0].video.id;
  await until("the saved correction", async () => (await ipc("get_transcript_details", { videoId })).edits.word_edits["0"] === "Howdy");
  await page.getByTestId("export").click();
  await page.getByTestId("export-format").selectOption("srt");
  const out = join(scratch, "out.srt");
  await page.getByTestId("export-path").fill(out);
  await page.getByTestId("export-save").click();
  await until("the exported file", async () => existsSync(out) && readFileSync(out, "utf8").includes("Howdy there."));

  // Library: import a picture from a file; it shows in the Images tab.
  mark("library");
  await page.getByTestId("nav-library").click();
  await page.getByTestId("library-import").click();
  await page.getByTestId("import-path").fill(picture);
  await page.getByTestId("import-start").click();
  await until("the imported picture", async () => (await text("assets")).includes("sunrise"));
  await page.getByRole("tab", { name: "Fonts" }).click();
  await until("the fonts tab", async () => (await page.getByTestId("fonts").count()) + (await page.getByTestId("empty").count()) > 0);

  // Settings: about shows the core's version; storage its table.
  mark("settings");
  await page.getByTestId("nav-settings").click();
  await page.getByRole("tab", { name: "About" }).click();
  const about = await ipc("about_info");
  await until("the version", async () => (await text("about")).includes(about.version));
  await page.getByRole("tab", { name: "Storage & data" }).click();
  await until("the storage table", async () => (await page.getByTestId("storage-usage").count()) === 1);

  // Help: the request list's failure is a notice naming what was being done.
  mark("help");
  await page.getByTestId("nav-help").click();
  await until("the help view", async () => (await page.getByTestId("restart-tours").count()) === 1);
  await until("the list's notice or list", async () =>
    (await page.getByTestId("tickets").count()) > 0 || (await page.getByText("Loading your requests").count()) > 0);

  // German: the page's labels and the core's messages change together.
  mark("german");
  await page.getByTestId("nav-settings").click();
  await page.getByRole("tab", { name: "General" }).click();
  await page.getByTestId("language-select").selectOption("de");
  await until("German labels", async () => (await text("nav-settings")) === "Einstellungen");
  await until("the core in German", async () => (await ipc("get_ui_locale")) === "de");
  await go("/videos/00000000-0000-4000-8000-000000000000");
  await until("a German core error in a notice", async () => {
    const n = await page.getByTestId("notice").first().textContent().catch(() => "");
    return n.includes("Details eines Videos öffnen") && /gibt es nicht mehr/.test(n);
  });

  // The running-job indicator follows the job and its progress events.
  mark("running job");
  const lmeta = await ipc("probe_media", { path: long });
  const ljob = await ipc("create_transcription", {
    input: { source: { type: "file", path: lmeta.path, file_name: lmeta.file_name, duration_secs: lmeta.duration_secs,
      has_video: false, width: null, height: null, fps: null, file_size_bytes: lmeta.file_size_bytes } },
  });
  await ipc("start_pipeline", { jobId: ljob.id });
  await until("the indicator shows the job", async () => (await page.locator('[data-testid="running-job"] a').count()) === 1);
  const emit = (payload) => ipc("test_emit_event", { event: "pipeline://progress", payload });
  await until("the indicator shows the event's stage", async () => {
    await emit({ job_id: ljob.id, stage: "detect", stage_label: "Detecting key moments", stage_index: 5, total_stages: 14,
      progress: 0.5, status: "running", error: null });
    return (await text("running-job")).includes("Schlüsselmomente finden");
  }, PATIENCE_MS, 200);
  await ipc("cancel_pipeline", { jobId: ljob.id });
  await until("the indicator clears", async () => (await text("running-job")) === "Kein Auftrag aktiv");

  w.checkPage();
  const refused = await fetch(`${base}/ipc/get_ui_locale`, { method: "POST", body: "{}" });
  if (refused.status !== 401) throw new Error(`a call without the token answered ${refused.status}`);

  await w.finish();
  console.log(`e2e: document ready ${firstRender.dom} ms, first render ${firstRender.render} ms, first paint ${firstRender.paint} ms`);
  console.log("e2e: ok");
  process.exit(0);
} catch (e) {
  await w.fail(e instanceof Error ? e.message : String(e));
}
