import { describe, expect, it } from "vitest";
import { ENGLISH, NAMESPACES, loadAllFiles, loadBundles } from "./catalog";
import { LOCALES } from "./locale";
import { pluralKey, translate, initI18n, changeLanguage } from "./index";

const placeholders = (s: string) => [...s.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

describe("catalogues", () => {
  it("have one file per language and namespace, with the same keys and placeholders as English", async () => {
    const files = await loadAllFiles();
    for (const lang of LOCALES)
      for (const ns of NAMESPACES) {
        const en = files[`./locales/en/${ns}.json`];
        const other = files[`./locales/${lang}/${ns}.json`];
        expect(other, `${lang}/${ns}`).toBeDefined();
        expect(Object.keys(other).sort(), `${lang}/${ns}`).toEqual(Object.keys(en).sort());
        for (const [key, text] of Object.entries(en)) {
          expect(key.startsWith(`${ns}.`), key).toBe(true);
          expect(other[key].trim(), `${lang} ${key}`).not.toBe("");
          expect(placeholders(other[key]), `${lang} ${key}`).toEqual(placeholders(text));
        }
      }
  }, 30_000); // loads every catalogue file: slow when the whole suite runs at once

  it("pair every plural key", () => {
    for (const key of Object.keys(ENGLISH)) {
      const m = /^(.*)_(one|other)$/.exec(key);
      if (m) expect(ENGLISH[`${m[1]}_${m[2] === "one" ? "other" : "one"}`], key).toBeDefined();
    }
  });

  it("hold every key the views name literally", () => {
    const sources = import.meta.glob<string>(["../**/*.ts", "../**/*.tsx", "!../**/*.test.ts", "!../**/*.test.tsx"], {
      query: "?raw",
      import: "default",
      eager: true,
    });
    const used = new Set<string>();
    for (const text of Object.values(sources))
      for (const m of text.matchAll(/["`]((?:shell|videos|getClips|transcripts|library|editor|editorWorkspace|settings|help|calibration|presets|stages|updates|models|errors|ui|common)\.[A-Za-z0-9_.]+)["`]/g))
        used.add(m[1]);
    expect(used.size).toBeGreaterThan(100);
    const missing = [...used].filter((k) => !(k in ENGLISH) && !(`${k}_one` in ENGLISH));
    expect(missing).toEqual([]);
  });

  it("chooses the plural by count and fills placeholders", async () => {
    await initI18n();
    expect(pluralKey("videos.list.count", { count: 1 })).toBe("videos.list.count_one");
    expect(translate("videos.list.count", { count: 1 })).toBe("1 video");
    expect(translate("videos.list.count", { count: 3 })).toBe("3 videos");
    expect(await changeLanguage("de")).toBe(true);
    expect(translate("videos.list.count", { count: 0 })).toBe("0 Videos");
    expect(translate("videos.list.count", { count: 1234 })).toBe("1.234 Videos");
    expect(document.documentElement.lang).toBe("de");
    expect(localStorage.getItem("vorlane-locale")).toBe("de");
    await changeLanguage("en");
    localStorage.clear();
  });

  it("lets the later of two switches win", async () => {
    await initI18n();
    const first = changeLanguage("fr");
    const second = changeLanguage("it");
    expect(await first).toBe(false);
    expect(await second).toBe(true);
    expect(translate("common.retry")).toBe("Riprova");
    await changeLanguage("en");
    localStorage.clear();
  });

  it("loads every language's bundles", async () => {
    for (const lang of LOCALES) expect(Object.keys(await loadBundles(lang)).length).toBe(Object.keys(ENGLISH).length);
  });
});
