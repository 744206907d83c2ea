import { KEYS, readKey, removeKey, writeKey } from "./storage";

export type Theme = "vorlane-light" | "vorlane-dark";
export type ThemeChoice = Theme | "system";

export function storedTheme(): ThemeChoice {
  const v = readKey(KEYS.theme);
  return v === "vorlane-light" || v === "vorlane-dark" ? v : "system";
}

function systemTheme(): Theme {
  try {
    return window.matchMedia("(prefers-color-scheme: dark)").matches ? "vorlane-dark" : "vorlane-light";
  } catch {
    return "vorlane-light";
  }
}

export function applyTheme(choice: ThemeChoice): void {
  document.documentElement.setAttribute("data-theme", choice === "system" ? systemTheme() : choice);
}

export function setTheme(choice: ThemeChoice): void {
  if (choice === "system") removeKey(KEYS.theme);
  else writeKey(KEYS.theme, choice);
  applyTheme(choice);
}

// While the theme follows the system, a change of the system's preference
// repaints at once.
export function followSystemTheme(): () => void {
  let mq: MediaQueryList;
  try {
    mq = window.matchMedia("(prefers-color-scheme: dark)");
  } catch {
    return () => {};
  }
  const onChange = () => {
    if (storedTheme() === "system") applyTheme("system");
  };
  mq.addEventListener?.("change", onChange);
  return () => mq.removeEventListener?.("change", onChange);
}
