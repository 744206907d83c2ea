// End-to-end walk of the Get Clips wizard against serve mode:
//   node e2e/wizard.mjs PATH/TO/vorlane
// A generated two-minute talk is chosen as the source; the range check, the
// forced "fit" mode and its restoring, the saved configuration with its
// replace warning, and a reload that keeps the unfinished form are walked;
// "Generate clips" starts a real job whose stage checklist follows the
// pipeline's events (it stops at transcription: no speech model is
// installed); a rerun from the video's page keeps the range and the
// settings; injected progress events move the checklist to its end.
// Prints "wizard: ok" and exits 0 on success; exits 1 with the reason.

import { join } from "node:path";
import { binaryArg, go as goTo, run, until, walk, WORK_MS } from "./harness.mjs";

const binary = binaryArg("wizard.mjs");
const w = walk("wizard");
const mark = w.mark;

const talk = join(w.scratch, "panel talk.mp4");
run("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=5:duration=130", "-f", "lavfi", "-i",
  "sine=frequency=220:duration=130:sample_rate=16000", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-shortest", talk]);

let page = null;
try {
  const { url, ipc } = await w.startServer(binary);
  page = await w.launchBrowser();
  const tid = (id) => page.getByTestId(id);
  const text = async (id) => ((await tid(id).first().textContent()) ?? "").trim();
  const value = (id) => tid(id).inputValue();
  const checked = (name) => page.locator(`input[name="${name}"]:checked`).getAttribute("value");
  // Every boot walks the set-up steps that are due; skip each of them.
  const toViews = async () => {
    await until("the views", async () => {
      if ((await tid("nav-videos").count()) > 0) return true;
      const skip = tid("setup-skip");
      if ((await skip.count()) > 0) await skip.click().catch(() => {});
      return false;
    });
  };

  mark("boot");
  await page.goto(url);
  await toViews();
  await tid("nav-get-clips").click();
  await until("the source step", async () => (await tid("step-source").count()) === 1);

  // Source: a local file, then the range (at least two minutes).
  mark("source");
  await tid("source-path").fill(talk);
  await tid("source-use-file").click();
  await until("the probed source", async () => (await text("source-name")) === "panel talk.mp4");
  if ((await value("range-end")) !== "2:10") throw new Error(`the range ends at ${await value("range-end")}`);
  await tid("range-end").fill("1:59");
  await tid("range-end").press("Enter");
  await until("the range refused", async () => (await tid("range-error").count()) === 1 && (await tid("step-next").isDisabled()));
  await tid("range-end").fill("120");
  await tid("range-end").press("Enter");
  await until("the range accepted", async () => (await tid("range-error").count()) === 0 && (await value("range-end")) === "2:00");
  await tid("step-next").click();

  // Configure: a custom genre, a clamped maximum, the ratio forcing "fit".
  mark("configure");
  await until("the configure step", async () => (await tid("step-configure").count()) === 1);
  await until("the built-in detection prompt", async () => (await value("detect-prompt")).length > 20);
  await tid("genre").getByText("Custom").click();
  await tid("custom-genre").fill("a panel about trains");
  await tid("max-clips").fill("250");
  await tid("max-clips").blur();
  await until("the maximum kept within bounds", async () => (await value("max-clips")) === "100");
  await tid("mode").getByText("Facecam + content").click();
  await tid("ratio").getByText("16:9").click();
  if ((await checked("gc-mode")) !== "fit") throw new Error("16:9 did not force fit");
  await tid("ratio").getByText("9:16").click();
  if ((await checked("gc-mode")) !== "facecam") throw new Error(`9:16 did not restore the mode (${await checked("gc-mode")})`);
  if (!(await tid("quality").getByRole("radio", { name: "Full HD" }).isDisabled())) throw new Error("Full HD offered for 240p");

  // A saved configuration; the same name in other letters warns first.
  mark("saved config");
  await tid("config-save").click();
  await tid("config-name").fill("Trains");
  await tid("config-save-confirm").click();
  await until("the saved configuration", async () => (await ipc("list_config_presets")).length === 1);
  await tid("config-save").click();
  await tid("config-name").fill("trains ");
  await until("the replace warning", async () => (await tid("config-replace-warning").count()) === 1);
  if ((await text("config-save-confirm")) !== "Replace") throw new Error("the button does not say Replace");
  await tid("config-save-confirm").click();
  await until("the dialog closed", async () => (await tid("config-name").count()) === 0);
  const presets = await ipc("list_config_presets");
  if (presets.length !== 1 || presets[0].config.detection.genre !== "a panel about trains" || presets[0].config.detection.max_clips !== 100)
    throw new Error(`saved configurations: ${JSON.stringify(presets)}`);

  // A reload keeps the unfinished form.
  mark("reload");
  await page.reload();
  await toViews();
  await until("the restored step", async () => (await tid("step-configure").count()) === 1);
  if ((await value("custom-genre")) !== "a panel about trains") throw new Error("the custom genre was lost");
  if ((await value("max-clips")) !== "100") throw new Error("the maximum was lost");
  if ((await checked("gc-mode")) !== "facecam") throw new Error("the mode was lost");

  // Generate: the job runs for real; its checklist follows the events.
  mark("generate");
  await tid("generate").click();
  await until("the job panel", async () => (await tid("job-panel").count()) === 1);
  await until("the job's end", async () => ["failed", "completed"].includes(await tid("job-panel").getAttribute("data-status")), WORK_MS);
  const states = await tid("job-stages").locator("li").evaluateAll((els) => els.map((e) => `${e.dataset.stage}:${e.dataset.state}`));
  if (states[0] !== "source_prep:done" || !states.some((s) => s.endsWith(":failed") || s.endsWith(":done")))
    throw new Error(`the checklist shows ${states.join(" ")}`);
  const videos = await ipc("list_videos", { offset: 0, limit: 5 });
  if (videos.length !== 1) throw new Error(`${videos.length} videos`);
  const videoId = videos[0].video.id;
  const first = (await ipc("get_video_details", { videoId })).jobs[0].job;
  if (JSON.stringify(first.pipeline_config.range) !== "[0,120]" || first.pipeline_config.detection.genre !== "a panel about trains" ||
      first.pipeline_config.layout.mode !== "facecam")
    throw new Error(`the job's settings: ${JSON.stringify(first.pipeline_config)}`);
  if ((await page.evaluate(() => sessionStorage.getItem("vorlane-getclips-form"))) !== null) throw new Error("the started form was kept");

  // A rerun from the video's page: last settings, locked range, rerun job.
  mark("rerun");
  await goTo(page, `/videos/${videoId}`);
  await until("the video's page", async () => (await tid("run").count()) === 1);
  await page.getByRole("link", { name: "Run again with new settings" }).click();
  await until("the rerun's settings", async () => (await tid("step-configure").count()) === 1 && (await value("custom-genre")) === "a panel about trains");
  await tid("ratio").getByText("1:1").click();
  await page.getByRole("button", { name: /Source/ }).click();
  if (!(await tid("range-end").isDisabled()) || (await value("range-end")) !== "2:00") throw new Error("the rerun's range is not locked");
  await tid("step-next").click();
  await tid("generate").click();
  await until("the rerun's job panel", async () => (await tid("job-panel").count()) === 1);
  const jobs = (await ipc("get_video_details", { videoId })).jobs.map((j) => j.job);
  const rerun = jobs.find((j) => j.kind === "rerun-get-clips");
  if (jobs.length !== 2 || !rerun || rerun.pipeline_config.layout.ratio !== "1:1" || JSON.stringify(rerun.pipeline_config.range) !== "[0,120]")
    throw new Error(`jobs after the rerun: ${JSON.stringify(jobs.map((j) => [j.kind, j.pipeline_config]))}`);
  await until("the rerun's end", async () => ["failed", "completed"].includes(await tid("job-panel").getAttribute("data-status")), WORK_MS);

  // Injected events move the checklist: a stage at work, then the end.
  mark("events");
  const stages = await ipc("get_pipeline_stages", { jobId: rerun.id });
  const n = stages.length;
  const emit = (payload) => ipc("test_emit_event", { event: "pipeline://progress", payload });
  const event = (i, progress, status) => ({ job_id: rerun.id, stage: stages[Math.min(i, n - 1)].id, stage_label: "", stage_index: i,
    total_stages: n, progress, status, error: null });
  await emit(event(2, 2.5 / n, "running"));
  await until("a stage at work", async () => {
    const s = await tid("job-stages").locator("li").evaluateAll((els) => els.map((e) => e.dataset.state));
    return s[0] === "done" && s[1] === "done" && s[2] === "current" && s[3] === "pending";
  });
  await emit(event(n, 1, "completed"));
  await until("every stage done", async () =>
    (await tid("job-stages").locator('li[data-state="done"]').count()) === n && (await tid("job-open-video").count()) === 1);
  await tid("job-open-video").click();
  await until("the video's page again", async () => (await tid("run").count()) === 2);

  w.checkPage();
  await w.finish();
  console.log(`wizard: ${w.times.join(", ")}`);
  console.log("wizard: ok");
  process.exit(0);
} catch (e) {
  const shown = page ? `${page.url()}\n` + (await page.locator("body").innerText({ timeout: 1000 }).catch((err) => String(err))) : "";
  if (shown) console.error(`wizard: the view showed:\n${shown.slice(0, 1500)}`);
  if (w.pageErrors?.length) console.error(`wizard: page errors: ${w.pageErrors.join("; ")}`);
  await w.fail(e instanceof Error ? e.message : String(e));
}
