// The views and their routes. A new view adds one entry here (and, when it
// belongs in the navigation, a label key); the frame reads nothing else.
import type { ReactNode } from "react";
import { Navigate } from "react-router";
import { Editor } from "./Editor";
import { GetClips } from "./GetClips";
import { Help } from "./Help";
import { Library } from "./Library";
import { Settings } from "./Settings";
import { TranscriptReader } from "./TranscriptReader";
import { Transcripts } from "./Transcripts";
import { VideoDetail } from "./VideoDetail";
import { Videos } from "./Videos";

export interface ViewRoute {
  path: string;
  element: ReactNode;
  nav?: string; // navigation label key, for the entries of the navigation bar
  tour?: Tour;
}

// A guided tour: for each step, the places on the view it explains, tried in
// order (the first one shown is pointed at; none shown leaves the card in
// its corner).
export interface Tour {
  id: string;
  targets: string[][];
}

export const ROUTES: ViewRoute[] = [
  { path: "/", element: <Navigate to="/videos" replace /> },
  { path: "/videos", element: <Videos />, nav: "shell.nav.videos", tour: { id: "videos", targets: [['[data-testid="videos-list"]', '[data-testid="empty"]'], ['[data-testid="videos-list"] .list-main', ".page-actions"]] } },
  { path: "/videos/:id", element: <VideoDetail /> },
  { path: "/get-clips", element: <GetClips />, nav: "shell.nav.getClips" },
  { path: "/transcripts", element: <Transcripts />, nav: "shell.nav.transcripts", tour: { id: "transcripts", targets: [['[data-testid="new-transcription"]'], ['[data-testid="transcripts-list"] .list-main', '[data-testid="transcripts-list"]']] } },
  { path: "/transcripts/:id", element: <TranscriptReader />, tour: { id: "reader", targets: [['[data-testid="word"]', '[data-testid="segments"]'], ['[data-testid="save-edits"]']] } },
  { path: "/library", element: <Library />, nav: "shell.nav.library", tour: { id: "library", targets: [['.tabs[role="tablist"]'], ['[data-testid="library-import"]']] } },
  { path: "/editor", element: <Editor />, nav: "shell.nav.editor" },
  { path: "/settings", element: <Settings />, nav: "shell.nav.settings" },
  { path: "/help", element: <Help />, nav: "shell.nav.help" },
];

export const NAV = ROUTES.filter((r) => r.nav).map((r) => ({ path: r.path, label: r.nav! }));

function matches(pattern: string, path: string): boolean {
  const a = pattern.split("/");
  const b = path.replace(/\/+$/, "").split("/");
  if (pattern === "/") return path === "/";
  return a.length === b.length && a.every((p, i) => p.startsWith(":") || p === b[i]);
}

export function tourFor(path: string): Tour | null {
  return ROUTES.find((r) => matches(r.path, path))?.tour ?? null;
}
