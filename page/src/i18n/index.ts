// Translation for the views: t(key, params). Keys are dotted and begin with
// their namespace; a key with "_one"/"_other" variants is chosen by the
// parameter "count" (1 picks "_one"), and "{name}" is replaced by the
// parameter of that name. A key missing in the language falls back to English.
import i18next from "i18next";
import { initReactI18next, useTranslation } from "react-i18next";
import { ENGLISH, loadBundles } from "./catalog";
import { LOCALES, type Locale } from "./locale";
import { KEYS, writeKey } from "../storage";
import { formatNumber } from "../components/format";

export type Params = Record<string, unknown>;

let ready: Promise<unknown> | null = null;

export function initI18n(): Promise<unknown> {
  ready ??= i18next.use(initReactI18next).init({
    lng: "en",
    fallbackLng: "en",
    supportedLngs: [...LOCALES],
    resources: { en: { translation: ENGLISH } },
    keySeparator: false,
    nsSeparator: false,
    interpolation: { escapeValue: false, prefix: "{", suffix: "}" },
    returnNull: false,
    react: { useSuspense: false },
    showSupportNotice: false,
  });
  return ready;
}

export function pluralKey(key: string, params?: Params): string {
  const count = params?.count;
  if (typeof count !== "number") return key;
  return `${key}_${count === 1 ? "one" : "other"}`;
}

export function translate(key: string, params?: Params): string {
  // i18next's own plural rules are bypassed: the suffix is chosen above. The
  // count is written as the language writes numbers ("1.234" in German).
  const { count, ...rest } = params ?? {};
  const vars = count === undefined ? rest : { ...rest, count: typeof count === "number" ? formatNumber(count, i18next.language) : String(count) };
  return i18next.t(pluralKey(key, params), vars as Params) as string;
}

export type T = (key: string, params?: Params) => string;

export function useT(): { t: T; lang: Locale } {
  const { i18n } = useTranslation();
  return { t: translate, lang: (i18n.language as Locale) ?? "en" };
}

let switchSeq = 0;

// Loads the language's bundles, then switches; a switch started later wins.
// Returns false when the bundles could not be loaded or a later switch won.
export async function changeLanguage(lang: Locale): Promise<boolean> {
  const seq = ++switchSeq;
  await initI18n();
  let messages;
  try {
    messages = await loadBundles(lang);
  } catch {
    return false;
  }
  if (seq !== switchSeq) return false;
  if (lang !== "en") i18next.addResourceBundle(lang, "translation", messages, true, true);
  await i18next.changeLanguage(lang);
  document.documentElement.lang = lang;
  writeKey(KEYS.locale, lang);
  return true;
}

// Boot: the settled language, or English when its bundles fail.
export async function bootLanguage(lang: Locale): Promise<Locale> {
  if (await changeLanguage(lang)) return lang;
  await changeLanguage("en");
  return "en";
}
