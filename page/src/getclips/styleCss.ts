// A text or caption style as CSS for previews: lengths in the style are
// fractions of the em, given here in pixels.
import type { CSSProperties } from "react";
import type { CaptionActive, TextBox, TextStyle } from "./stylePresets";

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
