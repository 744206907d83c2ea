// The page's message catalogues: one flat JSON object per language and
// namespace under ./locales/<lang>/<namespace>.json. English is part of the
// main script; each other language's namespaces are separate chunks loaded
// on demand.
import type { Locale } from "./locale";

export const NAMESPACES = [
  "shell",
  "videos",
  "getClips",
  "transcripts",
  "library",
  "editor",
  "editorWorkspace",
  "settings",
  "help",
  "calibration",
  "presets",
  "stages",
  "updates",
  "models",
  "errors",
  "ui",
  "common",
] as const;
export type Namespace = (typeof NAMESPACES)[number];

export type Messages = Record<string, string>;

const english = import.meta.glob<Messages>("./locales/en/*.json", { eager: true, import: "default" });
const others = import.meta.glob<Messages>(["./locales/*/*.json", "!./locales/en/*.json"], { import: "default" });

function merge(files: Record<string, Messages>): Messages {
  return Object.assign({}, ...Object.values(files));
}

export const ENGLISH: Messages = merge(english);

export function bundlePath(lang: Locale, ns: Namespace): string {
  return `./locales/${lang}/${ns}.json`;
}

// All namespaces of one language; rejects when any of them cannot be loaded.
export async function loadBundles(lang: Locale): Promise<Messages> {
  if (lang === "en") return ENGLISH;
  const parts = await Promise.all(
    NAMESPACES.map((ns) => {
      const load = others[bundlePath(lang, ns)];
      if (!load) return Promise.reject(new Error(`missing catalogue ${lang}/${ns}`));
      return load();
    }),
  );
  return Object.assign({}, ...parts);
}

// Every catalogue file of every language, for the parity test.
export async function loadAllFiles(): Promise<Record<string, Messages>> {
  const out: Record<string, Messages> = {};
  for (const [path, m] of Object.entries(english)) out[path] = m;
  for (const [path, load] of Object.entries(others)) out[path] = await load();
  return out;
}
