// CSS colour texts read as "#rrggbb", the form a style stores and the core
// takes: "#rgb", "#rgba", "#rrggbb" and "#rrggbbaa" (the "#" optional before
// six digits), the named colours of CSS Color 4, and rgb(), rgba(), hsl()
// and hsla() with commas or spaces, percentages, hue units and an optional
// alpha. Alpha is read and left out: a style carries its opacities apart.
// The core reads colours the same way (src/base/css_colour.cpp).

const NAMED: Record<string, string> = {
  aliceblue: "f0f8ff", antiquewhite: "faebd7", aqua: "00ffff", aquamarine: "7fffd4", azure: "f0ffff", beige: "f5f5dc",
  bisque: "ffe4c4", black: "000000", blanchedalmond: "ffebcd", blue: "0000ff", blueviolet: "8a2be2", brown: "a52a2a",
  burlywood: "deb887", cadetblue: "5f9ea0", chartreuse: "7fff00", chocolate: "d2691e", coral: "ff7f50",
  cornflowerblue: "6495ed", cornsilk: "fff8dc", crimson: "dc143c", cyan: "00ffff", darkblue: "00008b", darkcyan: "008b8b",
  darkgoldenrod: "b8860b", darkgray: "a9a9a9", darkgreen: "006400", darkgrey: "a9a9a9", darkkhaki: "bdb76b",
  darkmagenta: "8b008b", darkolivegreen: "556b2f", darkorange: "ff8c00", darkorchid: "9932cc", darkred: "8b0000",
  darksalmon: "e9967a", darkseagreen: "8fbc8f", darkslateblue: "483d8b", darkslategray: "2f4f4f", darkslategrey: "2f4f4f",
  darkturquoise: "00ced1", darkviolet: "9400d3", deeppink: "ff1493", deepskyblue: "00bfff", dimgray: "696969",
  dimgrey: "696969", dodgerblue: "1e90ff", firebrick: "b22222", floralwhite: "fffaf0", forestgreen: "228b22",
  fuchsia: "ff00ff", gainsboro: "dcdcdc", ghostwhite: "f8f8ff", gold: "ffd700", goldenrod: "daa520", gray: "808080",
  green: "008000", greenyellow: "adff2f", grey: "808080", honeydew: "f0fff0", hotpink: "ff69b4", indianred: "cd5c5c",
  indigo: "4b0082", ivory: "fffff0", khaki: "f0e68c", lavender: "e6e6fa", lavenderblush: "fff0f5", lawngreen: "7cfc00",
  lemonchiffon: "fffacd", lightblue: "add8e6", lightcoral: "f08080", lightcyan: "e0ffff", lightgoldenrodyellow: "fafad2",
  lightgray: "d3d3d3", lightgreen: "90ee90", lightgrey: "d3d3d3", lightpink: "ffb6c1", lightsalmon: "ffa07a",
  lightseagreen: "20b2aa", lightskyblue: "87cefa", lightslategray: "778899", lightslategrey: "778899",
  lightsteelblue: "b0c4de", lightyellow: "ffffe0", lime: "00ff00", limegreen: "32cd32", linen: "faf0e6", magenta: "ff00ff",
  maroon: "800000", mediumaquamarine: "66cdaa", mediumblue: "0000cd", mediumorchid: "ba55d3", mediumpurple: "9370db",
  mediumseagreen: "3cb371", mediumslateblue: "7b68ee", mediumspringgreen: "00fa9a", mediumturquoise: "48d1cc",
  mediumvioletred: "c71585", midnightblue: "191970", mintcream: "f5fffa", mistyrose: "ffe4e1", moccasin: "ffe4b5",
  navajowhite: "ffdead", navy: "000080", oldlace: "fdf5e6", olive: "808000", olivedrab: "6b8e23", orange: "ffa500",
  orangered: "ff4500", orchid: "da70d6", palegoldenrod: "eee8aa", palegreen: "98fb98", paleturquoise: "afeeee",
  palevioletred: "db7093", papayawhip: "ffefd5", peachpuff: "ffdab9", peru: "cd853f", pink: "ffc0cb", plum: "dda0dd",
  powderblue: "b0e0e6", purple: "800080", rebeccapurple: "663399", red: "ff0000", rosybrown: "bc8f8f", royalblue: "4169e1",
  saddlebrown: "8b4513", salmon: "fa8072", sandybrown: "f4a460", seagreen: "2e8b57", seashell: "fff5ee", sienna: "a0522d",
  silver: "c0c0c0", skyblue: "87ceeb", slateblue: "6a5acd", slategray: "708090", slategrey: "708090", snow: "fffafa",
  springgreen: "00ff7f", steelblue: "4682b4", tan: "d2b48c", teal: "008080", thistle: "d8bfd8", tomato: "ff6347",
  turquoise: "40e0d0", violet: "ee82ee", wheat: "f5deb3", white: "ffffff", whitesmoke: "f5f5f5", yellow: "ffff00",
  yellowgreen: "9acd32",
};

