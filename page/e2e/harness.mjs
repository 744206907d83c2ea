// Shared pieces of the end-to-end walks: a scratch folder, `vorlane --serve`
// on a fresh data folder, the command caller, headless Chromium, and the
// set-up steps skipped so that the views are mounted.

import { spawn, spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

export const repo = join(dirname(fileURLToPath(import.meta.url)), "..", "..");

// The path of the application from the walk's command line; a usage line
// and exit 2 without one.
export function binaryArg(script, extra = "") {
  const binary = process.argv[2];
  if (!binary) {
    console.error(`usage: node e2e/${script} PATH/TO/vorlane${extra}`);
    process.exit(2);
  }
  return binary;
}

export function run(cmd, args) {
  const r = spawnSync(cmd, args, { encoding: "utf8" });
  if (r.status !== 0) throw new Error(`${cmd} failed: ${r.stderr}`);
}

// How long a step waits for what it expects, and how long a whole walk may
// take, before they count as hung: generous, so that a machine busy with
// other work is slow but never fails. Neither says how fast the page is.
export const PATIENCE_MS = 120_000;
export const HANG_MS = 600_000;
// A step that waits for real work (an export, a transcription, a job).
export const WORK_MS = 300_000;

// Asks `check` every `every` ms until it answers something truthy, which it
// returns; fails naming `what` once `limitMs` has passed.
export async function until(what, check, limitMs = PATIENCE_MS, every = 100) {
  const end = Date.now() + limitMs;
  let last;
  for (;;) {
    try {
      last = await check();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) break;
    await new Promise((r) => setTimeout(r, every));
  }
  throw new Error(`${what} (last: ${last instanceof Error ? last.message : JSON.stringify(last)})`);
}

// Waits until `read` answers the same twice in a row, `every` ms apart (a
// layout that has finished moving); returns that answer.
export async function steady(what, read, every = 200) {
  let before = JSON.stringify(await read());
  const settled = await until(what, async () => {
    await new Promise((r) => setTimeout(r, every));
    const now = JSON.stringify(await read());
    const same = now === before;
    before = now;
    return same && { value: JSON.parse(now) };
  });
  return settled.value;
}

// One walk: its scratch folder, its server and browser, its step marks, and
// a hang guard. `fail` reports the step that failed and exits 1.
export function walk(name, limitMs = HANG_MS) {
  const scratch = mkdtempSync(join(tmpdir(), `vorlane-${name}-`));
  const dataHome = join(scratch, "data");
  const w = {
    scratch,
    dataHome,
    modelsDir: join(dataHome, "com.bexal.vorlane", "assets", "models"),
    server: null,
    browser: null,
    step: "start",
    times: [],
    t0: Date.now(),
  };
  mkdirSync(w.modelsDir, { recursive: true });
  const deadline = setTimeout(() => w.fail("timed out"), limitMs);

  w.mark = (next) => {
    w.times.push(`${w.step} ${((Date.now() - w.t0) / 1000).toFixed(1)}s`);
    w.step = next;
  };
  w.cleanup = async () => {
    clearTimeout(deadline);
    if (w.browser) await w.browser.close().catch(() => {});
    rmSync(scratch, { recursive: true, force: true });
  };
  w.fail = async (reason) => {
    const ended = w.server && (w.server.exitCode !== null || w.server.signalCode !== null)
      ? `; the server had ended (${w.server.exitCode ?? w.server.signalCode})` : "";
    console.error(`${name}: FAILED at "${w.step}": ${reason}${ended}\n  (${w.times.join(", ")})`);
    if (w.serverErr?.length) console.error(`  the server's last words:\n    ${w.serverErr.join("\n    ")}`);
    if (w.server && w.server.exitCode === null) w.server.kill("SIGKILL");
    await w.cleanup();
    process.exit(1);
  };

  // Starts the server (on `port`, or a free one); resolves with its address,
  // token and a command caller.
  w.startServer = (binary, extraEnv = {}, port = 0) => {
    const env = { ...process.env, XDG_DATA_HOME: dataHome, LANG: "en_US.UTF-8", VORLANE_TEST_COMMANDS: "1",
      VORLANE_CPU_MAX_PERCENT: "10", ...extraEnv };
    for (const k of ["LANGUAGE", "LC_ALL", "LC_MESSAGES", "DISPLAY", "WAYLAND_DISPLAY"]) delete env[k];
    w.server = spawn(binary, ["--serve", "--port", String(port)], { env, stdio: ["ignore", "pipe", "pipe"] });
    // The server's last lines on standard error, shown when the walk fails.
    w.serverErr = [];
    createInterface({ input: w.server.stderr }).on("line", (line) => {
      w.serverErr.push(line);
      if (w.serverErr.length > 20) w.serverErr.shift();
    });
    return new Promise((resolve, reject) => {
      const lines = createInterface({ input: w.server.stdout });
      lines.once("line", (line) => {
        const m = /^vorlane: serving (http:\/\/127\.0\.0\.1:(\d+)\/#token=([0-9a-f]{64}))$/.exec(line);
        if (!m) return reject(new Error(`unexpected first line: ${line}`));
        const base = `http://127.0.0.1:${m[2]}`;
        const token = m[3];
        const ipc = async (command, args = {}) => {
          const res = await fetch(`${base}/ipc/${command}`, {
            method: "POST",
            headers: { "Content-Type": "application/json", Authorization: `Bearer ${token}` },
            body: JSON.stringify(args),
          }).catch((e) => {
            throw new Error(`${command}: ${e.message}${e.cause ? ` (${e.cause.code ?? e.cause.message})` : ""}`);
          });
          const body = await res.json().catch(() => null);
          if (!res.ok) throw new Error(`${command}: ${res.status} ${JSON.stringify(body)}`);
          return body;
        };
        resolve({ url: m[1], base, token, ipc });
      });
      w.server.once("exit", (code) => reject(new Error(`server exited early with ${code}`)));
    });
  };

  // Headless Chromium with one page; collects page errors and content-policy
  // refusals for `checkPage`.
  w.launchBrowser = async () => {
    w.browser = await chromium.launchPersistentContext(join(scratch, "profile"), {
      executablePath: "/usr/bin/chromium",
      headless: true,
      viewport: { width: 1280, height: 860 },
      args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
        "--disable-background-networking", "--disable-component-update", "--disable-sync"],
    });
    const page = w.browser.pages()[0] ?? (await w.browser.newPage());
    page.setDefaultTimeout(PATIENCE_MS);
    page.setDefaultNavigationTimeout(PATIENCE_MS);
    w.blocked = [];
    w.pageErrors = [];
    page.on("console", (m) => {
      if (m.text().includes("Content Security Policy")) w.blocked.push(m.text());
    });
    page.on("pageerror", (e) => w.pageErrors.push(e.message));
    return page;
  };
  w.checkPage = () => {
    if (w.blocked.length > 0) throw new Error(`the content policy blocked: ${w.blocked[0]}`);
    if (w.pageErrors.length > 0) throw new Error(`page error: ${w.pageErrors[0]}`);
  };

  // The server, the browser on its page, and the set-up steps skipped.
  w.boot = async (binary) => {
    const server = await w.startServer(binary);
    const page = await w.launchBrowser();
    w.mark("boot");
    await page.goto(server.url);
    await skipSetup(page);
    return { ...server, page };
  };

  // Stops the server with SIGTERM and expects a clean exit, then ends the walk.
  w.finish = async () => {
    w.mark("stop");
    await w.browser.close();
    w.browser = null;
    const exited = new Promise((resolve) => w.server.once("exit", (code, signal) => resolve({ code, signal })));
    w.server.kill("SIGTERM");
    const { code, signal } = await exited;
    if (code !== 0) throw new Error(`the server ended with ${code ?? signal} after SIGTERM`);
    await w.cleanup();
  };
  return w;
}

// In-page navigation, as a link would do it (a reload would boot again).
export const go = (page, path) =>
  page.evaluate((p) => {
    history.pushState({}, "", p);
    dispatchEvent(new PopStateEvent("popstate"));
  }, path);

// Walks past the set-up steps (download, benchmark when due, model choice)
// by skipping each; returns the steps seen in order.
export async function skipSetup(page) {
  const steps = [];
  const seen = async () => {
    const s = await page.getByTestId("setup").getAttribute("data-step").catch(() => null);
    if (s && s !== "checking" && steps.at(-1) !== s) steps.push(s);
    return s;
  };
  await until("the download step", async () => (await seen()) === "assets");
  await page.getByTestId("setup-skip").click();
  if ((await until("the next step", async () => ["calibration", "model"].includes(await seen()) && (await seen()))) === "calibration")
    await page.getByTestId("setup-skip").click();
  await until("the model step", async () => (await seen()) === "model");
  await until("the model list", async () => (await page.locator('input[name="llm-model"]').count()) > 0);
  await page.getByTestId("setup-skip").click();
  await until("the views", async () => (await page.getByTestId("nav-videos").count()) > 0);
  return steps;
}

// A ten-second 320x180 landscape talk at `path`: `picture` (an ffmpeg lavfi
// source), a 220 Hz tone, and optional video and audio filters; with
// `peaksWav`, also its 16 kHz mono WAV. Returns the WAV's path or null.
export function makeTalk(path, { picture = "testsrc2=s=320x180:r=25:d=10", vf = null, af = null, peaksWav = null } = {}) {
  run("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", picture,
    "-f", "lavfi", "-i", "sine=frequency=220:duration=10:sample_rate=16000",
    ...(vf ? ["-vf", vf] : []), ...(af ? ["-af", af] : []),
    "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", path]);
  if (!peaksWav) return null;
  run("ffmpeg", ["-v", "error", "-y", "-i", path, "-ac", "1", "-ar", "16000", "-c:a", "pcm_s16le", peaksWav]);
  return peaksWav;
}

