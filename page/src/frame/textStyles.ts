// Text styles kept by an earlier version of the page: read once at start;
// each entry whose style names a font becomes a style preset of kind "text"
// under the entry's label. The key is removed once every such entry is
// saved; a failed save keeps it for the next start, so nothing is lost.
import { KEYS, readKey, removeKey } from "../storage";

export interface OldTextStyle {
  label: string;
  style: Record<string, unknown>;
}

function namesFont(style: Record<string, unknown>): boolean {
  for (const k of ["fontFamily", "font", "fontName"]) {
    const v = style[k];
    if (typeof v === "string" && v.trim() !== "") return true;
  }
  return false;
}

export function parseOldTextStyles(raw: string | null): OldTextStyle[] {
  if (raw === null) return [];
  let v: unknown;
  try {
    v = JSON.parse(raw);
  } catch {
    return [];
  }
  const entries = Array.isArray(v) ? v : v && typeof v === "object" ? Object.values(v) : [];
  const out: OldTextStyle[] = [];
  for (const e of entries) {
    if (!e || typeof e !== "object") continue;
    const rec = e as Record<string, unknown>;
    const label = typeof rec.label === "string" ? rec.label : typeof rec.name === "string" ? rec.name : "";
    const style = rec.style;
    if (label.trim() === "" || !style || typeof style !== "object" || Array.isArray(style)) continue;
    if (!namesFont(style as Record<string, unknown>)) continue;
    out.push({ label: label.trim(), style: style as Record<string, unknown> });
  }
  return out;
}

export async function migrateTextStyles(
  save: (name: string, kind: string, style: unknown) => Promise<unknown>,
): Promise<number> {
  const raw = readKey(KEYS.textStyles);
  if (raw === null) return 0;
  const entries = parseOldTextStyles(raw);
  let saved = 0;
  for (const e of entries) {
    try {
      await save(e.label, "text", e.style);
      saved++;
    } catch {
      return saved; // keep the key: the next start tries again
    }
  }
  removeKey(KEYS.textStyles);
  return saved;
}
