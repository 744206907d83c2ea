// The checks before "Generate clips", in their order; the first that fails
// names the message shown.
import { MIN_RANGE_SECS, type ClipForm } from "./form";

export interface CheckContext {
  keyPresent: boolean; // a hosted-model key is stored
  online: boolean;
}

export type CheckKey =
  | "getClips.validation.noSource"
  | "getClips.validation.rangeTooShort"
  | "getClips.validation.openaiNoKey"
  | "getClips.validation.openaiOffline";

export function rangeLongEnough(range: [number, number]): boolean {
  // A little slack for ranges given in fractions of a second.
  return range[1] - range[0] >= MIN_RANGE_SECS - 1e-6;
}

/** A source of known length shorter than the least range: no range of it is long enough for clips. */
export function sourceTooShort(source: { duration_secs: number } | null): boolean {
  return source !== null && source.duration_secs > 0 && !rangeLongEnough([0, source.duration_secs]);
}

export function checkForm(form: ClipForm, ctx: CheckContext): CheckKey | null {
  if (!form.source) return "getClips.validation.noSource";
  if (!rangeLongEnough(form.range)) return "getClips.validation.rangeTooShort";
  if (form.model.provider === "openai" && !ctx.keyPresent) return "getClips.validation.openaiNoKey";
  if (form.model.provider === "openai" && !ctx.online) return "getClips.validation.openaiOffline";
  return null;
}