// A four-second 180x320 vertical clip at `path`, as an export renders one;
// its folder is made when missing.
export function makeRenderedClip(path) {
  mkdirSync(dirname(path), { recursive: true });
  run("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=180x320:r=25:d=4",
    "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", path]);
}

// A silent grey 64x36 video of `secs` seconds at `path`: a source whose
// length is all that matters.
export function makeBlank(path, secs) {
  run("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", `color=c=gray:s=64x36:r=5:d=${secs}`,
    "-c:v", "libx264", "-preset", "ultrafast", path]);
}

// The page's catalogue for `lang`: every namespace's texts in one object,
// by their dotted keys.
export function catalogue(lang) {
  const folder = join(repo, "page", "src", "i18n", "locales", lang);
  return Object.assign({}, ...readdirSync(folder).map((f) => JSON.parse(readFileSync(join(folder, f), "utf8"))));
}

// The words of the talk's transcript, two sentences with a pause between.
export const talkWords = ["So", "here", "is", "the", "first", "idea", "and", "then", "the", "second", "one", "follows"];
export const talkTranscript = {
  language: "en",
  segments: [
    { text: talkWords.slice(0, 6).join(" "), start_ms: 500, end_ms: 3600,
      words: talkWords.slice(0, 6).map((word, i) => ({ word, start_ms: 500 + i * 500, end_ms: 900 + i * 500, probability: 0.9 })) },
    { text: talkWords.slice(6).join(" "), start_ms: 4600, end_ms: 7500,
      words: talkWords.slice(6).map((word, i) => ({ word, start_ms: 4600 + i * 480, end_ms: 5000 + i * 480, probability: 0.9 })) },
  ],
};

// The "file" source of a clip job, from what "probe_video" answered.
export const fileSource = (meta) => ({ type: "file", path: meta.path, file_name: meta.file_name, duration_secs: meta.duration_secs,
  width: meta.width, height: meta.height, fps: meta.fps, file_size_bytes: meta.file_size_bytes });

// The settings of a seeded clip job over the first ten seconds of a talk.
export const jobConfig = ({ mode = "face", captions = false } = {}) => ({
  range: [0, 10],
  detection: { genre: "talk", clip_length: [15, 60], prompt: "" },
  captions: { enabled: captions },
  layout: { ratio: "9:16", mode, quality: "hd" },
  editing_style: { enabled: false },
});
