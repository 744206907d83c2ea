// The preview: the source video drawn through the windows of the segment
// under the playhead, each window showing its view of the picture (moving
// with its camera keys) or of the b-roll that covers it then (a second video
// element for footage, the picture for an image), with the clip's captions,
// texts and logos laid over it, each of which can be dragged or moved with
// the arrow keys. Playing runs through the kept segments only. It shows the
// framing; it is not the renderer and need not match it to the pixel.
import { useEffect, useRef } from "react";
import { Placeable } from "../../components/place";
import { useT } from "../../i18n";
import { mediaUrl } from "../../transport";
import { burnedText, envelopeAt } from "../model/layers";
import { effectiveWindows } from "../model/plan";
import { windowPicture } from "../model/camera";
import { keptSourceToClip, type KeptSegment } from "../model/timeline";
import type { EditorBroll, EditorSegment, EditorState, FrameSizes, PlanPage } from "../model/types";

export const EFFECT_FILTERS: Record<string, string> = {
  vivid: "saturate(1.45) contrast(1.05)",
  warm: "sepia(0.25) saturate(1.2) hue-rotate(-8deg)",
  vintage: "sepia(0.45) contrast(0.9) brightness(1.05)",
  faded: "contrast(0.8) brightness(1.1) saturate(0.7)",
  dramatic: "contrast(1.35) saturate(1.1) brightness(0.95)",
  bw: "grayscale(1)",
  noir: "grayscale(1) contrast(1.5) brightness(0.9)",
};

export interface PreviewProps {
  videoPath: string | null;
  state: EditorState;
  sizes: FrameSizes;
  kept: readonly KeptSegment[];
  /** the segment shown when the playhead lies outside every segment */
  fallback: EditorSegment | null;
  playhead: number;
  playing: boolean;
  onTime: (t: number) => void;
  onEnded: () => void;
  pages: readonly PlanPage[];
  censorSpans: readonly { tl_start_ms: number; tl_end_ms: number }[];
  musicUrl: (assetId: string) => string | null;
  musicGainDb: (assetId: string) => number;
  /** the media of a b-roll asset; null while unknown */
  brollUrl: (assetId: string) => string | null;
  /** a caption, text or logo placed on the preview; `first` starts a new move (one undo step) */
  onPlace: (item: PlacedItem, x: number, y: number, first: boolean) => void;
}

/** What can be placed on the preview. */
export type PlacedItem = { kind: "caption" } | { kind: "text"; id: string } | { kind: "logo"; id: string };

/** The b-roll a window shows at source time `t`, when one covers it. */
function brollAt(seg: EditorSegment | null, t: number): EditorBroll | null {
  for (const w of seg?.windows ?? []) if (w.broll && t >= w.broll.start && t < w.broll.end) return w.broll;
  return null;
}

/** Where in its footage a b-roll is at source time `t`: from its start, looping as the render does. */
export function brollSeconds(b: Pick<EditorBroll, "start">, t: number, duration: number): number {
  const s = Math.max(0, (t - b.start) / 1000);
  return Number.isFinite(duration) && duration > 0 ? s % duration : s;
}

const LONG_SIDE = 640;

