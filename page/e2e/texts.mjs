// End-to-end walk, in English, German and French, of what the page says when
// a clip is saved and opened again, and when a video is too short:
//   node e2e/texts.mjs PATH/TO/vorlane [SCREENSHOT-FOLDER]
// Seeds a rendered clip whose title is 104 Chinese characters and checks that:
//   - the export's suggested file name is at most 255 bytes, and the core
//     writes it;
//   - "Save as" with an existing folder typed without a closing "/" writes
//     "<folder>/<name>.mp4", a name without an extension gets ".mp4", and
//     the dialog shows that file before Export can be pressed;
//   - a clip reopened after its export says nothing about unsaved changes,
//     and one reopened with changes made after the export does;
//   - at 1024x700 the editor's panel tabs stand in one row in every one of
//     the three languages, the selected tab in view, with room for the panel;
//   - a 78-second video's Get Clips step says it is too short for clips and
//     leads to a new transcription of it;
//   - at 1024x700 no control reached with Tab in the Get Clips settings lies
//     under the sticky action bar.
// With a screenshot folder, saves pictures of the French editor's tabs and
// of a focused chip near the action bar. Prints "texts: ok" and exits 0.

import { existsSync, mkdirSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { binaryArg, catalogue, fileSource, go, jobConfig, makeBlank, makeRenderedClip, makeTalk, until, walk, WORK_MS } from "./harness.mjs";

const binary = binaryArg("texts.mjs", " [SCREENSHOT-FOLDER]");
const shots = process.argv[3];
if (shots) mkdirSync(shots, { recursive: true });
const w = walk("texts");
const { scratch } = w;
const mark = w.mark;

const words = { en: catalogue("en"), de: catalogue("de"), fr: catalogue("fr") };
const fill = (text, params) => text.replace(/\{(\w+)\}/g, (_, k) => String(params[k]));

const TITLE = "这是一个关于如何在家中种植番茄的详细视频教程".repeat(5).slice(0, 104);
const bytes = (s) => Buffer.byteLength(s, "utf8");

const preview = join(scratch, "talk.mp4");
makeTalk(preview);
const rendered = join(w.dataHome, "com.bexal.vorlane", "clips", "clip.mp4");
makeRenderedClip(rendered);
const out = join(scratch, "out");
mkdirSync(out);
const short = join(scratch, "short.mp4");
makeBlank(short, 78);
const long = join(scratch, "long.mp4");
makeBlank(long, 300);

try {
  const { ipc, page } = await w.boot(binary);
  await page.setViewportSize({ width: 1024, height: 700 });
  const tid = (id) => page.getByTestId(id);
  const note = () => tid("restored-note").count();

  mark("seed");
  const meta = await ipc("probe_video", { path: preview });
  const created = await ipc("create_job", { input: { source: fileSource(meta), pipeline_config: jobConfig({ captions: true }) } });
  const clipId = await ipc("test_seed_clip", {
    jobId: created.id, preview, output: rendered, title: TITLE,
    segments: [{ start_ms: 1000, end_ms: 4000 }, { start_ms: 5000, end_ms: 8000 }],
  });

  // The interface language chosen in Settings, as a user does.
  const speak = async (lang) => {
    await go(page, "/settings");
    await tid("language-select").selectOption(lang);
    await until(`the page in ${lang}`, async () => (await tid("nav-settings").textContent()) === words[lang]["shell.nav.settings"]);
  };
  const openEditor = async () => {
    await go(page, "/help");
    await go(page, `/editor?clip=${encodeURIComponent(clipId)}`);
    await until("the workspace", async () => (await tid("tl-segment").count()) === 2);
  };
  const layoutOn = async (name) => (await tid(`layout-${name}`).getAttribute("aria-checked")) === "true";
  const changeLayout = async (name) => {
    await tid(`layout-${name}`).click();
    await until("the draft saved", async () => {
      const d = await ipc("get_clip_draft", { clipId });
      return d && d.draft.state.segments.some((s) => s.layout === name);
    });
  };
  // Exports to what is typed in "Save as"; answers the file the dialog said it writes.
  const exportTo = async (typed, lang) => {
    await tid("export").click();
    await tid("export-path").fill(typed);
    const hint = tid("export-path-hint");
    const said = await until("the file the export writes", async () => {
      const text = (await hint.textContent()) ?? "";
      return !(await tid("export-start").isDisabled()) && text.includes(out) && text;
    });
    await tid("export-start").click();
    await until("the export to finish", async () => {
      if ((await tid("export-dialog").getByRole("alert").count()) > 0)
        throw new Error(`export failed: ${await tid("export-dialog").getByRole("alert").textContent()}`);
      return (await tid("export-done").count()) === 1;
    }, WORK_MS);
    await tid("export-dialog").locator("xpath=../..").getByRole("button", { name: words[lang]["editor.export.close"], exact: true }).click();
    await until("the dialog closed", async () => (await tid("export-dialog").count()) === 0);
    return said;
  };

  mark("english: suggested name and Save as a folder");
  await openEditor();
  await changeLayout("Split");
  await openEditor();
  if ((await note()) !== 1) throw new Error("a clip reopened with unexported changes does not say so");
  await tid("export").click();
  const suggested = await until("the suggested path", async () => (await tid("export-path").inputValue()).endsWith(".mp4") && (await tid("export-path").inputValue()));
  const name = suggested.slice(suggested.lastIndexOf("/") + 1);
  if (!name.endsWith(".mp4") || !TITLE.startsWith(name.slice(0, -4))) throw new Error(`the suggested name is "${name}"`);
  if (bytes(name) > 255) throw new Error(`the suggested name has ${bytes(name)} bytes`);
  console.log(`texts: a ${TITLE.length}-character Chinese title suggests "${name}" (${[...name].length} characters, ${bytes(name)} bytes)`);
  await page.keyboard.press("Escape");
  await until("the dialog closed", async () => (await tid("export-dialog").count()) === 0);
  const said = await exportTo(out, "en"); // the folder, without a closing "/"
  const written = join(out, name);
  if (!said.includes(written)) throw new Error(`the dialog said "${said}", not ${written}`);
  if (!existsSync(written)) throw new Error(`${written} was not written (${readdirSync(out).join(", ")})`);
  console.log(`texts: "Save as" ${out} said "${said}" and wrote ${written}`);
  await openEditor();
  if (!(await layoutOn("Split"))) throw new Error("the exported edit did not come back");
  if ((await note()) !== 0) throw new Error("a clip reopened after its export speaks of unsaved changes");
  await changeLayout("Four");

  // In each language: the change made since the export is announced, an
  // export to a name without an extension writes "<name>.mp4", and the clip
  // reopened after it says nothing until the next change.
  for (const [lang, bare, next] of [["de", "kurz", "Split"], ["fr", "court", "Four"]]) {
    mark(`${lang}: language`);
    await speak(lang);

    mark(`${lang}: reopened before and after an export`);
    await openEditor();
    const text = (await tid("restored-note").textContent().catch(() => "")) ?? "";
    if (text !== words[lang]["editor.fromDraft"]) throw new Error(`in ${lang} changes made after the export are not announced: "${text}"`);
    const said = await exportTo(join(out, bare), lang); // a name without an extension
    const file = join(out, `${bare}.mp4`);
    if (!said.includes(file) || !existsSync(file)) throw new Error(`"Save as" ${bare} said "${said}"; ${file} ${existsSync(file) ? "exists" : "is missing"}`);
    console.log(`texts: in ${lang} "Save as" ${join(out, bare)} said "${said}"`);
    if ((await note()) !== 0) throw new Error(`in ${lang} the note stays after the export`);
    await openEditor();
    if ((await note()) !== 0) throw new Error(`in ${lang} a clip reopened after its export speaks of unsaved changes`);
    await changeLayout(next);
  }

  for (const lang of ["fr", "de", "en"]) {
    mark(`${lang}: the editor's tabs at 1024x700`);
    if (lang !== "fr") await speak(lang);
    await openEditor();
    const strip = tid("editor-inspector").getByRole("tablist");
    const tabs = strip.getByRole("tab");
    const rows = async () => new Set((await tabs.evaluateAll((ts) => ts.map((t) => Math.round(t.getBoundingClientRect().top)))).map(String)).size;
    await until(`the ${lang} tabs in one row`, async () => (await rows()) === 1);
    const panel = await tid("editor-inspector").locator(".ed-panel").boundingBox();
    if (!panel || panel.height < 150) throw new Error(`in ${lang} the edit panel is ${panel?.height} px high`);
    // From the first tab, Left selects the last, which is scrolled into view.
    await tabs.first().click();
    await page.keyboard.press("ArrowLeft");
    const inView = async () => {
      const row = await strip.boundingBox();
      const last = await tabs.last().boundingBox();
      const ok = (await tabs.last().getAttribute("aria-selected")) === "true" && last.x >= row.x - 0.5 && last.x + last.width <= row.x + row.width + 0.5;
      if (!ok) throw new Error(`the row ${JSON.stringify(row)}, the last tab ${JSON.stringify(last)} (selected: ${await tabs.last().getAttribute("aria-selected")})`);
      return ok;
    };
    await until(`the ${lang} last tab selected and in view`, inView);
    const focused = await page.evaluate(() => document.activeElement?.getAttribute("role") === "tab" && getComputedStyle(document.activeElement).boxShadow);
    if (!focused || focused === "none") throw new Error(`in ${lang} the focused tab shows no focus ring`);
    console.log(`texts: in ${lang} at 1024x700 ${await tabs.count()} tabs in one row, the panel ${Math.round(panel.height)} px high`);
    if (lang === "fr" && shots) {
      await tabs.first().click();
      await page.screenshot({ path: join(shots, "fr-editor-tabs-1024x700.png") });
      await page.keyboard.press("ArrowLeft");
      await until("the last tab in view", inView);
      await page.screenshot({ path: join(shots, "fr-editor-last-tab-1024x700.png") });
    }

    mark(`${lang}: a 78-second video`);
    await go(page, "/get-clips");
    await until("the wizard", async () => (await tid("step-source").count()) + (await tid("step-configure").count()) === 1);
    if ((await tid("step-configure").count()) === 1) await tid("step-configure").getByRole("button", { name: words[lang]["getClips.back"], exact: true }).click();
    if ((await tid("source-clear").count()) === 1) await tid("source-clear").click();
    await tid("source-path").fill(short);
    await tid("source-use-file").click();
    const want = fill(words[lang]["getClips.validation.videoTooShort"], { length: "1:18" });
    await until(`the ${lang} "too short" message`, async () => ((await tid("range-error").textContent().catch(() => "")) ?? "").includes(want));
    if (!(await tid("step-next").isDisabled())) throw new Error("Next is offered for a video too short for clips");
    if ((await tid("to-transcripts").textContent()) !== words[lang]["getClips.range.toTranscripts"]) throw new Error("no way to Transcripts");
    console.log(`texts: in ${lang} a 78-second video reads "${want}"`);
    await tid("to-transcripts").click();
    await until("a new transcription of the same file", async () => (await tid("transcription-path").inputValue().catch(() => "")) === short);
    await page.keyboard.press("Escape");
  }

  mark("fr: focus clear of the action bar");
  await speak("fr");
  await go(page, "/get-clips");
  await until("the source step", async () => (await tid("step-source").count()) === 1);
  if ((await tid("source-clear").count()) === 1) await tid("source-clear").click();
  await tid("source-path").fill(long);
  await tid("source-use-file").click();
  await until("the next step offered", async () => !(await tid("step-next").isDisabled()));
  await tid("step-next").click();
  await until("the settings", async () => (await tid("step-configure").count()) === 1);
  await page.evaluate(() => window.scrollTo(0, 0));
  await tid("step-configure").locator("input, select, button, textarea").first().focus();
  // Tab through every control of the settings, as a keyboard user does.
  let chipShot = false;
  let checked = 0;
  for (let i = 0; i < 400; i++) {
    await page.keyboard.press("Tab");
    const at = await page.evaluate(() => {
      const el = document.activeElement;
      const bar = document.querySelector(".gc-actions");
      // Done at the bar's own buttons, or once the focus leaves the settings.
      if (!el || !bar || !el.closest('[data-testid="step-configure"]') || bar.contains(el)) return { done: true };
      const r = (el.closest(".chip") ?? el).getBoundingClientRect();
      return { top: r.top, bottom: r.bottom, bar: bar.getBoundingClientRect().top, chip: Boolean(el.closest(".gc-chips")), label: el.closest("label")?.textContent ?? el.tagName };
    });
    if (at.done) break;
    if (at.bottom - at.top < 1) continue; // a hidden control
    checked++;
    if (at.bottom > at.bar + 0.5) throw new Error(`"${at.label}" focused lies under the action bar (its bottom ${at.bottom}, the bar at ${at.bar})`);
    if (at.chip && !chipShot && at.bar - at.bottom < 60) {
      chipShot = true;
      console.log(`texts: a chip focused near the bar: "${at.label}", ${Math.round(at.bar - at.bottom)} px above it`);
      if (shots) await page.screenshot({ path: join(shots, "fr-configure-chip-focused-1024x700.png") });
    }
  }
  if (checked < 20) throw new Error(`only ${checked} controls were reached with Tab`);
  if (!chipShot) console.log("texts: no chip came to rest near the bar");
  console.log(`texts: ${checked} controls reached with Tab, none under the action bar`);

  w.checkPage();
  await w.finish();
  console.log(`texts: ${w.times.join(", ")}`);
  console.log("texts: ok");
  process.exit(0);
} catch (e) {
  await w.fail(e instanceof Error ? e.message : String(e));
}
