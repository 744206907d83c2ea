// The caption and text fonts of the library (the built-in ones once
// downloaded, and the user's own), made known to the page under their family
// names, so that style samples and the previews show captions in the font
// the render uses rather than in a fallback of the system.
import * as api from "../api";
import { mediaUrl } from "../transport";

const known = new Map<string, FontFace>();

/** Registers each font of the library not registered yet; a font loads when something first uses it. */
export async function loadLibraryFonts(): Promise<void> {
  if (typeof FontFace === "undefined" || !document.fonts) return;
  let fonts: api.FontInfo[];
  try {
    fonts = await api.listFonts();
  } catch {
    return; // the samples keep their fallback
  }
  for (const f of fonts) {
    const key = `${f.family}\n${f.path}`;
    if (known.has(key) || f.family.trim() === "" || f.path === "") continue;
    try {
      const face = new FontFace(f.family, `url("${mediaUrl(f.path).replace(/["\\]/g, (c) => `\\${c}`)}")`, { display: "swap" });
      document.fonts.add(face);
      known.set(key, face);
    } catch {
      /* a family name the browser refuses: left to the fallback */
    }
  }
}