const clampByte = (v: number) => Math.round(Math.min(255, Math.max(0, v)));
const hex2 = (v: number) => clampByte(v).toString(16).padStart(2, "0");
const toHex = (r: number, g: number, b: number) => `#${hex2(r)}${hex2(g)}${hex2(b)}`;

function fromDigits(d: string): string | null {
  if (!/^[0-9a-f]+$/.test(d)) return null;
  if (d.length === 3 || d.length === 4) return `#${d[0]}${d[0]}${d[1]}${d[1]}${d[2]}${d[2]}`;
  if (d.length === 6 || d.length === 8) return `#${d.slice(0, 6)}`;
  return null;
}

// A number and what follows it ("50%", "0.5turn").
function num(token: string): { value: number; unit: string } | null {
  const m = /^\+?(-?(?:\d+\.?\d*|\.\d+)(?:e[+-]?\d+)?)([a-z%]*)$/.exec(token);
  if (!m) return null;
  const value = Number(m[1]);
  return Number.isFinite(value) ? { value, unit: m[2] } : null;
}

function rgbPart(token: string): number | null {
  const n = num(token);
  if (!n) return null;
  if (n.unit === "%") return clampByte((n.value * 255) / 100);
  return n.unit === "" ? clampByte(n.value) : null;
}

function fraction(token: string): number | null {
  const n = num(token);
  if (!n || (n.unit !== "%" && n.unit !== "")) return null;
  return Math.min(100, Math.max(0, n.value)) / 100;
}

function hue(token: string): number | null {
  const n = num(token);
  if (!n) return null;
  const perUnit: Record<string, number> = { "": 1, deg: 1, rad: 180 / Math.PI, grad: 0.9, turn: 360 };
  return Object.hasOwn(perUnit, n.unit) ? n.value * perUnit[n.unit] : null;
}

const isAlpha = (token: string) => {
  const n = num(token);
  return n !== null && (n.unit === "" || n.unit === "%");
};

// CSS Color 4's conversion of hue, saturation and lightness.
function fromHsl(h: number, s: number, l: number): string {
  const hh = ((h % 360) + 360) % 360;
  const a = s * Math.min(l, 1 - l);
  const f = (n: number) => {
    const k = (n + hh / 30) % 12;
    return l - a * Math.max(-1, Math.min(k - 3, 9 - k, 1));
  };
  return toHex(f(0) * 255, f(8) * 255, f(4) * 255);
}

function fromFunction(text: string): string | null {
  const m = /^([a-z]+)\s*\((.*)\)$/s.exec(text);
  if (!m) return null;
  const parts = m[2].split(/[\s,/]+/).filter((p) => p !== "");
  if (parts.length !== 3 && parts.length !== 4) return null;
  if (parts.length === 4 && !isAlpha(parts[3])) return null;
  if (m[1] === "rgb" || m[1] === "rgba") {
    const [r, g, b] = parts.slice(0, 3).map(rgbPart);
    return r === null || g === null || b === null ? null : toHex(r, g, b);
  }
  if (m[1] === "hsl" || m[1] === "hsla") {
    const h = hue(parts[0]);
    const s = fraction(parts[1]);
    const l = fraction(parts[2]);
    return h === null || s === null || l === null ? null : fromHsl(h, s, l);
  }
  return null;
}

/** The colour written "#rrggbb"; null for anything that is no colour. */
export function cssColour(v: unknown): string | null {
  if (typeof v !== "string") return null;
  const text = v.trim().toLowerCase();
  if (text.startsWith("#")) return fromDigits(text.slice(1));
  if (text.length === 6 && fromDigits(text)) return fromDigits(text);
  if (text.includes("(")) return fromFunction(text);
  return Object.hasOwn(NAMED, text) ? `#${NAMED[text]}` : null;
}
