// The page's keys in the web view's storage. A value that cannot be read
// (storage disabled, quota, malformed JSON) counts as absent.

export const KEYS = {
  locale: "vorlane-locale",
  theme: "vorlane-theme",
  tutorials: "vorlane-tutorials",
  getClipsDismissedJob: "vorlane-getclips-dismissed-job",
  textStyles: "vorlane-text-styles",
  editorTracksH: "vorlane-editor-tracks-h",
  editorTranscriptW: "vorlane-editor-transcript-w",
  setupSkipped: "vorlane-setup-skipped",
  lastFolder: "vorlane-last-folder",
} as const;

// Session storage: the Get Clips wizard's unfinished form and the bridge token.
export const SESSION_KEYS = {
  getClipsForm: "vorlane-getclips-form",
  bridgeToken: "vorlane-bridge-token",
} as const;

function area(kind: "local" | "session"): Storage | null {
  try {
    return kind === "local" ? window.localStorage : window.sessionStorage;
  } catch {
    return null;
  }
}

export function readKey(key: string, kind: "local" | "session" = "local"): string | null {
  try {
    return area(kind)?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeKey(key: string, value: string, kind: "local" | "session" = "local"): void {
  try {
    area(kind)?.setItem(key, value);
  } catch {
    /* storage unavailable or full: the value is simply not kept */
  }
}

export function removeKey(key: string, kind: "local" | "session" = "local"): void {
  try {
    area(kind)?.removeItem(key);
  } catch {
    /* nothing to remove */
  }
}

export function readJson<T>(key: string, kind: "local" | "session" = "local"): T | null {
  const raw = readKey(key, kind);
  if (raw === null) return null;
  try {
    return JSON.parse(raw) as T;
  } catch {
    return null;
  }
}

// Guided tours seen so far; removing the key restarts all of them.
export function toursSeen(): Record<string, boolean> {
  const v = readJson<unknown>(KEYS.tutorials);
  return v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, boolean>) : {};
}

export function markTourSeen(id: string): void {
  writeKey(KEYS.tutorials, JSON.stringify({ ...toursSeen(), [id]: true }));
}

export function restartTours(): void {
  removeKey(KEYS.tutorials);
}

// Set-up steps passed over with "Continue anyway": not offered again at the
// next start (Settings holds the download, the benchmark and the model).
export function skippedSetupSteps(): string[] {
  const v = readJson<unknown>(KEYS.setupSkipped);
  return Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : [];
}

export function skipSetupStep(step: string): void {
  const now = skippedSetupSteps();
  if (!now.includes(step)) writeKey(KEYS.setupSkipped, JSON.stringify([...now, step]));
}
