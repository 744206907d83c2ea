// The workspace's keys: Space plays and pauses, Left and Right step the
// playhead a frame (with Shift a second) through the kept segments. A key
// belongs to the element that has it where that element uses it itself:
// typing in a field, a check box or a choice toggled with Space, a slider,
// a splitter or tabs moved with the arrows, and anything in a dialog.
import { keptClipToSource, keptSourceToClip, type KeptSegment } from "../model/timeline";

export type KeyAction = { kind: "toggle" } | { kind: "step"; unit: "frame" | "second"; dir: 1 | -1 };

/** What the key mapping needs to know of the element a key went to. */
export interface KeyTarget {
  /** lower-case tag name */
  tag: string;
  /** an input's type */
  type: string | null;
  role: string | null;
  editable: boolean;
  inDialog: boolean;
}

export function keyTarget(el: EventTarget | null): KeyTarget {
  if (!(el instanceof HTMLElement)) return { tag: "", type: null, role: null, editable: false, inDialog: false };
  return {
    tag: el.tagName.toLowerCase(),
    type: el instanceof HTMLInputElement ? el.type : null,
    role: el.getAttribute("role"),
    editable: el.isContentEditable === true,
    inDialog: el.closest('[role="dialog"]') !== null,
  };
}

const TYPING_INPUTS = ["text", "number", "search", "email", "url", "tel", "password"];
// Roles whose element toggles or picks with Space.
const SPACE_ROLES = ["checkbox", "radio", "switch", "option", "menuitem", "menuitemcheckbox", "menuitemradio", "combobox", "listbox"];
// Roles whose element moves with the arrow keys.
const ARROW_ROLES = ["slider", "separator", "tab", "radio", "spinbutton", "listbox", "option", "menu", "menubar", "menuitem", "combobox", "scrollbar", "tree", "grid"];

/** Whether the element takes typed text (where Ctrl+Z undoes typing, too). */
export function isTypingTarget(t: KeyTarget): boolean {
  return t.editable || t.tag === "textarea" || (t.tag === "input" && TYPING_INPUTS.includes(t.type ?? "text"));
}

/** The workspace's action for a key, or null when the key is the target's own. */
export function editorKey(
  e: { key: string; shiftKey: boolean; ctrlKey: boolean; metaKey: boolean; altKey: boolean },
  target: KeyTarget,
): KeyAction | null {
  if (e.ctrlKey || e.metaKey || e.altKey || target.inDialog || isTypingTarget(target)) return null;
  const role = target.role ?? "";
  if (e.key === " " || e.key === "Spacebar") {
    if (target.tag === "select" || (target.tag === "input" && target.type !== "range") || SPACE_ROLES.includes(role)) return null;
    return { kind: "toggle" };
  }
  if (e.key === "ArrowLeft" || e.key === "ArrowRight") {
    if (target.tag === "select" || target.tag === "input" || ARROW_ROLES.includes(role)) return null;
    return { kind: "step", unit: e.shiftKey ? "second" : "frame", dir: e.key === "ArrowLeft" ? -1 : 1 };
  }
  return null;
}

/** The frames a second shown by the preview when the video names none. */
export const DEFAULT_FPS = 30;

/** A step's length in milliseconds. */
export function stepMs(unit: "frame" | "second", fps: number | null | undefined): number {
  if (unit === "second") return 1000;
  return 1000 / (typeof fps === "number" && Number.isFinite(fps) && fps > 0 ? fps : DEFAULT_FPS);
}

/**
 * The playhead moved by `delta` ms of the clip: on the kept segments (a step
 * over a cut lands in the next segment), kept within the clip; a playhead
 * outside every kept segment moves in source time within the source.
 */
export function stepPlayhead(kept: readonly KeptSegment[], playhead: number, delta: number, duration: number): number {
  const out = keptSourceToClip(kept, playhead);
  if (out === null) return Math.min(Math.max(playhead + delta, 0), Math.max(duration, 0));
  const last = kept[kept.length - 1];
  const length = last.tlStart + (last.end - last.start);
  const to = Math.min(Math.max(out + delta, 0), Math.max(length - 1, 0));
  return keptClipToSource(kept, to) ?? playhead;
}
