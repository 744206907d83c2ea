// Interface language of the page.
export const LOCALES = ["en", "de", "fr", "it", "es", "pl", "nl", "ro"] as const;
export type Locale = (typeof LOCALES)[number];

// Accepts a code after trimming, lower-casing and cutting at the first "-" or "_".
export function normalizeLocale(code: unknown): Locale | null {
  if (typeof code !== "string") return null;
  const base = code.trim().toLowerCase().split(/[-_]/)[0];
  return (LOCALES as readonly string[]).includes(base) ? (base as Locale) : null;
}

export function storedLocale(): Locale | null {
  try {
    return normalizeLocale(localStorage.getItem("vorlane-locale"));
  } catch {
    return null;
  }
}

export function withTimeout<T>(p: Promise<T>, ms: number): Promise<T> {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("timeout")), ms);
    p.then(
      (v) => {
        clearTimeout(timer);
        resolve(v);
      },
      (e) => {
        clearTimeout(timer);
        reject(e);
      },
    );
  });
}

// The core's language within 3 seconds, else the stored one, else the
// browser's first supported preference, else English.
export async function settleLocale(askCore: () => Promise<unknown>): Promise<Locale> {
  try {
    const fromCore = normalizeLocale(await withTimeout(askCore(), 3000));
    if (fromCore) return fromCore;
  } catch {
    /* no answer: fall through */
  }
  const stored = storedLocale();
  if (stored) return stored;
  for (const pref of navigator.languages ?? []) {
    const l = normalizeLocale(pref);
    if (l) return l;
  }
  return "en";
}
