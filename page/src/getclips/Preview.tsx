// The output frame with the caption and the watermark where the job will put
// them: both can be dragged (the watermark snaps to the frame's edges and
// centre) or moved with the arrow keys.
import { useRef, useState, type CSSProperties } from "react";
import { useT } from "../i18n";
import { mediaUrl } from "../transport";
import { clamp, type BrandingForm, type CaptionsForm } from "./form";
import { captionEmPx, frameAspect, nudge, snapWatermark } from "./preview";
import { activeCss, textStyleCss } from "./styleCss";

const FRAME_AREA = 300 * 533; // about a 9:16 frame 300 px wide

export function Preview({
  ratio,
  sourceAspect,
  captions,
  branding,
  onCaptions,
  onBranding,
}: {
  ratio: string;
  sourceAspect: number | null;
  captions: CaptionsForm | null; // null: captions are off
  branding: BrandingForm | null; // null: no watermark shown
  onCaptions: (x: number, y: number) => void;
  onBranding: (x: number, y: number) => void;
}) {
  const { t } = useT();
  const frame = useRef<HTMLDivElement>(null);
  const [logoAspect, setLogoAspect] = useState(1);
  const aspect = frameAspect(ratio, sourceAspect);
  const h = Math.round(Math.sqrt(FRAME_AREA / aspect));
  const w = Math.round(h * aspect);

  const fraction = (e: React.PointerEvent) => {
    const r = frame.current!.getBoundingClientRect();
    return { fx: clamp((e.clientX - r.left) / r.width, 0, 1), fy: clamp((e.clientY - r.top) / r.height, 0, 1) };
  };
  const drag = (move: (fx: number, fy: number) => void) => (e: React.PointerEvent) => {
    e.preventDefault();
    (e.currentTarget as HTMLElement).setPointerCapture(e.pointerId);
    (e.currentTarget as HTMLElement).focus();
    const onMove = (ev: PointerEvent) => {
      const { fx, fy } = fraction(ev as unknown as React.PointerEvent);
      move(fx, fy);
    };
    const target = e.currentTarget as HTMLElement;
    const end = () => {
      target.removeEventListener("pointermove", onMove);
      target.removeEventListener("pointerup", end);
      target.removeEventListener("pointercancel", end);
    };
    target.addEventListener("pointermove", onMove);
    target.addEventListener("pointerup", end);
    target.addEventListener("pointercancel", end);
  };

  const logoW = branding ? (branding.size / 100) * w : 0;
  const logoH = logoW / logoAspect;
  const halfW = branding ? branding.size / 2 : 0;
  const halfH = branding ? ((logoH / h) * 100) / 2 : 0;
  const em = captions ? captionEmPx(w, h, captions.size) : 0;

  return (
    <div className="gc-preview-wrap">
      <div className="gc-preview" ref={frame} style={{ width: w, height: h }} data-testid="preview" aria-label={t("getClips.preview.label")} role="group">
        {captions && (
          <div
            className="gc-caption"
            role="slider"
            tabIndex={0}
            aria-label={t("getClips.preview.caption")}
            aria-valuetext={`${Math.round(captions.x * 100)}%, ${Math.round(captions.y * 100)}%`}
            aria-valuenow={Math.round(captions.y * 100)}
            style={{ left: `${captions.x * 100}%`, top: `${captions.y * 100}%`, maxWidth: w * 0.9 }}
            onPointerDown={drag((fx, fy) => onCaptions(fx, fy))}
            onKeyDown={(e) => {
              const n = nudge(e.key, captions.x, captions.y, 0.01, 0, 1);
              if (n) {
                e.preventDefault();
                onCaptions(n.x, n.y);
              }
            }}
            data-testid="preview-caption"
          >
            <CaptionSample captions={captions} em={em} />
          </div>
        )}
        {branding?.watermark_path && (
          <div
            className="gc-watermark"
            role="slider"
            tabIndex={0}
            aria-label={t("getClips.preview.watermark")}
            aria-valuetext={`${Math.round(branding.x)}%, ${Math.round(branding.y)}%`}
            aria-valuenow={Math.round(branding.x)}
            style={{ left: `${branding.x}%`, top: `${branding.y}%`, width: logoW, opacity: branding.opacity / 100 }}
            onPointerDown={drag((fx, fy) => {
              const s = snapWatermark(fx * 100, fy * 100, halfW, halfH);
              onBranding(s.x, s.y);
            })}
            onKeyDown={(e) => {
              const n = nudge(e.key, branding.x, branding.y, 1, 0, 100);
              if (n) {
                e.preventDefault();
                onBranding(n.x, n.y);
              }
            }}
            data-testid="preview-watermark"
          >
            <img
              src={mediaUrl(branding.watermark_path)}
              alt=""
              draggable={false}
              onLoad={(e) => {
                const img = e.currentTarget;
                if (img.naturalWidth > 0 && img.naturalHeight > 0) setLogoAspect(img.naturalWidth / img.naturalHeight);
              }}
            />
          </div>
        )}
      </div>
      <p className="muted small">{t("getClips.preview.hint")}</p>
    </div>
  );
}

// Sample words (all, or the first `count`), the middle one in the spoken-word look.
export function CaptionSample({ captions, em, words: count }: { captions: { style: CaptionsForm["style"] }; em: number; words?: number }) {
  const { t } = useT();
  const all = t("getClips.preview.sample").split(" ");
  const words = count ? all.slice(0, count) : all;
  const base = textStyleCss(captions.style.base, em);
  const active: CSSProperties = { ...activeCss(captions.style.active, em) };
  const mid = Math.floor(words.length / 2);
  return (
    <span style={base}>
      {words.map((word, i) => (
        <span key={i}>
          {i > 0 && " "}
          <span style={i === mid ? active : undefined}>{word}</span>
        </span>
      ))}
    </span>
  );
}
