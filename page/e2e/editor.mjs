// End-to-end walk of the clip editor in headless Chromium against serve mode:
//   node e2e/editor.mjs PATH/TO/vorlane
// Seeds a finished clip job with one rendered clip of a generated forty-second
// video of two "faces" (a red and a blue square on black) with their face
// analysis (test command "test_seed_clip": preview, loudness, transcript,
// clip) and opens the clip, which starts at 0:27, in the editor. It checks
// that the transcript panel shows the clip's first word at open and the
// current word while playing; that Space plays and pauses, Right moves to
// the transcript's next word while a word has the focus, and Shift+Right
// steps a second; that a layout change undone within the draft delay leaves
// no draft and a saved draft is deleted by undo; that a b-roll insert shows
// its footage in the preview; that in Split, with the faces followed, the
// default caption and a new text lie clear of both faces and a second text
// does not land on the first; that a text dragged on the preview (and
// nudged with the keys) moves; then it adds a song and a censored word and
// exports through "export_clip", checking the file's size, sound and length
// and, in a decoded frame, that the caption and the text lie clear of the
// faces. Prints "editor e2e: ok" and exits 0 on success.

import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { spawnSync } from "node:child_process";
import { binaryArg, fileSource, go, jobConfig, run, until, walk, WORK_MS } from "./harness.mjs";

const binary = binaryArg("editor.mjs");
const w = walk("editor");
// Waits for what needs media read, decoded or rendered.
const MEDIA = WORK_MS;
const { scratch } = w;
const mark = w.mark;

// Forty seconds of black with two faces side by side, a tone with two pauses
// (around the cut at 0:30 and the clip's end at 0:34), and its speech WAV.
const SRC = { w: 320, h: 180 };
const FACES = [
  { person: 1, x: 40, y: 65, w: 50, h: 50, color: "red" },
  { person: 2, x: 230, y: 65, w: 50, h: 50, color: "blue" },
];
const preview = join(scratch, "talk.mp4");
run("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", `color=c=black:s=${SRC.w}x${SRC.h}:r=25:d=40`,
  "-f", "lavfi", "-i", "sine=frequency=220:duration=40:sample_rate=16000",
  "-vf", FACES.map((f) => `drawbox=x=${f.x}:y=${f.y}:w=${f.w}:h=${f.h}:color=${f.color}:t=fill`).join(","),
  "-af", "volume=enable='between(t,29.8,30.4)+between(t,33.6,34.2)':volume=0",
  "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", preview]);
const wav = join(scratch, "talk.peaks.wav");
run("ffmpeg", ["-v", "error", "-y", "-i", preview, "-ac", "1", "-ar", "16000", "-c:a", "pcm_s16le", wav]);

// Two seconds of green footage for the b-roll.
const footage = join(scratch, "green.mp4");
run("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "color=c=0x00c000:s=320x180:r=25:d=2",
  "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", footage]);

// A transcript spoken all through the forty seconds: a word every 300 ms in
// sentences of six words, so the panel holds far more than it shows. The one
// word "second" falls inside the clip.
const VOCAB = ["so", "here", "is", "the", "first", "idea", "and", "then", "we", "talk", "about", "it", "for", "a", "while"];
const CLIP = [{ start_ms: 27_000, end_ms: 30_000 }, { start_ms: 31_000, end_ms: 34_000 }];
const allWords = [];
for (let t = 500, i = 0; t + 250 <= 39_500; t += 300, i++)
  allWords.push({ word: t === 28_100 ? "second" : VOCAB[i % VOCAB.length], start_ms: t, end_ms: t + 250, probability: 0.9 });
