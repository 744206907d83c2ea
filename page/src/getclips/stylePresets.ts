// The caption and text looks offered by the Get Clips form and the clip
// editor, and the recognition of a style as one of them. The shapes match
// the core's caption and text style records: absent members are left out,
// sizes are fractions of the font size.

import { cssColour } from "../components/colour";
import { clamp, isNum, isObj } from "../components/values";

export interface TextOutline {
  width: number;
  color: string;
}
export interface TextShadow {
  offset: number;
  color: string;
  opacity: number;
}
export interface TextBox {
  color: string;
  opacity: number;
  padX: number;
  padY: number;
  radius: number;
}
export interface TextStyle {
  font: string;
  weight: number;
  uppercase?: boolean;
  color: string;
  fillOpacity?: number;
  outline?: TextOutline;
  blur?: number;
  shadow?: TextShadow;
  box?: TextBox;
  tracking?: number;
  rotation?: number;
}
// What changes for the word being spoken.
export interface CaptionActive {
  color?: string;
  outline?: TextOutline;
  box?: TextBox;
  sizeScale?: number;
}
export interface CaptionStyle {
  base: TextStyle;
  active?: CaptionActive;
}

export interface Preset<S> {
  id: string;
  style: S;
}

export const CAPTION_PRESETS: readonly Preset<CaptionStyle>[] = [
  {
    id: "bold",
    style: {
      base: {
        font: "Anton",
        weight: 400,
        uppercase: true,
        color: "#ffffff",
        outline: { width: 0.06, color: "#000000" },
        shadow: { offset: 0.03, color: "#000000", opacity: 0.5 },
        tracking: 0.01,
      },
      active: { color: "#ffd60a" },
    },
  },
  {
    id: "pop",
    style: {
      base: { font: "Montserrat", weight: 900, uppercase: true, color: "#ffffff", outline: { width: 0.035, color: "#0b0f14" }, tracking: -0.01 },
      active: { color: "#0b0f14", box: { color: "#f59e0b", opacity: 1, padX: 0.28, padY: 0.16, radius: 0.24 } },
    },
  },
  {
    id: "neon",
    style: {
      base: { font: "Poppins", weight: 800, uppercase: true, color: "#ffffff", outline: { width: 0.05, color: "#22d3ee" }, blur: 0.06, tracking: 0.03 },
      active: { outline: { width: 0.06, color: "#f472b6" } },
    },
  },
  {
    id: "comic",
    style: {
      base: {
        font: "Bangers",
        weight: 400,
        uppercase: true,
        color: "#ffd400",
        outline: { width: 0.07, color: "#141414" },
        shadow: { offset: 0.06, color: "#141414", opacity: 1 },
      },
      active: { color: "#ffffff", sizeScale: 1.08 },
    },
  },
  {
    id: "clean",
    style: {
      base: { font: "Inter", weight: 600, color: "#ffffff", shadow: { offset: 0.03, color: "#000000", opacity: 0.6 } },
      active: { color: "#f59e0b" },
    },
  },
  {
    id: "subtitle",
    style: {
      base: { font: "Archivo", weight: 500, color: "#f5f5f5", box: { color: "#000000", opacity: 0.62, padX: 0.26, padY: 0.12, radius: 0.1 } },
    },
  },
];

