// A text or caption style as CSS for previews: lengths in the style are
// fractions of the em, given here in pixels.
import type { CSSProperties } from "react";
import type { CaptionActive, CaptionStyle, TextBox, TextOutline, TextStyle } from "./stylePresets";

export function withOpacity(color: string, opacity: number): string {
  const m = /^#([0-9a-f]{6})$/i.exec(color);
  if (!m) return color;
  const n = parseInt(m[1], 16);
  const a = Math.max(0, Math.min(1, opacity));
  return `rgba(${(n >> 16) & 255}, ${(n >> 8) & 255}, ${n & 255}, ${a})`;
}

function boxCss(box: TextBox, em: number): CSSProperties {
  return {
    background: withOpacity(box.color, box.opacity),
    padding: `${box.padY * em}px ${box.padX * em}px`,
    borderRadius: `${box.radius * em}px`,
    boxDecorationBreak: "clone",
    WebkitBoxDecorationBreak: "clone",
  };
}

export function textStyleCss(style: TextStyle, em: number): CSSProperties {
  const css: CSSProperties = {
    fontFamily: `"${style.font}", var(--font-sans)`,
    fontWeight: style.weight,
    fontSize: `${em}px`,
    color: style.color,
    textTransform: style.uppercase ? "uppercase" : undefined,
    letterSpacing: style.tracking !== undefined ? `${style.tracking * em}px` : undefined,
    lineHeight: 1.15,
  };
  if (style.fillOpacity !== undefined) css.WebkitTextFillColor = withOpacity(style.color, style.fillOpacity);
  if (style.outline) {
    // The stroke is drawn under the fill, so it shows its outer half.
    css.WebkitTextStroke = `${style.outline.width * em * 2}px ${style.outline.color}`;
    css.paintOrder = "stroke fill";
  }
  const shadows: string[] = [];
  if (style.shadow) {
    const o = style.shadow.offset * em;
    shadows.push(`${o}px ${o}px 0 ${withOpacity(style.shadow.color, style.shadow.opacity)}`);
  }
  if (style.blur !== undefined && style.outline) shadows.push(`0 0 ${style.blur * em * 2}px ${style.outline.color}`);
  if (shadows.length) css.textShadow = shadows.join(", ");
  if (style.box) Object.assign(css, boxCss(style.box, em));
  if (style.rotation) {
    css.display = "inline-block";
    css.transform = `rotate(${style.rotation}deg)`;
  }
  return css;
}

// The look of the word being spoken: the changes over the base look.
export function activeCss(active: CaptionActive | undefined, em: number): CSSProperties {
  if (!active) return {};
  const css: CSSProperties = {};
  if (active.color) {
    css.color = active.color;
    css.WebkitTextFillColor = active.color;
  }
  if (active.outline) css.WebkitTextStroke = `${active.outline.width * em * 2}px ${active.outline.color}`;
  if (active.box) Object.assign(css, boxCss(active.box, em));
  if (active.sizeScale) css.fontSize = `${em * active.sizeScale}px`;
  return css;
}

// ---- Samples of a look on their own backdrop ---------------------------------
// A look's sample in a list of looks is text, so it keeps 4.5:1 against
// what lies behind it: the backdrop is chosen from the look's own colours.

type Rgb = [number, number, number];

function rgbOf(color: string): Rgb | null {
  const m = /^#([0-9a-f]{6})$/i.exec(color.trim());
  if (!m) return null;
  const n = parseInt(m[1], 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

function luminance([r, g, b]: Rgb): number {
  const lin = (c: number) => {
    const s = c / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

/** The contrast ratio of two colours (1 to 21), as the accessibility guidelines define it. */
export function contrastRatio(a: string, b: string): number {
  const ra = rgbOf(a);
  const rb = rgbOf(b);
  if (!ra || !rb) return 1;
  const [hi, lo] = [luminance(ra), luminance(rb)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

/** `top` at `opacity` over `under`, as a colour. */
function over(top: string, opacity: number, under: string): string {
  const t = rgbOf(top);
  const u = rgbOf(under);
  if (!t || !u) return under;
  const a = Math.max(0, Math.min(1, opacity));
  const mix = t.map((c, i) => Math.round(c * a + u[i] * (1 - a)));
  return `#${mix.map((c) => c.toString(16).padStart(2, "0")).join("")}`;
}

// The outline (drawn as a stroke twice its width, see textStyleCss) is the
// letters' edge, and so the colour read against the backdrop, from this
// stroke width (in em) on, as accessibility checkers take it.
const EDGE_STROKE_EM = 0.03;

/** The colour a word's letters show against what lies behind them: the outline's when it is wide enough, else the fill's. */
function edgeColor(fill: string, outline: TextOutline | undefined): string {
  return outline && outline.width * 2 >= EDGE_STROKE_EM ? outline.color : fill;
}

/** Each word colour of a sample with what it sits on, over `backdrop`: the base words and the spoken one. */
export function samplePairs(style: CaptionStyle, backdrop: string): { text: string; on: string }[] {
  const base = style.base;
  // A hollow look shows its outline as its letters.
  const fill = base.fillOpacity === 0 && base.outline ? base.outline.color : base.color;
  const baseOn = base.box ? over(base.box.color, base.box.opacity, backdrop) : backdrop;
  const pairs = [{ text: edgeColor(fill, base.outline), on: baseOn }];
  const a = style.active;
  if (a && (a.color || a.box || a.outline))
    pairs.push({ text: edgeColor(a.color ?? fill, a.outline ?? base.outline), on: a.box ? over(a.box.color, a.box.opacity, baseOn) : baseOn });
  return pairs;
}

// Calm backdrops first; plain black and white reach 4.5:1 for any single colour.
const BACKDROPS = ["#2a303c", "#eef1f5", "#000000", "#ffffff"];

/** The backdrop for a look's sample: the first that gives every word 4.5:1, else the one that comes closest. */
export function sampleBackdrop(style: CaptionStyle): string {
  let best = BACKDROPS[0];
  let bestLow = 0;
  for (const b of BACKDROPS) {
    const low = Math.min(...samplePairs(style, b).map((p) => contrastRatio(p.text, p.on)));
    if (low >= 4.5) return b;
    if (low > bestLow) [best, bestLow] = [b, low];
  }
  return best;
}
