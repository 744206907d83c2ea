// The views and their routes. A new view adds one entry here (and, when it
// belongs in the navigation, a label key); the frame reads nothing else.
import type { ReactNode } from "react";
import { Navigate } from "react-router";
import { GetClips } from "./GetClips";
import { Help } from "./Help";
import { Library } from "./Library";
import { Placeholder } from "./Placeholder";
import { Settings } from "./Settings";
import { TranscriptReader } from "./TranscriptReader";
import { Transcripts } from "./Transcripts";
import { VideoDetail } from "./VideoDetail";
import { Videos } from "./Videos";

export interface ViewRoute {
  path: string;
  element: ReactNode;
  nav?: string; // navigation label key, for the entries of the navigation bar
  tour?: { id: string; steps: number };
}

export const ROUTES: ViewRoute[] = [
  { path: "/", element: <Navigate to="/videos" replace /> },
  { path: "/videos", element: <Videos />, nav: "shell.nav.videos", tour: { id: "videos", steps: 2 } },
  { path: "/videos/:id", element: <VideoDetail /> },
  { path: "/get-clips", element: <GetClips />, nav: "shell.nav.getClips" },
  { path: "/transcripts", element: <Transcripts />, nav: "shell.nav.transcripts", tour: { id: "transcripts", steps: 2 } },
  { path: "/transcripts/:id", element: <TranscriptReader />, tour: { id: "reader", steps: 2 } },
  { path: "/library", element: <Library />, nav: "shell.nav.library", tour: { id: "library", steps: 2 } },
  { path: "/editor", element: <Placeholder title="shell.nav.editor" />, nav: "shell.nav.editor" },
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

export function tourFor(path: string): { id: string; steps: number } | null {
  return ROUTES.find((r) => matches(r.path, path))?.tour ?? null;
}
