// The output frame with the caption and the watermark where the job will put
// them: both can be dragged (the watermark snaps to the frame's edges and
// centre) or moved with the arrow keys.
import { useLayoutEffect, useRef, useState, type CSSProperties } from "react";
import { Placeable } from "../components/place";
import { useT } from "../i18n";
import { mediaUrl } from "../transport";
import type { BrandingForm, CaptionsForm } from "./form";
import { captionEmPx, frameAspect, previewSize, snapWatermark } from "./preview";
import { activeCss, textStyleCss } from "./styleCss";

// The room the preview has: its column's width and what the window's height
// leaves beside the sticky column (its hint below it included).
function useRoom() {
  const ref = useRef<HTMLDivElement>(null);
  const [room, setRoom] = useState<{ w: number; h: number } | null>(null);
  useLayoutEffect(() => {
    const el = ref.current?.parentElement;
    if (!el) return;
    const measure = () => {
      const w = el.clientWidth;
      if (w > 0) setRoom({ w, h: window.innerHeight - 140 });
    };
    measure();
    window.addEventListener("resize", measure);
    const ro = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(measure);
    ro?.observe(el);
    return () => {
      window.removeEventListener("resize", measure);
      ro?.disconnect();
    };
  }, []);
  return { ref, room };
}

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
  const { ref: wrap, room } = useRoom();
  const { w, h } = previewSize(aspect, room);

  const logoW = branding ? (branding.size / 100) * w : 0;
  const logoH = logoW / logoAspect;
  const halfW = branding ? branding.size / 2 : 0;
  const halfH = branding ? ((logoH / h) * 100) / 2 : 0;
  const em = captions ? captionEmPx(w, h, captions.size) : 0;

  return (
    <div className="gc-preview-wrap" ref={wrap} data-testid="preview-wrap">
      <div className="gc-preview" ref={frame} style={{ width: w, height: h }} data-testid="preview" aria-label={t("getClips.preview.label")} role="group">
        {captions && (
          <Placeable
            frame={frame}
            x={captions.x}
            y={captions.y}
            onPlace={(x, y) => onCaptions(x, y)}
            label={t("getClips.preview.caption")}
            valueText={`${Math.round(captions.x * 100)}%, ${Math.round(captions.y * 100)}%`}
            className="gc-caption"
            style={{ left: `${captions.x * 100}%`, top: `${captions.y * 100}%`, maxWidth: w * 0.9 }}
            testId="preview-caption"
          >
            <CaptionSample captions={captions} em={em} />
          </Placeable>
        )}
        {branding?.watermark_path && (
          <Placeable
            frame={frame}
            x={branding.x / 100}
            y={branding.y / 100}
            snap={(p) => {
              const s = snapWatermark(p.x * 100, p.y * 100, halfW, halfH);
              return { x: s.x / 100, y: s.y / 100 };
            }}
            onPlace={(x, y) => onBranding(Math.round(x * 1000) / 10, Math.round(y * 1000) / 10)}
            label={t("getClips.preview.watermark")}
            valueText={`${Math.round(branding.x)}%, ${Math.round(branding.y)}%`}
            className="gc-watermark"
            style={{ left: `${branding.x}%`, top: `${branding.y}%`, width: logoW, opacity: branding.opacity / 100 }}
            testId="preview-watermark"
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
          </Placeable>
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
