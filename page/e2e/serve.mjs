// End-to-end check of serve mode in headless Chromium:
//   node e2e/serve.mjs PATH/TO/vorlane
// Starts `vorlane --serve` with a fresh data directory and the system
// language German, opens the printed address, and checks that the page shows
// the language the core answers ("de") and an event the core sends.
// Prints "e2e: ok" and exits 0 on success; exits 1 with the reason otherwise.

import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { chromium } from "playwright-core";

const binary = process.argv[2];
if (!binary) {
  console.error("usage: node e2e/serve.mjs PATH/TO/vorlane");
  process.exit(2);
}

const scratch = mkdtempSync(join(tmpdir(), "vorlane-e2e-"));
let server = null;
let browser = null;

const deadline = setTimeout(() => fail("timed out"), 90_000);

async function cleanup() {
  clearTimeout(deadline);
  if (browser) await browser.close().catch(() => {});
  rmSync(scratch, { recursive: true, force: true });
}

async function fail(reason) {
  console.error(`e2e: FAILED: ${reason}`);
  if (server && server.exitCode === null) server.kill("SIGKILL");
  await cleanup();
  process.exit(1);
}

// Starts the server and resolves with the address of its first output line.
function startServer() {
  const env = { ...process.env, XDG_DATA_HOME: join(scratch, "data"), LANG: "de_DE.UTF-8",
    VORLANE_TEST_COMMANDS: "1" };
  delete env.LANGUAGE;
  delete env.LC_ALL;
  delete env.LC_MESSAGES;
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  server = spawn(binary, ["--serve", "--port", "0"], { env, stdio: ["ignore", "pipe", "inherit"] });
  return new Promise((resolve, reject) => {
    const lines = createInterface({ input: server.stdout });
    lines.once("line", (line) => {
      const m = /^vorlane: serving (http:\/\/127\.0\.0\.1:(\d+)\/#token=([0-9a-f]{64}))$/.exec(line);
      if (m) resolve({ url: m[1], base: `http://127.0.0.1:${m[2]}`, token: m[3] });
      else reject(new Error(`unexpected first line: ${line}`));
    });
    server.once("exit", (code) => reject(new Error(`server exited early with ${code}`)));
  });
}

async function waitForText(page, testId, predicate, what) {
  const locator = page.getByTestId(testId);
  for (let i = 0; i < 200; i++) {
    const text = (await locator.textContent()) ?? "";
    if (predicate(text)) return text;
    await page.waitForTimeout(100);
  }
  throw new Error(`${what}: the page shows "${await locator.textContent()}"`);
}

try {
  const { url, base, token } = await startServer();
  browser = await chromium.launchPersistentContext(join(scratch, "profile"), {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  const page = browser.pages()[0] ?? (await browser.newPage());
  // The bridge's content policy must not block any part of the page.
  const blocked = [];
  page.on("console", (m) => {
    if (m.text().includes("Content Security Policy")) blocked.push(m.text());
  });
  await page.goto(url);

  await waitForText(page, "locale", (t) => t === "de", "locale from get_ui_locale");
  if ((await page.evaluate(() => document.documentElement.lang)) !== "de") throw new Error("document language not set");

  // The event stream connects on its own schedule: send until the page shows it.
  const payload = { job_id: "e2e", stage: "transcribe", progress: 0.25 };
  let shown = false;
  for (let i = 0; i < 100 && !shown; i++) {
    const res = await fetch(`${base}/ipc/test_emit_event`, {
      method: "POST",
      headers: { "Content-Type": "application/json", Authorization: `Bearer ${token}` },
      body: JSON.stringify({ event: "pipeline://progress", payload }),
    });
    if (!res.ok) throw new Error(`test_emit_event answered ${res.status}`);
    const text = (await page.getByTestId("last-event").textContent()) ?? "";
    shown = text.startsWith("pipeline://progress") && text.includes('"job_id":"e2e"');
    if (!shown) await page.waitForTimeout(100);
  }
  if (!shown) throw new Error("the event never reached the page");

  if (blocked.length > 0) throw new Error(`the content policy blocked: ${blocked[0]}`);
  if ((await page.evaluate(() => document.documentElement.getAttribute("data-theme"))) === null)
    throw new Error("the boot script did not run");

  // A call without the token is refused.
  const refused = await fetch(`${base}/ipc/get_ui_locale`, { method: "POST", body: "{}" });
  if (refused.status !== 401) throw new Error(`a call without the token answered ${refused.status}`);

  await browser.close();
  browser = null;
  const exited = new Promise((resolve) => server.once("exit", (code, signal) => resolve({ code, signal })));
  server.kill("SIGTERM");
  const { code, signal } = await exited;
  if (code !== 0) throw new Error(`the server ended with ${code ?? signal} after SIGTERM`);
  await cleanup();
  console.log("e2e: ok");
  process.exit(0);
} catch (e) {
  await fail(e instanceof Error ? e.message : String(e));
}
