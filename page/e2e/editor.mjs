// End-to-end walk of the clip editor in headless Chromium against serve mode:
//   node e2e/editor.mjs PATH/TO/vorlane
// Seeds a finished clip job with one rendered clip of a short generated
// video (test command "test_seed_clip": preview, loudness, transcript, clip),
// opens the clip in the editor, changes a segment's layout and undoes it
// within the draft delay (no draft is left), lets a change be saved as a
// draft and undoes it (the draft is deleted), adds a song, captions, a
// censored word and a text, then exports through "export_clip" to a typed
// path and checks the file's size, sound and length with ffprobe. Prints "editor e2e: ok" and exits 0 on success.

import { existsSync } from "node:fs";
import { join } from "node:path";
import { spawnSync } from "node:child_process";
import { binaryArg, fileSource, go, jobConfig, makeTalk, run, talkTranscript, talkWords, until, walk, WORK_MS } from "./harness.mjs";

const binary = binaryArg("editor.mjs");
const w = walk("editor");
const { scratch } = w;
const mark = w.mark;

// A ten-second landscape talk: moving picture, a tone with two pauses.
const preview = join(scratch, "talk.mp4");
const wav = makeTalk(preview, { af: "volume=enable='between(t,3.8,4.4)+between(t,7.6,8.2)':volume=0",
  peaksWav: join(scratch, "talk.peaks.wav") });
const words = talkWords;
const transcript = talkTranscript;

// The output size the renderer derives from a plan's ratio "W:H": 1920 on the longer side.
const even = (n) => n - (n % 2);
const sizeOf = (ratio) => {
  const [rw, rh] = ratio.split(":").map(Number);
  return rh < rw ? [1920, Math.max(2, even(Math.floor((rh * 1920) / rw)))] : [Math.max(2, even(Math.floor((rw * 1920) / rh))), 1920];
};

try {
  const { ipc, page } = await w.boot(binary);

  mark("seed");
  const meta = await ipc("probe_video", { path: preview });
  const job = await ipc("create_job", {
    input: {
      source: fileSource(meta),
      pipeline_config: jobConfig({ mode: "Static" }),
    },
  });
  const clipId = await ipc("test_seed_clip", {
    jobId: job.id, preview, peaksWav: wav, transcript, output: preview,
    segments: [{ start_ms: 1000, end_ms: 4000 }, { start_ms: 5000, end_ms: 8000 }],
  });
  if ((await ipc("get_clip", { clipId })).output_path !== preview) throw new Error("the seeded clip is not rendered");

  mark("open");
  await go(page, `/editor?clip=${encodeURIComponent(clipId)}`);
  await until("the workspace", async () => (await page.getByTestId("editor").count()) === 1);
  await until("two segments on the timeline", async () => (await page.getByTestId("tl-segment").count()) === 2);
  await until("the transcript", async () => (await page.getByTestId("tp-word").count()) === words.length);
  const fill = page.getByTestId("layout-Fill");
  if ((await fill.getAttribute("aria-checked")) !== "true") throw new Error("the clip did not open with the Fill layout");

  mark("undo within the draft delay");
  const draft = () => ipc("get_clip_draft", { clipId });
  // The page's clock stands still from the change to the undo, so the undo
  // comes within the draft delay however slow the machine; then the clock
  // runs past the delay, and the page writes no draft and deletes none.
  const draftWrites = [];
  page.on("request", (r) => {
    if (/\/ipc\/(save|delete)_clip_draft$/.test(r.url())) draftWrites.push(r.url());
  });
  await page.clock.install();
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 10_000);
  await page.getByTestId("layout-Split").click();
  if ((await page.getByTestId("layout-Split").getAttribute("aria-checked")) !== "true") throw new Error("the layout did not change");
  await page.keyboard.press("Control+z");
  await until("the layout back to Fill", async () => (await fill.getAttribute("aria-checked")) === "true");
  await page.clock.runFor(1300);
  await page.clock.resume();
  if ((await draft()) !== null || draftWrites.length > 0) throw new Error(`an undone change left a draft (${draftWrites.join(", ")})`);

  mark("draft saved and deleted");
  await page.getByTestId("layout-Four").click();
  await until("the draft", async () => (await draft()) !== null);
  await page.getByTestId("undo").click();
  await until("the draft deleted", async () => (await draft()) === null);
  await page.getByTestId("redo").click();
  if ((await page.getByTestId("layout-Four").getAttribute("aria-checked")) !== "true") throw new Error("redo did not restore the layout");

  mark("layers");
  // Layers the export carries: a song imported from a file, captions, a
  // censored word, a text.
  const song = join(scratch, "song.wav");
  run("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=8", song]);
  await page.getByRole("tab", { name: "Music" }).click();
  await page.getByTestId("music-panel").getByRole("textbox").fill(song);
  await page.getByRole("button", { name: "Import and add" }).click();
  await until("the song under the clip", async () => (await page.getByTestId("music-level").count()) === 1);
  await page.getByRole("tab", { name: "Censor" }).click();
  await page.getByTestId("censor-input").fill("second");
  await page.getByTestId("censor-input").press("Enter");
  await until("the censored word", async () => (await page.getByTestId("censor-count").textContent()).startsWith("1 "));
  await page.getByRole("tab", { name: "Captions" }).click();
  await page.getByTestId("captions-on").check();
  await page.getByRole("tab", { name: "Texts" }).click();
  await page.getByTestId("text-add").click();

  mark("export");
  const out = join(scratch, "exported.mp4");
  await page.getByTestId("export").click();
  await page.getByTestId("export-path").fill(out);
  await page.getByTestId("export-start").click();
  await until("the export to finish", async () => {
    if ((await page.getByTestId("export-dialog").getByRole("alert").count()) > 0)
      throw new Error(`export failed: ${await page.getByTestId("export-dialog").getByRole("alert").textContent()}`);
    return (await page.getByTestId("export-done").count()) === 1;
  }, WORK_MS);
  if (!existsSync(out)) throw new Error("the exported file is missing");
  const probe = spawnSync("ffprobe", ["-v", "error", "-show_entries", "stream=codec_type,width,height:format=duration",
    "-of", "json", out], { encoding: "utf8" });
  const info = JSON.parse(probe.stdout);
  const [ew, eh] = sizeOf("9:16");
  const { width, height } = info.streams.find((st) => st.codec_type === "video");
  if (!info.streams.some((st) => st.codec_type === "audio")) throw new Error("the exported clip has no sound");
  if (width !== ew || height !== eh) throw new Error(`exported ${width}x${height}, the plan asks for ${ew}x${eh}`);
  const seconds = Number(info.format.duration);
  // The kept segments: 1.0–4.0 s and 5.0–8.0 s, the cut at 4.0 s snapped into the pause around it.
  if (!(Math.abs(seconds - 6) < 0.5)) throw new Error(`exported ${seconds} s, the kept segments last about 6 s`);
  if ((await ipc("get_clip", { clipId })).status !== "exported") throw new Error("the clip is not marked exported");

  w.checkPage();
  await w.finish();
  console.log(`editor e2e: ${w.times.join(", ")}`);
  console.log("editor e2e: ok");
  process.exit(0);
} catch (e) {
  await w.fail(e instanceof Error ? e.message : String(e));
}