const transcript = { language: "en", segments: [] };
for (let i = 0; i < allWords.length; i += 6) {
  const ws = allWords.slice(i, i + 6);
  transcript.segments.push({ text: ws.map((x) => x.word).join(" "), start_ms: ws[0].start_ms, end_ms: ws.at(-1).end_ms, words: ws });
}
const firstClipWord = allWords.findIndex((x) => x.end_ms > CLIP[0].start_ms);
// The first word spoken wholly inside the clip: clicking it puts the playhead in the clip.
const wordInClip = allWords.findIndex((x) => x.start_ms >= CLIP[0].start_ms);

// The face analysis the face stage would have written for that video.
function faceAnalysis(videoId) {
  return {
    video_id: videoId,
    model: "test",
    sample_fps: 5,
    tracks: FACES.map((f) => {
      const bbox = { x: f.x / SRC.w, y: f.y / SRC.h, w: f.w / SRC.w, h: f.h / SRC.h };
      const points = [];
      for (let t = 0; t <= 40_000; t += 200) points.push({ ts_ms: t, bbox });
      return { id: f.person, person_id: f.person, is_primary: f.person === 1, primary_score: 1, embedding: [],
        observations: points.map((p) => ({ ...p, score: 0.99 })), path: points };
    }),
    covered: [{ start_ms: 0, end_ms: 40_000 }],
  };
}

// A face's colour: clearly red or clearly blue.
const isFace = (r, g, b) => (r > 150 && g < 100 && b < 100) || (b > 150 && r < 100 && g < 100);
const overlaps = (a, b) => a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
const box = (x0, y0, x1, y1) => ({ x: x0, y: y0, w: x1 - x0 + 1, h: y1 - y0 + 1 });
// An element's box on the page, in the shape `overlaps` reads.
const boxOf = async (locator) => {
  const b = await locator.boundingBox();
  return b && { x: b.x, y: b.y, w: b.width, h: b.height };
};

// The output size the renderer derives from a plan's ratio "W:H": 1920 on the longer side.
const even = (n) => n - (n % 2);
const sizeOf = (ratio) => {
  const [rw, rh] = ratio.split(":").map(Number);
  return rh < rw ? [1920, Math.max(2, even(Math.floor((rh * 1920) / rw)))] : [Math.max(2, even(Math.floor((rw * 1920) / rh))), 1920];
};

