// Numbers, sizes, times and moments as the user's language writes them.
// Every time on the page goes through `formatClock`: one rounding rule (to
// the nearest unit shown, halves up), so the same moment never reads 0:26.6
// in one place and 26.7 in another.

/** A number in the language's way ("1,2" in German), with Intl's options. */
export function formatNumber(n: number, lang: string, options: Intl.NumberFormatOptions = {}): string {
  try {
    return new Intl.NumberFormat(lang, options).format(n);
  } catch {
    return String(n);
  }
}

const BYTE_UNITS = ["byte", "kilobyte", "megabyte", "gigabyte", "terabyte"] as const;

/**
 * A size in bytes in binary steps, with the language's unit names and
 * decimal sign: "1.2 MB", "1,2 MB" in German, "1,2 Mo" in French. Bytes take
 * the narrow unit, the short one being a whole word in some languages.
 */
export function formatBytes(n: number | null | undefined, lang: string): string {
  if (n === null || n === undefined || !Number.isFinite(n)) return "–";
  let v = Math.max(0, n);
  let i = 0;
  while (v >= 1024 && i < BYTE_UNITS.length - 1) {
    v /= 1024;
    i++;
  }
  const digits = v < 10 && i > 0 ? 1 : 0;
  return formatNumber(v, lang, {
    style: "unit",
    unit: BYTE_UNITS[i],
    unitDisplay: i === 0 ? "narrow" : "short",
    maximumFractionDigits: digits,
    minimumFractionDigits: digits,
  });
}

/**
 * A time in milliseconds as "m:ss" (or "h:mm:ss"), with tenths as "m:ss.d"
 * when asked: rounded to the unit shown, halves up, so 26.66 s is 0:26.7 and
 * 154.6 s is 2:35 wherever they appear.
 */
export function formatClock(ms: number | null | undefined, tenths = false): string {
  if (ms === null || ms === undefined || !Number.isFinite(ms)) return "–";
  const neg = ms < 0;
  const step = tenths ? 100 : 1000;
  const units = Math.floor(Math.abs(ms) / step + 0.5);
  const whole = tenths ? Math.floor(units / 10) : units;
  const h = Math.floor(whole / 3600);
  const m = Math.floor((whole % 3600) / 60);
  const s = whole % 60;
  const two = (n: number) => String(n).padStart(2, "0");
  const clock = h > 0 ? `${h}:${two(m)}:${two(s)}` : `${m}:${two(s)}`;
  return `${neg && units > 0 ? "-" : ""}${clock}${tenths ? `.${units % 10}` : ""}`;
}

/** A length in milliseconds in whole seconds ("2:35"). */
export function formatDuration(ms: number | null | undefined): string {
  return formatClock(ms);
}

/** A 0–1 score as a whole percentage ("85 %" or "85%" as the language writes it). */
export function formatScore(score: number | null | undefined, lang: string): string {
  if (score === null || score === undefined || !Number.isFinite(score)) return "–";
  return formatNumber(Math.max(0, Math.min(1, score)), lang, { style: "percent", maximumFractionDigits: 0 });
}

/**
 * A moment as a date and time of the language. Takes what the core stores:
 * ISO text, SQLite's "YYYY-MM-DD HH:MM:SS" (in UTC), or seconds since the
 * epoch (a number or decimal text).
 */
export function toDate(value: string | number | null | undefined): Date | null {
  if (value === null || value === undefined || value === "") return null;
  let d: Date;
  if (typeof value === "number" || /^\s*\d+(\.\d+)?\s*$/.test(value)) d = new Date(Number(value) * 1000);
  else if (/^\d{4}-\d\d-\d\d \d\d:\d\d(:\d\d(\.\d+)?)?$/.test(value)) d = new Date(`${value.replace(" ", "T")}Z`);
  else d = new Date(value);
  return Number.isNaN(d.getTime()) ? null : d;
}

export function formatDate(iso: string | number | null | undefined, lang: string): string {
  if (iso === null || iso === undefined || iso === "") return "–";
  const d = toDate(iso);
  if (!d) return "–";
  try {
    return d.toLocaleString(lang, { dateStyle: "medium", timeStyle: "short" });
  } catch {
    return d.toISOString();
  }
}