export function Preview(p: PreviewProps) {
  const { t } = useT();
  const video = useRef<HTMLVideoElement>(null);
  const brollVideo = useRef<HTMLVideoElement>(null);
  const images = useRef(new Map<string, HTMLImageElement>());
  const audio = useRef<HTMLAudioElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const frame = useRef<HTMLDivElement>(null);
  const latest = useRef(p);
  latest.current = p;
  const { out } = p.sizes;
  const a = out.w / out.h;
  const cw = a >= 1 ? LONG_SIDE : Math.round(LONG_SIDE * a);
  const ch = a >= 1 ? Math.round(LONG_SIDE / a) : LONG_SIDE;

  const segmentAt = (tt: number): EditorSegment | null =>
    latest.current.state.segments.find((s) => tt >= s.start && tt < s.end) ?? latest.current.fallback;

  const draw = () => {
    const c = canvas.current;
    const ctx = c?.getContext?.("2d");
    const v = video.current;
    if (!c || !ctx) return;
    const cur = latest.current;
    ctx.fillStyle = "#000";
    ctx.fillRect(0, 0, c.width, c.height);
    const seg = segmentAt(cur.playing && v ? v.currentTime * 1000 : cur.playhead);
    if (!seg) return;
    const tt = v ? v.currentTime * 1000 : cur.playhead;
    const pw = v?.videoWidth || cur.sizes.src.w;
    const ph = v?.videoHeight || cur.sizes.src.h;
    for (const w of effectiveWindows(seg, cur.sizes)) {
      const dx = w.frame.x * c.width;
      const dy = w.frame.y * c.height;
      const dw = w.frame.w * c.width;
      const dh = w.frame.h * c.height;
      ctx.save();
      ctx.beginPath();
      if (w.facecam) {
        const side = Math.min(dw, dh);
        ctx.arc(dx + dw / 2, dy + dh / 2, side / 2, 0, Math.PI * 2);
      } else ctx.rect(dx, dy, dw, dh);
      ctx.clip();
      const shown = windowPicture(w, tt, cur.sizes.out, { w: pw, h: ph });
      // The picture drawn: the b-roll's footage or image once loaded, else the source.
      let picture: CanvasImageSource | null = null;
      let r = shown.rect;
      if (shown.broll) {
        const media = brollMedia(shown.broll);
        if (media) {
          // The view's region is in the asset's own pixels, as probed.
          const sx = media.w / Math.max(shown.broll.dims.w, 2);
          const sy = media.h / Math.max(shown.broll.dims.h, 2);
          picture = media.el;
          r = { x: r.x * sx, y: r.y * sy, w: r.w * sx, h: r.h * sy };
        } else {
          // Not loaded (yet): a slate naming it.
          ctx.fillStyle = "#334155";
          ctx.fillRect(dx, dy, dw, dh);
          ctx.fillStyle = "#e2e8f0";
          ctx.font = "14px sans-serif";
          ctx.fillText(t("editorWorkspace.brollShown"), dx + 8, dy + 20);
        }
      } else if (v && v.readyState >= 2 && pw > 0 && ph > 0) picture = v;
      if (picture) {
        let tx = dx, ty = dy, tw = dw, th = dh;
        if (w.facecam) {
          const side = Math.min(dw, dh);
          tx = dx + (dw - side) / 2;
          ty = dy + (dh - side) / 2;
          tw = th = side;
        }
        if (w.contain) {
          // The whole region, centred, keeping its aspect.
          const ra = r.w / r.h;
          if (tw / th > ra) {
            const nw = th * ra;
            tx += (tw - nw) / 2;
            tw = nw;
          } else {
            const nh = tw / ra;
            ty += (th - nh) / 2;
            th = nh;
          }
        }
        ctx.drawImage(picture, r.x, r.y, r.w, r.h, tx, ty, tw, th);
      }
      ctx.restore();
      ctx.strokeStyle = "rgba(255,255,255,0.35)";
      ctx.lineWidth = 1;
      if (!w.facecam) ctx.strokeRect(dx + 0.5, dy + 0.5, dw - 1, dh - 1);
    }
  };

  // A b-roll's loaded picture: the second video element when it holds the
  // asset's footage, or the asset's image.
  function brollMedia(b: EditorBroll): { el: CanvasImageSource; w: number; h: number } | null {
    const url = latest.current.brollUrl(b.assetId);
    if (!url) return null;
    if (b.media === "image") {
      let img = images.current.get(url);
      if (!img) {
        img = new Image();
        img.onload = draw;
        img.src = url;
        images.current.set(url, img);
      }
      return img.complete && img.naturalWidth > 0 ? { el: img, w: img.naturalWidth, h: img.naturalHeight } : null;
    }
    const el = brollVideo.current;
    if (!el || el.dataset.asset !== b.assetId || el.readyState < 2 || el.videoWidth === 0) return null;
    return { el, w: el.videoWidth, h: el.videoHeight };
  }

  // The b-roll footage under source time `tt` in the second video element,
  // at its place in the footage, playing along while the preview plays.
  const syncBroll = (tt: number, playing: boolean) => {
    const el = brollVideo.current;
    if (!el) return;
    const b = brollAt(segmentAt(tt), tt);
    const url = b && b.media === "footage" ? latest.current.brollUrl(b.assetId) : null;
    if (!b || !url) {
      if (!el.paused) el.pause();
      return;
    }
    const want = brollSeconds(b, tt, el.duration);
    el.muted = b.muted;
    if (el.dataset.asset !== b.assetId) {
      el.dataset.asset = b.assetId;
      el.src = url;
      // A seek, even to the start, has the browser decode a frame of a
      // paused video it might otherwise only read the header of.
      el.currentTime = want;
    }
    if (playing) {
      if (Math.abs(el.currentTime - want) > 0.3) el.currentTime = want;
      if (el.paused) el.play().catch(() => {});
    } else {
      if (!el.paused) el.pause();
      if (Math.abs(el.currentTime - want) > 0.02 || (el.readyState === 1 && !el.seeking)) el.currentTime = want;
    }
  };

  // Keep the video on the playhead while paused.
  useEffect(() => {
    const v = video.current;
    if (!v || p.playing) {
      draw();
      return;
    }
    if (Math.abs(v.currentTime * 1000 - p.playhead) > 1) v.currentTime = p.playhead / 1000;
    syncBroll(p.playhead, false);
    draw();
  });

  // Playing: run through the kept segments, jumping over what is cut.
  useEffect(() => {
    const v = video.current;
    if (!v || !p.playing) {
      v?.pause();
      audio.current?.pause();
      return;
    }
    let raf = 0;
    const kept = () => latest.current.kept;
    const startAt = (() => {
      const tt = latest.current.playhead;
      const k = kept();
      if (k.some((s) => tt >= s.start && tt < s.end - 30)) return tt;
      const next = k.find((s) => s.start >= tt);
      return next ? next.start : k.length > 0 ? k[0].start : tt;
    })();
    v.currentTime = startAt / 1000;
    v.play().catch(() => latest.current.onEnded());
    const tick = () => {
      const cur = latest.current;
      const tt = v.currentTime * 1000;
      const k = cur.kept;
      const i = k.findIndex((s) => tt >= s.start - 30 && tt < s.end);
      if (i < 0 || tt >= k[i].end - 15) {
        const next = i >= 0 ? k[i + 1] : k.find((s) => s.start > tt);
        if (!next) {
          cur.onEnded();
          return;
        }
        v.currentTime = next.start / 1000;
      }
      const outT = keptSourceToClip(k, v.currentTime * 1000);
      if (outT !== null) {
        // The clip's own sound: its volume envelope, silenced over censored words.
        const censored = cur.state.censor.audio && cur.censorSpans.some((s) => outT >= s.tl_start_ms && outT < s.tl_end_ms);
        v.muted = censored;
        v.volume = Math.min(1, Math.pow(10, envelopeAt(cur.state.voiceVolume, outT) / 20));
        syncMusic(outT);
      }
      cur.onTime(v.currentTime * 1000);
      syncBroll(v.currentTime * 1000, true);
      draw();
      raf = requestAnimationFrame(tick);
    };
    raf = requestAnimationFrame(tick);
    return () => {
      cancelAnimationFrame(raf);
      v.pause();
      audio.current?.pause();
      brollVideo.current?.pause();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [p.playing]);

  // The music item under the output time plays in the audio element at the
  // level the core measured for it, plus the item's own envelope.
  const syncMusic = (outT: number) => {
    const el = audio.current;
    if (!el) return;
    const cur = latest.current;
    const item = [...cur.state.music].reverse().find((m) => outT >= m.start && outT < m.end);
    const url = item ? cur.musicUrl(item.assetId) : null;
    if (!item || !url) {
      if (!el.paused) el.pause();
      return;
    }
    if (el.dataset.asset !== item.assetId) {
      el.src = url;
      el.dataset.asset = item.assetId;
    }
    const db = cur.musicGainDb(item.assetId) + envelopeAt(item.volume, outT - item.start);
    el.volume = Math.max(0, Math.min(1, Math.pow(10, db / 20)));
    const want = (outT - item.start) / 1000;
    if (Math.abs(el.currentTime - want) > 0.35) el.currentTime = want;
    if (el.paused) el.play().catch(() => {});
  };

  const outT = keptSourceToClip(p.kept, p.playhead);
  const page = outT === null ? null : p.pages.find((pg) => outT >= pg.start_ms && outT < pg.end_ms) ?? null;
  const texts = outT === null ? [] : p.state.texts.filter((x) => outT >= x.start && outT < x.end && x.content.trim() !== "");
  const marks = outT === null ? [] : p.state.watermarks.filter((m) => outT >= m.start && outT < m.end);
  const effect = outT === null ? null : [...p.state.colorEffects].reverse().find((f) => outT >= f.start && outT < f.end)?.effect ?? null;
  const caption = p.state.caption && outT !== null && outT >= p.state.caption.start && outT < p.state.caption.end ? p.state.caption : null;
  // What every item placed on the preview shares: where it is, how it reports a move, how it is named.
  const placed = (item: PlacedItem, at: { x: number; y: number }, label: string) => ({
    frame,
    x: at.x,
    y: at.y,
    onPlace: (x: number, y: number, first: boolean) => p.onPlace(item, x, y, first),
    label,
    valueText: t("editorWorkspace.place.value", { x: Math.round(at.x * 100), y: Math.round(at.y * 100) }),
    title: t("editorWorkspace.place.hint"),
  });
  // Text is sized and wrapped as the export burns it (see burnedText).
  const textBox = (size: number, x: number, y: number): React.CSSProperties => {
    const m = burnedText(size, out);
    return {
      left: `${x * 100}%`,
      top: `${y * 100}%`,
      fontSize: `${m.emShare * 100}cqw`,
      lineHeight: m.lineHeight,
      width: "max-content",
      maxWidth: `${m.maxLineShare * 100}cqw`,
      whiteSpace: "pre-line",
    };
  };

  return (
    <div className="pv" data-testid="preview">
      <div className="pv-frame" ref={frame} style={{ aspectRatio: `${out.w} / ${out.h}`, ["--pv-ratio" as string]: out.w / out.h }}>
        <canvas
          ref={canvas}
          width={cw}
          height={ch}
          className="pv-canvas"
          style={{ filter: effect ? EFFECT_FILTERS[effect] ?? undefined : undefined }}
          aria-label={t("editorWorkspace.previewLabel")}
          role="img"
        />
        {caption && page && (
          <Placeable
            {...placed({ kind: "caption" }, caption, t("editorWorkspace.place.caption"))}
            className="pv-caption pv-place"
            style={{ ...textBox(caption.size, caption.x, caption.y), ...styleCss(caption.style) }}
            testId="pv-caption"
          >
            {page.words.map((w, i) => (
              <span key={i} className={outT !== null && outT >= w.start_ms && outT < w.end_ms ? "pv-word-active" : undefined}>
                {w.text}{" "}
              </span>
            ))}
          </Placeable>
        )}
        {texts.map((x) => (
          <Placeable
            key={x.id}
            {...placed({ kind: "text", id: x.id }, x, t("editorWorkspace.place.text", { text: x.content }))}
            className="pv-text pv-place"
            style={{ ...textBox(x.size, x.x, x.y), ...styleCss(x.style) }}
            testId="pv-text"
          >
            {x.content}
          </Placeable>
        ))}
        {marks.map((m) => (
          <Placeable
            key={m.id}
            {...placed({ kind: "logo", id: m.id }, m, t("editorWorkspace.place.logo"))}
            className="pv-mark pv-place"
            style={{ left: `${m.x * 100}%`, top: `${m.y * 100}%`, width: `${m.size}%`, opacity: Math.min(1, m.opacity / 100) }}
            testId="pv-mark"
          >
            <img alt="" src={mediaUrl(m.path)} draggable={false} />
          </Placeable>
        ))}
      </div>
      {p.videoPath && (
        <video ref={video} className="pv-video" src={mediaUrl(p.videoPath)} preload="auto" muted={false} playsInline onLoadedData={draw} onSeeked={draw} />
      )}
      <video ref={brollVideo} className="pv-video" preload="auto" playsInline loop onLoadedData={draw} onCanPlay={draw} onSeeked={draw} data-testid="pv-broll" />
      <audio ref={audio} preload="none" />
    </div>
  );
}

/** The preview's reading of a caption or text style: font, weight, colour, capitals. */
export function styleCss(style: Record<string, unknown> | undefined): React.CSSProperties {
  const base = (style && typeof style.base === "object" && style.base !== null ? style.base : style) as Record<string, unknown> | undefined;
  if (!base) return {};
  const css: React.CSSProperties = {};
  if (typeof base.font === "string" && base.font) css.fontFamily = `"${base.font.replace(/"/g, "")}", sans-serif`;
  if (typeof base.weight === "number") css.fontWeight = base.weight;
  if (typeof base.color === "string" && /^#[0-9a-fA-F]{3,8}$/.test(base.color)) css.color = base.color;
  if (base.uppercase === true) css.textTransform = "uppercase";
  if (typeof base.tracking === "number" && Number.isFinite(base.tracking)) css.letterSpacing = `${base.tracking}em`;
  return css;
}