export const TEXT_PRESETS: readonly Preset<TextStyle>[] = [
  {
    id: "bold",
    style: {
      font: "Anton",
      weight: 400,
      uppercase: true,
      color: "#ffffff",
      outline: { width: 0.07, color: "#000000" },
      shadow: { offset: 0.04, color: "#000000", opacity: 0.55 },
      tracking: 0.01,
    },
  },
  {
    id: "neon",
    style: { font: "Poppins", weight: 800, uppercase: true, color: "#ffffff", outline: { width: 0.06, color: "#22d3ee" }, blur: 0.07, tracking: 0.04 },
  },
  {
    id: "highlight",
    style: {
      font: "Montserrat",
      weight: 900,
      uppercase: true,
      color: "#0b0f14",
      box: { color: "#facc15", opacity: 1, padX: 0.3, padY: 0.14, radius: 0.16 },
      tracking: -0.01,
    },
  },
  {
    id: "clean",
    style: { font: "Inter", weight: 600, color: "#ffffff", shadow: { offset: 0.03, color: "#000000", opacity: 0.6 } },
  },
  {
    id: "subtitle",
    style: { font: "Archivo", weight: 500, color: "#f5f5f5", box: { color: "#000000", opacity: 0.62, padX: 0.26, padY: 0.12, radius: 0.1 } },
  },
  {
    id: "comic",
    style: {
      font: "Bangers",
      weight: 400,
      uppercase: true,
      color: "#ffd400",
      outline: { width: 0.075, color: "#141414" },
      shadow: { offset: 0.07, color: "#141414", opacity: 1 },
      rotation: -3,
    },
  },
  {
    id: "retro",
    style: { font: "Bebas Neue", weight: 400, uppercase: true, color: "#ffedd5", shadow: { offset: 0.05, color: "#e11d48", opacity: 1 }, tracking: 0.16 },
  },
  {
    id: "hollow",
    style: {
      font: "Archivo",
      weight: 900,
      uppercase: true,
      color: "#ffffff",
      fillOpacity: 0,
      outline: { width: 0.045, color: "#ffffff" },
      shadow: { offset: 0.03, color: "#000000", opacity: 0.5 },
      tracking: 0.02,
    },
  },
];

export const DEFAULT_CAPTION_PRESET = "bold";

// A fresh copy of a preset's style (callers may change it freely).
export function captionPreset(id: string): CaptionStyle | null {
  const p = CAPTION_PRESETS.find((x) => x.id === id);
  return p ? structuredClone(p.style) : null;
}
export function textPreset(id: string): TextStyle | null {
  const p = TEXT_PRESETS.find((x) => x.id === id);
  return p ? structuredClone(p.style) : null;
}
export function defaultCaptionStyle(): CaptionStyle {
  return captionPreset(DEFAULT_CAPTION_PRESET)!;
}

// Member-by-member equality of two style values: a member absent (or
// undefined) on both sides is equal; "uppercase" false counts as absent,
// since the core leaves it out when false.
export function sameStyle(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a === "number" && typeof b === "number") return a === b;
  if (!a || !b || typeof a !== "object" || typeof b !== "object") return false;
  if (Array.isArray(a) || Array.isArray(b)) {
    return Array.isArray(a) && Array.isArray(b) && a.length === b.length && a.every((v, i) => sameStyle(v, b[i]));
  }
  const ra = a as Record<string, unknown>;
  const rb = b as Record<string, unknown>;
  const present = (r: Record<string, unknown>, k: string) => r[k] !== undefined && r[k] !== null && !(k === "uppercase" && r[k] === false);
  const keys = new Set([...Object.keys(ra), ...Object.keys(rb)]);
  for (const k of keys) {
    const pa = present(ra, k);
    const pb = present(rb, k);
    if (pa !== pb) return false;
    if (pa && !sameStyle(ra[k], rb[k])) return false;
  }
  return true;
}

// The preset a caption style equals, if any.
export function captionPresetOf(style: unknown): string | null {
  return CAPTION_PRESETS.find((p) => sameStyle(p.style, style))?.id ?? null;
}
export function textPresetOf(style: unknown): string | null {
  return TEXT_PRESETS.find((p) => sameStyle(p.style, style))?.id ?? null;
}

// The name a caption style is shown under: its preset's id, else the name
// of its base font. `presetName` turns a preset id into shown text.
export function captionStyleName(style: CaptionStyle, presetName: (id: string) => string = (id) => id): string {
  const id = captionPresetOf(style);
  if (id) return presetName(id);
  return typeof style?.base?.font === "string" && style.base.font !== "" ? style.base.font : presetName(DEFAULT_CAPTION_PRESET);
}

// ---- stored styles -------------------------------------------------------

// The bounds the core holds a caption style to (src/commands/job_settings.cpp):
// sizes in ems, opacities, weight, tracking, rotation, the spoken word's scale.
export const STYLE_BOUNDS = {
  ems: [0, 2],
  opacity: [0, 1],
  weight: [1, 1000],
  tracking: [-1, 1],
  rotation: [-360, 360],
  sizeScale: [0.25, 4],
} as const;
const MAX_FONT_BYTES = 256;

