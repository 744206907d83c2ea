// End-to-end walk of how the page looks, in headless Chromium against serve
// mode, at the two smallest window sizes the desktop layout serves:
//   node e2e/look.mjs PATH/TO/vorlane [SCREENSHOT-FOLDER]
// Seeds a video with two clip runs (one clip rendered, one only detected)
// through the test-only command "test_seed_clip", then at 1024x700 and at
// 1440x900 checks that:
//   - the videos list shows a loaded picture for the video;
//   - the video's page shows a loaded picture, a length and a description for
//     every clip, its score as a percentage, and the run's settings in words;
//   - the editor's panels (preview, edit panel, transcript, timeline) do not
//     overlap, and at 1440x900 the preview, the edit panel and the timeline
//     are all inside the window without scrolling;
//   - a saved logo is listed by the name of the file it came from, and the
//     form's logo tiles hold their pictures and text;
//   - at 1100x800 and 800x600 the Get Clips preview is in view beside the
//     caption controls that say to drag the caption on it.
// With a screenshot folder, saves a picture of each view at each size.
// Prints "look: ok" and exits 0 on success.

import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { binaryArg, fileSource, go, jobConfig, makeBlank, makeRenderedClip, makeTalk, run, steady, talkTranscript, talkWords, until, walk } from "./harness.mjs";

const binary = binaryArg("look.mjs", " [SCREENSHOT-FOLDER]");
const shots = process.argv[3];
if (shots) mkdirSync(shots, { recursive: true });
const w = walk("look");
const { scratch } = w;
const mark = w.mark;

// A ten-second landscape source and a vertical rendered clip of it, kept
// in the data folder as rendered clips are.
const preview = join(scratch, "talk.mp4");
makeTalk(preview);
const rendered = join(w.dataHome, "com.bexal.vorlane", "clips", "clip.mp4");
makeRenderedClip(rendered);
const spoken = talkWords;
const transcript = talkTranscript;

const overlap = (a, b) => a.x < b.x + b.width - 0.5 && b.x < a.x + a.width - 0.5 && a.y < b.y + b.height - 0.5 && b.y < a.y + a.height - 0.5;

