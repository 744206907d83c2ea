// The caption and text looks offered by the Get Clips form and the clip
// editor, and the recognition of a style as one of them. The shapes match
// the core's caption and text style records: absent members are left out,
// sizes are fractions of the font size.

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
