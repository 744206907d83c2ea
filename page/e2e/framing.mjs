// End-to-end walk in headless Chromium against serve mode:
//   node e2e/framing.mjs PATH/TO/vorlane
// 1. A song imported into the Library with "Keep only a part" is imported,
//    as long as the part kept.
// 2. A clip of a face-tracked job whose video already has its face analysis
//    opens in the editor framed on the person: the preview's centre shows
//    the face (a red square left of the source's centre, on black), not the
//    centre of the source.
// 3. When the application stops, the page says so and stops showing a job as
//    running.
// Prints "framing: ok" and exits 0 on success.

import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { binaryArg, fileSource, go, jobConfig, makeTalk, run, until, walk, WORK_MS } from "./harness.mjs";

const binary = binaryArg("framing.mjs");
const w = walk("framing");
const { scratch } = w;
const mark = w.mark;

// Ten seconds of black with one "face": a red square at x 0.15–0.25, y 0.3–0.48
// of a 320×180 frame, and a tone.
const preview = join(scratch, "talk.mp4");
const wav = makeTalk(preview, { picture: "color=c=black:s=320x180:r=25:d=10", vf: "drawbox=x=48:y=54:w=32:h=32:color=red:t=fill",
  peaksWav: join(scratch, "talk.peaks.wav") });
const song = join(scratch, "song.wav");
run("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=8", song]);

// The face analysis the face stage would have written for that video.
const box = { x: 0.15, y: 0.3, w: 0.1, h: 0.18 };
function faceAnalysis(videoId) {
  const points = [];
  for (let t = 0; t <= 10_000; t += 200) points.push({ ts_ms: t, bbox: box });
  return {
    video_id: videoId,
    model: "test",
    sample_fps: 5,
    tracks: [{
      id: 1, person_id: 1, is_primary: true, primary_score: 1, embedding: [],
      observations: points.map((p) => ({ ...p, score: 0.99 })), path: points,
    }],
    covered: [{ start_ms: 0, end_ms: 10_000 }],
  };
}

try {
  const { ipc, page } = await w.boot(binary);

  mark("trimmed import");
  await go(page, "/library?tab=songs");
  await page.getByTestId("library-import").click();
  await page.getByTestId("import-path").fill(song);
  await page.getByLabel("Keep only a part").check();
  await page.getByLabel("Start (seconds)").fill("2");
  await page.getByLabel("End (seconds)").fill("5");
  await page.getByTestId("import-start").click();
  const imported = await until("the trimmed song in the library", async () => {
    const alert = page.getByRole("alert");
    if ((await alert.count()) > 0) throw new Error(`the import failed: ${await alert.first().textContent()}`);
    const songs = await ipc("list_assets", { kind: "song" });
    return songs.length === 1 && songs[0];
  }, WORK_MS);
  if (!(Math.abs(imported.duration_ms - 3000) < 300)) throw new Error(`the kept part lasts ${imported.duration_ms} ms, not about 3000`);

  mark("seed");
  const meta = await ipc("probe_video", { path: preview });
  const job = await ipc("create_job", {
    input: {
      source: fileSource(meta),
      pipeline_config: jobConfig(),
    },
  });
  const clipId = await ipc("test_seed_clip", {
    jobId: job.id, preview, peaksWav: wav, output: preview,
    segments: [{ start_ms: 1000, end_ms: 4000 }, { start_ms: 5000, end_ms: 8000 }],
  });
  const artifacts = join(w.dataHome, "com.bexal.vorlane", "artifacts", job.video_id);
  mkdirSync(artifacts, { recursive: true });
  writeFileSync(join(artifacts, "faces.json"), JSON.stringify(faceAnalysis(job.video_id)));

  mark("framed at open");
  await go(page, `/editor?clip=${encodeURIComponent(clipId)}`);
  await until("the workspace", async () => (await page.getByTestId("editor").count()) === 1);
  // The middle of the preview, at the face's height: red when the crop
  // follows the face, black for a centre crop of the source.
  const centre = () =>
    page.evaluate((y) => {
      const c = document.querySelector('[data-testid="preview"] canvas');
      const ctx = c && c.getContext("2d");
      if (!ctx || c.width === 0) return null;
      const [r, g, b] = ctx.getImageData(Math.floor(c.width / 2), Math.floor(c.height * y), 1, 1).data;
      return { r, g, b };
    }, box.y + box.h / 2);
  await until("the preview framed on the face", async () => {
    const px = await centre();
    return px && px.r > 150 && px.g < 90 && px.b < 90;
  });

  mark("core stops");
  await until("the running job shown as none", async () => (await page.getByTestId("running-job").textContent()).includes("No job running"));
  const exited = new Promise((resolve) => w.server.once("exit", resolve));
  w.server.kill("SIGKILL");
  await exited;
  await until("the notice that the core stopped", async () => (await page.getByTestId("core-lost").count()) === 1);
  if (!(await page.getByTestId("running-job").textContent()).includes("Not connected"))
    throw new Error("the running-job box still claims to know");

  w.checkPage();
  w.mark("done");
  await w.cleanup();
  console.log(`framing: ${w.times.join(", ")}`);
  console.log("framing: ok");
  process.exit(0);
} catch (e) {
  await w.fail(e instanceof Error ? e.message : String(e));
}