try {
  const { ipc, page } = await w.boot(binary);

  mark("seed");
  const meta = await ipc("probe_video", { path: preview });
  const source = fileSource(meta);
  const config = jobConfig({ captions: true });
  const first = await ipc("create_job", { input: { source, pipeline_config: config } });
  const clipId = await ipc("test_seed_clip", {
    jobId: first.id, preview, transcript, output: rendered,
    segments: [{ start_ms: 1000, end_ms: 4000 }, { start_ms: 5000, end_ms: 8000 }],
  });
  const clip = await ipc("get_clip", { clipId });
  const videoId = clip.video_id;
  // The rerun carries the built-in detection prompt, as the form fills it in.
  const builtIn = await ipc("default_prompt", { kind: "detect" });
  const rerunConfig = { ...config, detection: { ...config.detection, prompt: builtIn }, layout: { ratio: "1:1", mode: "fit", quality: "hd" } };
  const second = await ipc("create_rerun_job", { videoId, pipelineConfig: rerunConfig })
    .catch(() => ipc("create_job", { input: { source, pipeline_config: rerunConfig } }));
  await ipc("test_seed_clip", { jobId: second.id, preview, transcript, segments: [{ start_ms: 2000, end_ms: 6500 }] });

  for (const [width, height] of [[1024, 700], [1440, 900]]) {
    const size = `${width}x${height}`;
    await page.setViewportSize({ width, height });
    const shot = (name) => shots && page.screenshot({ path: join(shots, `${name}-${size}.png`) });

    mark(`videos list ${size}`);
    await go(page, "/help"); // the list was mounted before the seeding: open it anew
    await go(page, "/videos");
    const thumb = page.getByTestId("videos-list").locator("img").first();
    await until("the video's picture", async () => thumb.evaluate((img) => img.complete && img.naturalWidth > 0));
    await shot("videos");

    mark(`video page ${size}`);
    await go(page, `/videos/${videoId}`);
    await until("two runs", async () => (await page.getByTestId("run").count()) === 2);
    const cards = page.getByTestId("clip");
    let seen = "";
    await until("a picture for every clip", async () => {
      const n = await cards.count();
      if (n !== 2) return false;
      const states = await cards.getByTestId("clip-media").evaluateAll((els) =>
        els.map((el) => {
          const box = el.getBoundingClientRect();
          const drawn = el instanceof HTMLImageElement ? el.complete && el.naturalWidth > 0
            : el instanceof HTMLVideoElement ? el.readyState >= 2 && el.videoWidth > 0 : false;
          return { tag: el.tagName, w: Math.round(box.width), h: Math.round(box.height), drawn };
        }));
      seen = JSON.stringify(states);
      return states.length === n && states.every((m) => m.drawn && m.w >= 40 && m.h >= 40);
    }).catch((e) => { throw new Error(`${e.message}: ${seen}`); });
    for (let i = 0; i < 2; i++) {
      const card = cards.nth(i);
      const length = ((await card.getByTestId("clip-length").textContent()) ?? "").trim();
      if (!/^\d+:\d\d$/.test(length)) throw new Error(`clip ${i} length reads "${length}"`);
      const about = ((await card.getByTestId("clip-description").textContent()) ?? "").trim();
      if (about === "") throw new Error(`clip ${i} shows no description`);
      const score = ((await card.getByTestId("clip-score").textContent()) ?? "").trim();
      if (!/80\s?%/.test(score)) throw new Error(`clip ${i} score reads "${score}"`);
    }
    // The clips last 3 + 3 s and 4.5 s of kept segments.
    const lengths = (await cards.getByTestId("clip-length").allTextContents()).map((x) => x.trim()).sort();
    if (lengths.join(" ") !== "0:05 0:06") throw new Error(`the clips' lengths read ${lengths.join(", ")}, their kept segments last 0:06 and 0:05`);
    // Both runs' settings, opened: the first run's face tracking at 9:16, the rerun's 1:1 zoomed to fit.
    const settings = page.getByTestId("run-settings");
    for (let i = 0; i < (await settings.count()); i++) await settings.nth(i).locator("summary").click();
    const words = (await settings.allTextContents()).join(" ").replace(/\s+/g, " ");
    for (const want of ["9:16", "Face tracking", "1:1", "Zoom to fit", "HD", "Processing range0:00 – 0:10", "Detection promptDefault prompt"])
      if (!words.includes(want)) throw new Error(`the run's settings do not show "${want}": ${words.slice(0, 300)}`);
    if (/\[object Object\]|\bface\b|"|\{\{/.test(words)) throw new Error(`the run's settings show raw values: ${words.slice(0, 300)}`);
    await shot("video");

    mark(`editor ${size}`);
    await go(page, `/editor?clip=${encodeURIComponent(clipId)}`);
    await until("the workspace", async () => (await page.getByTestId("editor").count()) === 1);
    await until("two segments on the timeline", async () => (await page.getByTestId("tl-segment").count()) === 2);
    // Wide enough, the transcript stands beside the stage; narrower, it is a
    // tab of the edit panel.
    const aside = (await page.locator('aside[data-testid="transcript-panel"]').count()) === 1;
    if (width >= 1440 && !aside) throw new Error(`at ${size} the transcript is not beside the stage`);
    const ids = ["editor-preview", "editor-inspector", "timeline", ...(aside ? ["transcript-panel"] : [])];
    // The panels where they come to rest.
    const panels = await steady("the editor's panels in place", async () => {
      const boxes = {};
      for (const id of ids) boxes[id] = await page.getByTestId(id).boundingBox();
      return boxes;
    });
    for (const id of ids) {
      const box = panels[id];
      if (!box || box.width < 40 || box.height < 40) throw new Error(`the ${id} panel is not shown (${JSON.stringify(box)})`);
    }
    for (let i = 0; i < ids.length; i++)
      for (let j = i + 1; j < ids.length; j++)
        if (overlap(panels[ids[i]], panels[ids[j]]))
          throw new Error(`${ids[i]} ${JSON.stringify(panels[ids[i]])} overlaps ${ids[j]} ${JSON.stringify(panels[ids[j]])}`);
    // Every control of the edit panel lies inside it (nothing runs under a
    // neighbour); the tabs scroll inside their strip, which lies inside it.
    const outside = await page.getByTestId("editor-inspector").evaluate((el) => {
      const box = el.getBoundingClientRect();
      return [...el.querySelectorAll('input, select, button, textarea, [role="tablist"]')]
        .filter((c) => !c.parentElement.closest('[role="tablist"]'))
        .map((c) => c.getBoundingClientRect())
        .filter((r) => r.width > 0 && (r.left < box.left - 0.5 || r.right > box.right + 0.5)).length;
    });
    if (outside > 0) throw new Error(`${outside} controls of the edit panel stick out of it`);
    if (width >= 1440) {
      const scrolled = await page.evaluate(() => window.scrollY);
      for (const id of ["editor-preview", "editor-inspector", "timeline"]) {
        const b = panels[id];
        if (scrolled !== 0 || b.y < 0 || b.y + b.height > height)
          throw new Error(`the ${id} panel is not inside the ${size} window (${JSON.stringify(b)})`);
      }
    } else {
      await page.getByRole("tab", { name: "Transcript" }).click();
      await until("the transcript in the edit panel", async () =>
        (await page.getByTestId("editor-inspector").getByTestId("tp-word").count()) === spoken.length);
      await shot("editor-transcript");
      await page.getByRole("tab", { name: "Cut & layout" }).click();
    }
    await shot("editor");
  }

  mark("logos by name");
  // A logo saved from "Studio Logo.png" is listed as "Studio Logo", not by its stored id.
  const logo = join(scratch, "Studio Logo.png");
  run("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "color=c=orange:s=96x32:d=1", "-frames:v", "1", logo]);
  await ipc("save_watermark", { path: logo });
  await go(page, "/library");
  await page.getByRole("tab", { name: "Watermarks" }).click();
  await until("the logo by its name", async () =>
    ((await page.getByTestId("watermarks").textContent().catch(() => "")) ?? "").includes("Studio Logo"));

  mark("logo tiles");
  // Logo tiles of the form hold their picture and the "No watermark" text:
  // a tall logo, once chosen, stays inside its tile, clear of the size slider.
  const tall = join(scratch, "tall.png");
  run("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "color=c=purple:s=40x400:d=1", "-frames:v", "1", tall]);
  await ipc("save_watermark", { path: tall });
  const long = join(scratch, "long.mp4");
  makeBlank(long, 121);
  await go(page, "/get-clips");
  await page.getByTestId("source-path").fill(long);
  await page.getByTestId("source-use-file").click();
  await until("the next step offered", async () => !(await page.getByTestId("step-next").isDisabled()));
  await page.getByTestId("step-next").click();
  await until("the logo tiles", async () => (await page.locator(".gc-logo").count()) === 3);
  await page.locator(".gc-logo img").last().click();
  await until("the logo pictures", () =>
    page.locator(".gc-logo img").evaluateAll((imgs) => imgs.every((img) => img.complete && img.naturalWidth > 0)));
  await steady("the logo tiles in place", () =>
    page.locator(".gc-logo, .gc-logo img, .gc-logo span").evaluateAll((els) => els.map((e) => {
      const r = e.getBoundingClientRect();
      return [r.left, r.top, r.width, r.height];
    })));
  const spills = await page.locator(".gc-logo").evaluateAll((tiles) => {
    const out = [];
    const slider = document.querySelector('[data-testid="section-branding"] .slider')?.getBoundingClientRect();
    for (const tile of tiles) {
      const box = tile.getBoundingClientRect();
      if (tile.scrollWidth > tile.clientWidth + 1 || tile.scrollHeight > tile.clientHeight + 1) out.push(`"${tile.textContent}" overflows its tile`);
      for (const el of tile.querySelectorAll("img, span")) {
        const r = el.getBoundingClientRect();
        if (r.left < box.left - 0.5 || r.right > box.right + 0.5 || r.top < box.top - 0.5 || r.bottom > box.bottom + 0.5) out.push(`${el.tagName} leaves its tile`);
        if (slider && r.bottom > slider.top + 0.5 && r.top < slider.bottom && r.right > slider.left && r.left < slider.right) out.push(`${el.tagName} covers the size slider`);
      }
    }
    return out;
  });
  if (spills.length > 0) throw new Error(spills.join("; "));
  if (shots) await page.getByTestId("section-branding").screenshot({ path: join(shots, "branding-1440x900.png") });

  mark("caption preview beside its controls");
  // "Drag the caption on the preview" holds where it is said: with the
  // caption controls in view, the preview is in view beside them, on a
  // narrow window and on the smallest one the window allows.
  for (const [vw, vh] of [[1100, 800], [800, 600]]) {
    await page.setViewportSize({ width: vw, height: vh });
    await page.getByTestId("caption-position").scrollIntoViewIfNeeded();
    const seen = await steady(`the preview at ${vw}x${vh}`, async () => {
      const at = async (id) => page.getByTestId(id).boundingBox();
      return { preview: await at("preview"), hint: await at("caption-position"), captions: await at("section-captions") };
    });
    const { preview, hint, captions } = seen;
    const visible = (b) => b && b.y >= -0.5 && b.y + b.height <= vh + 0.5;
    if (!visible(hint)) throw new Error(`at ${vw}x${vh} the caption controls are not in view: ${JSON.stringify(hint)}`);
    if (!visible(preview) || preview.height < 150)
      throw new Error(`at ${vw}x${vh} the preview is not in view beside the caption controls: ${JSON.stringify(seen)}`);
    if (preview.x < captions.x + captions.width - 0.5)
      throw new Error(`at ${vw}x${vh} the preview is not beside the caption controls: ${JSON.stringify(seen)}`);
    if (shots) await page.screenshot({ path: join(shots, `getclips-captions-${vw}x${vh}.png`) });
  }

  if (shots) {
    mark("other views");
    for (const [name, path] of [["settings", "/settings"], ["library", "/library"], ["getclips", "/get-clips"]]) {
      await go(page, path);
      await page.waitForTimeout(800);
      await page.screenshot({ path: join(shots, `${name}-1440x900.png`), fullPage: true });
    }
  }

  w.checkPage();
  await w.finish();
  console.log(`look: ${w.times.join(", ")}`);
  console.log("look: ok");
  process.exit(0);
} catch (e) {
  await w.fail(e instanceof Error ? e.message : String(e));
}
