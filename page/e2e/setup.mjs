// End-to-end walk of the set-up's download step in a build without an asset
// host, in headless Chromium against serve mode, in English, German and
// French:
//   node e2e/setup.mjs PATH/TO/vorlane [SCREENSHOT-FOLDER]
// For each language, on a fresh data folder and at 1024x700:
//   - before anything is pressed, the step asks for the models, naming each
//     one's full path in the data folder's assets tree, with the button
//     "Check again", no address variable and no download;
//   - with five of the eight models placed, one "Check again" counts the
//     three left, and the list names exactly those three;
//   - with all eight placed, "Check again" leads on to the next step,
//     although the fonts and library media are still missing.
// With a screenshot folder, saves the step before the first check and after
// it in each language. Prints "setup: ok" and exits 0 on success.

import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { binaryArg, catalogue, repo, until, walk } from "./harness.mjs";

const binary = binaryArg("setup.mjs", " [SCREENSHOT-FOLDER]");
const shots = process.argv[3];
if (shots) mkdirSync(shots, { recursive: true });
delete process.env.VORLANE_ASSET_BASE_URL; // this build's own placeholder: no asset host

const manifest = JSON.parse(readFileSync(join(repo, "resources", "data", "assets-manifest.json"), "utf8"));
const models = manifest.files.map((f) => f.path).filter((p) => p.startsWith("common/models/")).map((p) => p.slice("common/".length));

for (const lang of ["en", "de", "fr"]) {
  const w = walk(`setup-${lang}`);
  const mark = w.mark;
  const words = catalogue(lang);
  const root = join(w.dataHome, "com.bexal.vorlane", "assets");
  const place = (files) => {
    for (const f of files) writeFileSync(join(root, f), `stand-in for ${f}`);
  };
  try {
    const { url, ipc } = await w.startServer(binary);
    await ipc("set_ui_locale", { locale: lang });
    const page = await w.launchBrowser();
    await page.setViewportSize({ width: 1024, height: 700 });
    const step = page.getByTestId("setup-assets");
    const button = page.getByTestId("setup-assets-start");
    const neededPaths = () => page.locator('[data-testid="assets-needed"] li .mono').allTextContents();
    const shot = (name) => shots && page.screenshot({ path: join(shots, `setup-${name}-${lang}-1024x700.png`) });

    mark(`boot ${lang}`);
    await page.goto(url);
    await until("the download step without an asset host", async () => (await step.getAttribute("data-source").catch(() => null)) === "none");
    const heading = (await step.locator("h1").textContent()).trim();
    if (heading !== words["shell.setup.assets.placeTitle"]) throw new Error(`the heading is "${heading}"`);
    if ((await button.textContent()).trim() !== words["shell.setup.assets.checkAgain"]) throw new Error(`the button says "${await button.textContent()}"`);
    const before = await step.textContent();
    for (const gone of ["VORLANE_ASSET_BASE_URL", words["shell.setup.assets.title"], words["shell.setup.assets.start"]])
      if (before.includes(gone)) throw new Error(`before any check the step shows "${gone}"`);
    const listed = await neededPaths();
    const expected = models.map((m) => join(root, m));
    if (JSON.stringify(listed) !== JSON.stringify(expected)) throw new Error(`the step lists ${JSON.stringify(listed)}`);
    if (!(await page.getByTestId("assets-needed").evaluate((d) => d.open))) throw new Error("the models' list is closed");
    if ((await page.getByTestId("assets-optional").count()) !== 1) throw new Error("no note about fonts and library media");
    if ((await page.locator(".notice-error").count()) !== 0) throw new Error("a red card before any check");
    await shot("start");

    mark(`one check ${lang}`);
    place(models.slice(0, 5));
    await button.click();
    const card = page.locator(".notice-error");
    await until("the check's answer", async () => (await card.count()) === 1);
    const said = await card.textContent();
    if (!said.includes(words["shell.setup.assets.checkContext"])) throw new Error(`the card is headed otherwise: ${said}`);
    if (!/\b3\b/.test(said) || said.includes("VORLANE_ASSET_BASE_URL")) throw new Error(`the card says: ${said}`);
    await until("the three left listed", async () => JSON.stringify(await neededPaths()) === JSON.stringify(expected.slice(5)));
    if ((await button.textContent()).trim() !== words["shell.setup.assets.checkAgain"]) throw new Error("the button changed after the check");
    await page.evaluate(() => window.scrollTo(0, 0));
    await shot("check");

    mark(`models in place ${lang}`);
    place(models.slice(5));
    await button.click();
    await until("the next step", async () => {
      const s = await page.getByTestId("setup").getAttribute("data-step").catch(() => null);
      return s !== null && s !== "assets" && s !== "checking";
    });
    const status = await ipc("assets_status");
    if (status.missing.some((m) => m.needed) || status.missing.length === 0) throw new Error(`after the models: ${status.missing.length} missing`);
    const skipped = await page.evaluate(() => localStorage.getItem("vorlane-setup-skipped"));
    if (skipped && skipped.includes("assets")) throw new Error("the step was passed by skipping it");
    w.checkPage();
    await w.finish();
  } catch (e) {
    await w.fail(e instanceof Error ? e.message : String(e));
  }
}
console.log("setup: ok");
process.exit(0);