const within = (v: unknown, [lo, hi]: readonly [number, number], fallback: number) => (isNum(v) ? clamp(v, lo, hi) : fallback);
const optional = (v: unknown, bounds: readonly [number, number]) => (isNum(v) ? within(v, bounds, 0) : undefined);

function outlineFrom(v: unknown): TextOutline | undefined {
  if (!isObj(v)) return undefined;
  return { width: within(v.width, STYLE_BOUNDS.ems, 0.05), color: cssColour(v.color) ?? "#000000" };
}

function shadowFrom(v: unknown): TextShadow | undefined {
  if (!isObj(v)) return undefined;
  return {
    offset: within(v.offset, STYLE_BOUNDS.ems, 0.03),
    color: cssColour(v.color) ?? "#000000",
    opacity: within(v.opacity, STYLE_BOUNDS.opacity, 0.5),
  };
}

function boxFrom(v: unknown): TextBox | undefined {
  if (!isObj(v)) return undefined;
  return {
    color: cssColour(v.color) ?? "#000000",
    opacity: within(v.opacity, STYLE_BOUNDS.opacity, 1),
    padX: within(v.padX, STYLE_BOUNDS.ems, 0.28),
    padY: within(v.padY, STYLE_BOUNDS.ems, 0.16),
    radius: within(v.radius, STYLE_BOUNDS.ems, 0.24),
  };
}

// Members left undefined are dropped, as the core leaves them out.
function pruned<T extends object>(o: T): T {
  for (const k of Object.keys(o) as (keyof T)[]) if (o[k] === undefined) delete o[k];
  return o;
}

/**
 * A text style as stored by this or an earlier version, brought to what the
 * form offers and the core takes: colours written "#rrggbb" (any CSS colour
 * is read; one that is none takes `fallback`'s), numbers within STYLE_BOUNDS,
 * a weight a whole number, a font name of at most 256 bytes. Members of no
 * use are left out; a member that is no object, no number or no text where
 * one is needed takes `fallback`'s value, or is left out when optional.
 */
export function textStyleFrom(v: unknown, fallback: TextStyle): TextStyle {
  if (!isObj(v)) return structuredClone(fallback);
  const font = typeof v.font === "string" && new TextEncoder().encode(v.font).length <= MAX_FONT_BYTES ? v.font : fallback.font;
  return pruned<TextStyle>({
    font,
    weight: Math.round(within(v.weight, STYLE_BOUNDS.weight, fallback.weight)),
    uppercase: typeof v.uppercase === "boolean" ? v.uppercase : undefined,
    color: cssColour(v.color) ?? fallback.color,
    fillOpacity: optional(v.fillOpacity, STYLE_BOUNDS.opacity),
    outline: outlineFrom(v.outline),
    blur: optional(v.blur, STYLE_BOUNDS.ems),
    shadow: shadowFrom(v.shadow),
    box: boxFrom(v.box),
    tracking: optional(v.tracking, STYLE_BOUNDS.tracking),
    rotation: optional(v.rotation, STYLE_BOUNDS.rotation),
  });
}

/**
 * A caption style as stored (a rerun's settings, a configuration preset, a
 * saved caption style), brought to what the form offers and the core takes
 * (see textStyleFrom); a spoken-word colour that is no colour is left out.
 * Anything that is no style gives the default style.
 */
export function captionStyleFrom(v: unknown): CaptionStyle {
  const fallback = defaultCaptionStyle();
  if (!isObj(v)) return fallback;
  const style: CaptionStyle = { base: textStyleFrom(v.base, fallback.base) };
  if (isObj(v.active)) {
    const a = v.active;
    style.active = pruned<CaptionActive>({
      color: cssColour(a.color) ?? undefined,
      outline: outlineFrom(a.outline),
      box: boxFrom(a.box),
      sizeScale: optional(a.sizeScale, STYLE_BOUNDS.sizeScale),
    });
  }
  return style;
}
