// Pictures of videos and clips: a still from the video's working copy (one
// picture of the filmstrip the editor uses, made once and cached by the
// core), and a clip shown as its rendered file when there is one.
import { useEffect, useState } from "react";
import * as api from "../api";
import { mediaUrl } from "../transport";

// The filmstrip's grid starts at whole seconds; a still is asked for on it.
const STEP_MS = 1000;

/** The time of a video's still: a tenth into it, at most 30 s, on the grid. */
export function stillTime(durationMs: number | null | undefined, fromMs = 0, lengthMs?: number | null): number {
  const span = lengthMs ?? (durationMs !== null && durationMs !== undefined && Number.isFinite(durationMs) ? durationMs : 0);
  const into = Math.min(30_000, Math.max(0, span) / 10);
  return Math.max(0, Math.floor((Math.max(0, fromMs) + into) / STEP_MS) * STEP_MS);
}

// One request per still for the life of the page; a failed one is forgotten
// so that a later view may try again.
const stills = new Map<string, Promise<string | null>>();

export function loadStill(videoId: string, atMs: number): Promise<string | null> {
  const key = `${videoId}@${atMs}`;
  let p = stills.get(key);
  if (!p) {
    p = api.getFilmstrip(videoId, STEP_MS, atMs, atMs).then(
      (answer) => answer.frames[0]?.path ?? null,
      () => {
        stills.delete(key);
        return null;
      },
    );
    stills.set(key, p);
  }
  return p;
}

function useStill(videoId: string | null, atMs: number): string | null {
  const [path, setPath] = useState<string | null>(null);
  useEffect(() => {
    if (!videoId) return;
    let live = true;
    loadStill(videoId, atMs).then((p) => live && setPath(p));
    return () => {
      live = false;
    };
  }, [videoId, atMs]);
  return path;
}

/** A video's picture for lists: a still of its working copy, else an empty tile. */
export function VideoStill({ video, className }: { video: api.Video; className?: string }) {
  const at = stillTime((video.duration_secs ?? 0) * 1000);
  const path = useStill(video.local_path && video.media_kind !== "audio" ? video.id : null, at);
  return (
    <span className={`still ${className ?? ""}`} aria-hidden="true">
      {path && <img src={mediaUrl(path)} alt="" loading="lazy" />}
    </span>
  );
}

/**
 * A clip as media: its rendered file as a playable video showing its first
 * moments, or, before it is rendered, a still of the source where it begins.
 * The still is also the rendered clip's poster, so a card shows a picture
 * while its video loads. The box has the shape of the job's output frame.
 */
export function ClipMedia({ clip, videoId, ratio, label }: { clip: api.Clip; videoId: string; ratio: string | null; label: string }) {
  const first = clip.segments[0];
  const at = stillTime(null, first?.start_ms ?? 0, first ? first.end_ms - first.start_ms : 0);
  const path = useStill(videoId, at);
  const shape = frameShape(ratio);
  return (
    <div className="clip-media" style={{ aspectRatio: shape }}>
      {clip.output_path ? (
        <video
          data-testid="clip-media"
          src={`${mediaUrl(clip.output_path)}#t=0.5`}
          poster={path ? mediaUrl(path) : undefined}
          preload="auto"
          controls
          playsInline
          aria-label={label}
        />
      ) : path ? (
        <img data-testid="clip-media" src={mediaUrl(path)} alt={label} loading="lazy" />
      ) : (
        <span data-testid="clip-media" className="clip-media-empty" />
      )}
    </div>
  );
}

/** "W / H" for an output ratio "W:H"; the vertical 9 / 16 when there is none. */
export function frameShape(ratio: string | null | undefined): string {
  const m = /^(\d{1,3}):(\d{1,3})$/.exec(ratio ?? "");
  if (!m || Number(m[1]) === 0 || Number(m[2]) === 0) return "9 / 16";
  return `${m[1]} / ${m[2]}`;
}