try {
  const { ipc, page } = await w.boot(binary);

  // Whether an element lies inside the box that scrolls it.
  const inView = (locator) =>
    locator.evaluate((el) => {
      let box = el.parentElement;
      while (box && !(/(auto|scroll)/.test(getComputedStyle(box).overflowY) && box.scrollHeight > box.clientHeight)) box = box.parentElement;
      if (!box) return false;
      const a = el.getBoundingClientRect();
      const b = box.getBoundingClientRect();
      return a.height > 0 && a.top >= b.top - 1 && a.bottom <= b.bottom + 1;
    });
  const canvas = page.getByTestId("preview").locator("canvas");
  // The faces on the preview, in page pixels: one box of face colour per half of the frame.
  const previewFaces = async () => {
    const found = await canvas.evaluate((c) => {
      const ctx = c.getContext("2d");
      const { data } = ctx.getImageData(0, 0, c.width, c.height);
      const halves = [null, null];
      for (let y = 0; y < c.height; y++)
        for (let x = 0; x < c.width; x++) {
          const i = (y * c.width + x) * 4;
          const [r, g, b] = [data[i], data[i + 1], data[i + 2]];
          if (!((r > 150 && g < 100 && b < 100) || (b > 150 && r < 100 && g < 100))) continue;
          const k = y < c.height / 2 ? 0 : 1;
          const h = halves[k] ?? (halves[k] = { x0: x, y0: y, x1: x, y1: y });
          h.x0 = Math.min(h.x0, x); h.x1 = Math.max(h.x1, x); h.y0 = Math.min(h.y0, y); h.y1 = Math.max(h.y1, y);
        }
      return { halves, width: c.width, height: c.height };
    });
    const rect = await canvas.boundingBox();
    const sx = rect.width / found.width;
    const sy = rect.height / found.height;
    return found.halves.map((h) => h && { x: rect.x + h.x0 * sx, y: rect.y + h.y0 * sy, w: (h.x1 - h.x0 + 1) * sx, h: (h.y1 - h.y0 + 1) * sy });
  };
  // The playhead's clip time, as the toolbar shows it ("0:01.2 / 0:06.1").
  const playheadSeconds = async () => {
    const m = /(\d+):(\d+(?:[.,]\d+)?)/.exec(await page.getByTestId("playhead").textContent());
    return m ? Number(m[1]) * 60 + Number(m[2].replace(",", ".")) : NaN;
  };

  mark("seed");
  const meta = await ipc("probe_video", { path: preview });
  const job = await ipc("create_job", {
    input: {
      source: fileSource(meta),
      pipeline_config: { ...jobConfig({ mode: "Static" }), range: [0, 40] },
    },
  });
  const clipId = await ipc("test_seed_clip", { jobId: job.id, preview, peaksWav: wav, transcript, output: preview, segments: CLIP });
  if ((await ipc("get_clip", { clipId })).output_path !== preview) throw new Error("the seeded clip is not rendered");
  const artifacts = join(w.dataHome, "com.bexal.vorlane", "artifacts", job.video_id);
  mkdirSync(artifacts, { recursive: true });
  writeFileSync(join(artifacts, "faces.json"), JSON.stringify(faceAnalysis(job.video_id)));

  mark("open");
  await go(page, `/editor?clip=${encodeURIComponent(clipId)}`);
  await until("the workspace", async () => (await page.getByTestId("editor").count()) === 1);
  await until("two segments on the timeline", async () => (await page.getByTestId("tl-segment").count()) === 2);
  const words = page.getByTestId("tp-word");
  await until("the transcript", async () => (await words.count()) === allWords.length, MEDIA);
  const fill = page.getByTestId("layout-Fill");
  if ((await fill.getAttribute("aria-checked")) !== "true") throw new Error("the clip did not open with the Fill layout");

  mark("transcript at the clip");
  await until("the clip's first word in the transcript panel", () => inView(words.nth(firstClipWord)), MEDIA);

  mark("keys");
  await canvas.click();
  const play = page.getByTestId("play");
  await page.keyboard.press("Space");
  await until("Space to start playback", async () => (await play.textContent()) === "Pause");
  await page.keyboard.press("Space");
  await until("Space to pause playback", async () => (await play.textContent()) === "Play");
  // Scroll the panel away from the clip, as a reader would; playing brings
  // the current word back into view and keeps it there.
  await page.getByTestId("transcript").hover();
  await page.mouse.wheel(0, -20_000);
  await until("the panel scrolled to the top", async () => !(await inView(words.nth(firstClipWord))));
  await page.keyboard.press("Space");
  await until("the current word shown while playing", async () => {
    const current = page.locator(".tp-current");
    return (await current.count()) === 1 && (await inView(current)) && (await playheadSeconds()) > 0.3;
  }, MEDIA);
  // A click on a word seeks there and stops playing; the arrow keys then
  // move between the transcript's words (one Tab stop), and with the focus
  // back on the stage Shift+Right steps a second on.
  await words.nth(wordInClip).click();
  await until("playback stopped by the seek", async () => (await play.textContent()) === "Play");
  const before = await playheadSeconds();
  await page.keyboard.press("ArrowRight");
  await until("Right to the next word", async () => (await words.nth(wordInClip + 1).evaluate((el) => el === document.activeElement)));
  if (Math.abs((await playheadSeconds()) - before) > 0.01) throw new Error("moving between the words moved the playhead");
  await canvas.click();
  const onStage = await playheadSeconds();
  await page.keyboard.press("Shift+ArrowRight");
  await until("Shift+Right to step a second", async () => Math.abs((await playheadSeconds()) - onStage - 1) < 0.15);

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

  mark("b-roll footage in the preview");
  // The playhead on the clip's first whole word; the b-roll starts there.
  await words.nth(wordInClip).click();
  await page.getByRole("tab", { name: "B-roll" }).click();
  const brollPanel = page.getByTestId("broll-panel");
  await brollPanel.getByRole("textbox").fill(footage);
  await brollPanel.getByRole("button", { name: "Import and add" }).click();
  await until("the b-roll in the segment", async () => (await brollPanel.locator("fieldset").count()) === 1, MEDIA);
  const greenShare = () =>
    canvas.evaluate((c) => {
      const { data } = c.getContext("2d").getImageData(0, 0, c.width, c.height);
      let green = 0;
      for (let i = 0; i < data.length; i += 4) if (data[i + 1] > 140 && data[i] < 80 && data[i + 2] < 80) green++;
      return green / (c.width * c.height);
    });
  // The first window of Four, a quarter of the frame, shows the footage.
  await until("the footage in the preview", async () => (await greenShare()) > 0.15, MEDIA);
  await brollPanel.getByRole("button", { name: "Remove" }).click();
  await until("the b-roll removed", async () => (await greenShare()) < 0.01, MEDIA);

  mark("Split keeps the faces clear");
  const segmentBody = (i) => page.getByTestId("tl-segment").nth(i).locator(".tl-seg-body");
  await page.getByRole("tab", { name: "Cut & layout" }).click();
  for (const i of [0, 1]) {
    await segmentBody(i).click();
    await page.getByTestId("layout-Split").click();
    await until(`segment ${i + 1} in Split`, async () => (await page.getByTestId("layout-Split").getAttribute("aria-checked")) === "true");
  }
  await page.getByTestId("face-tracking").check();
  await words.nth(wordInClip).click();
  let faces = null;
  await until("a face in each half of the preview", async () => {
    faces = await previewFaces();
    return faces[0] !== null && faces[1] !== null;
  }, MEDIA);
  await page.getByRole("tab", { name: "Captions" }).click();
  await page.getByTestId("captions-on").check();
  const caption = page.getByTestId("pv-caption");
  await until("the caption on the preview", async () => (await caption.count()) === 1);
  const captionBox = await boxOf(caption);
  if (faces.some((f) => overlaps(captionBox, f))) throw new Error(`the caption ${JSON.stringify(captionBox)} covers a face ${JSON.stringify(faces)}`);
  await page.getByRole("tab", { name: "Texts" }).click();
  await page.getByTestId("text-add").click();
  const texts = page.getByTestId("pv-text");
  await until("the text on the preview", async () => (await texts.count()) === 1);
  const firstBox = await boxOf(texts.nth(0));
  if (faces.some((f) => overlaps(firstBox, f))) throw new Error(`the new text ${JSON.stringify(firstBox)} covers a face ${JSON.stringify(faces)}`);
  await page.getByTestId("text-add").click();
  await until("the second text on the preview", async () => (await texts.count()) === 2);
  const secondBox = await boxOf(texts.nth(1));
  if (overlaps(firstBox, secondBox)) throw new Error("the second text landed on the first");

  mark("drag a text");
  const cx = firstBox.x + firstBox.w / 2;
  const cy = firstBox.y + firstBox.h / 2;
  await page.mouse.move(cx, cy);
  await page.mouse.down();
  await page.mouse.move(cx + 20, cy, { steps: 4 });
  await page.mouse.move(cx + 40, cy, { steps: 4 });
  await page.mouse.up();
  const centre = async () => {
    const b = await texts.nth(0).boundingBox();
    return b.x + b.width / 2;
  };
  await until("the dragged text moved", async () => Math.abs((await centre()) - cx - 40) < 6);
  await page.keyboard.press("ArrowLeft");
  await page.keyboard.press("ArrowLeft");
  await until("the nudged text moved back", async () => (await centre()) < cx + 40 - 3);

  mark("layers");
  // Layers the export carries beside them: a song imported from a file and
  // a censored word.
  const song = join(scratch, "song.wav");
  run("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=8", song]);
  await page.getByRole("tab", { name: "Music" }).click();
  await page.getByTestId("music-panel").getByRole("textbox").fill(song);
  await page.getByRole("button", { name: "Import and add" }).click();
  await until("the song under the clip", async () => (await page.getByTestId("music-level").count()) === 1, MEDIA);
  await page.getByRole("tab", { name: "Censor" }).click();
  await page.getByTestId("censor-input").fill("second");
  await page.getByTestId("censor-input").press("Enter");
  await until("the censored word", async () => (await page.getByTestId("censor-count").textContent()).startsWith("1 "));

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
  // The kept segments: 27.0–30.0 s and 31.0–34.0 s, the cut at 30.0 s snapped into the pause around it.
  if (!(Math.abs(seconds - 6) < 0.5)) throw new Error(`exported ${seconds} s, the kept segments last about 6 s`);
  if ((await ipc("get_clip", { clipId })).status !== "exported") throw new Error("the clip is not marked exported");

  mark("exported frame");
  // One frame a second in: the texts and the caption show. Text pixels
  // (white, or the spoken word's yellow) must not fall on a face, and there
  // must be some near the seam (the caption) and near the top (the text).
  const [fw, fh] = [270, 480];
  const frame = spawnSync("ffmpeg", ["-v", "error", "-ss", "1.0", "-i", out, "-frames:v", "1", "-vf", `scale=${fw}:${fh}`,
    "-f", "rawvideo", "-pix_fmt", "rgb24", "-"], { maxBuffer: 16 << 20 }).stdout;
  if (!frame || frame.length !== fw * fh * 3) throw new Error("no frame decoded from the export");
  const px = (x, y) => [frame[(y * fw + x) * 3], frame[(y * fw + x) * 3 + 1], frame[(y * fw + x) * 3 + 2]];
  const exported = [null, null];
  for (let y = 0; y < fh; y++)
    for (let x = 0; x < fw; x++) {
      if (!isFace(...px(x, y))) continue;
      const k = y < fh / 2 ? 0 : 1;
      const f = exported[k] ?? (exported[k] = { x0: x, y0: y, x1: x, y1: y });
      f.x0 = Math.min(f.x0, x); f.x1 = Math.max(f.x1, x); f.y0 = Math.min(f.y0, y); f.y1 = Math.max(f.y1, y);
    }
  if (!exported[0] || !exported[1]) throw new Error("the exported frame does not show a face in each half");
  const faceBoxes = exported.map((f) => box(f.x0, f.y0, f.x1, f.y1));
  const isText = (r, g, b) => (r > 200 && g > 200 && b > 200) || (r > 200 && g > 170 && b < 90);
  let onFace = 0;
  let nearSeam = 0;
  let nearTop = 0;
  for (let y = 0; y < fh; y++)
    for (let x = 0; x < fw; x++) {
      if (!isText(...px(x, y))) continue;
      if (faceBoxes.some((f) => overlaps({ x, y, w: 1, h: 1 }, f))) onFace++;
      if (Math.abs(y - fh / 2) < fh * 0.08) nearSeam++;
      if (y < fh * 0.15) nearTop++;
    }
  if (onFace > 0) throw new Error(`${onFace} text pixels of the exported frame lie on a face ${JSON.stringify(faceBoxes)}`);
  if (nearSeam < 20) throw new Error("the exported frame shows no caption on the seam");
  if (nearTop < 20) throw new Error("the exported frame shows no text at the top");

  w.checkPage();
  await w.finish();
  console.log(`editor e2e: ${w.times.join(", ")}`);
  console.log("editor e2e: ok");
  process.exit(0);
} catch (e) {
  await w.fail(e instanceof Error ? e.message : String(e));
}
