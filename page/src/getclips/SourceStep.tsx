// Step "Source": a local video (typed path, file dialog in the window, or
// dropped from the file manager) or a link, and the processing range.
import { useEffect, useState } from "react";
import { Link } from "react-router";
import * as api from "../api";
import { PathField } from "../components/files";
import { NoticeCard, errorText } from "../components/notice";
import { Field, Progress, Tabs } from "../components/ui";
import { formatBytes } from "../components/format";
import { useOnline } from "../frame/online";
import { useT } from "../i18n";
import type { CommandError } from "../transport";
import { rangeLongEnough, sourceTooShort } from "./checks";
import { formatTime, parseTime, sourceName, wholeRange, type FormSource } from "./form";
import type { TranscribeFrom } from "../views/Transcripts";

// The local paths of dropped files, from the file manager's URI list.
export function droppedPaths(uriList: string): string[] {
  return uriList
    .split(/\r?\n/)
    .map((l) => l.trim())
    .filter((l) => l !== "" && !l.startsWith("#") && l.startsWith("file://"))
    .map((l) => {
      try {
        return decodeURIComponent(new URL(l).pathname);
      } catch {
        return "";
      }
    })
    .filter((p) => p !== "");
}

export function fileSourceOf(meta: api.VideoMeta): FormSource {
  return {
    type: "file",
    path: meta.path,
    file_name: meta.file_name,
    duration_secs: meta.duration_secs,
    width: meta.width,
    height: meta.height,
    fps: meta.fps,
    file_size_bytes: meta.file_size_bytes,
  };
}

export function urlSourceOf(url: string, meta: api.UrlVideoMeta): FormSource {
  return {
    type: "url",
    url,
    title: meta.title || url,
    duration_secs: meta.duration_secs,
    width: meta.width,
    height: meta.height,
    fps: meta.fps,
    thumbnail_url: meta.thumbnail_url,
    extractor: meta.extractor,
  };
}

export function SourceStep({
  source,
  range,
  locked,
  onSource,
  onRange,
  onClear,
  onNext,
}: {
  source: FormSource | null;
  range: [number, number];
  locked: boolean;
  onSource: (s: FormSource, range: [number, number]) => void;
  onRange: (r: [number, number]) => void;
  onClear: () => void;
  onNext: () => void;
}) {
  const { t, lang } = useT();
  const online = useOnline();
  const [mode, setMode] = useState<"file" | "url">("file");
  const [path, setPath] = useState("");
  const [url, setUrl] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<{ context: string; e: CommandError; retry?: () => void } | null>(null);
  const [dragging, setDragging] = useState(false);

  const probeFile = async (p: string) => {
    setBusy(true);
    setError(null);
    try {
      const meta = await api.probeVideo(p);
      onSource(fileSourceOf(meta), wholeRange(meta.duration_secs));
    } catch (e) {
      setError({ context: "getClips.source.probeFileContext", e: errorText(e), retry: () => probeFile(p) });
    } finally {
      setBusy(false);
    }
  };
  const probeLink = async (u: string) => {
    setError(null);
    if (!online) {
      setError({ context: "getClips.source.probeLinkContext", e: { message: t("shell.offlineRefused"), support: false } });
      return;
    }
    setBusy(true);
    try {
      const meta = await api.probeVideoUrl(u);
      onSource(urlSourceOf(u, meta), wholeRange(meta.duration_secs));
    } catch (e) {
      setError({ context: "getClips.source.probeLinkContext", e: errorText(e), retry: () => probeLink(u) });
    } finally {
      setBusy(false);
    }
  };
  const onDrop = (e: React.DragEvent) => {
    e.preventDefault();
    setDragging(false);
    const paths = droppedPaths(e.dataTransfer.getData("text/uri-list"));
    if (paths.length > 0) {
      setPath(paths[0]);
      setMode("file");
      probeFile(paths[0]);
    } else if (e.dataTransfer.files.length > 0) {
      setError({ context: "getClips.source.dropContext", e: { message: t("getClips.source.dropNoPath"), support: false } });
    }
  };

  const tooShort = source !== null && !rangeLongEnough(range);
  return (
    <div className="stack" data-testid="step-source">
      {!source && (
        <div
          className={`gc-drop${dragging ? " gc-drop-active" : ""}`}
          onDragOver={(e) => {
            e.preventDefault();
            setDragging(true);
          }}
          onDragLeave={() => setDragging(false)}
          onDrop={onDrop}
          data-testid="source-drop"
        >
          <p className="muted">{t("getClips.source.dropHint")}</p>
          <Tabs
            label={t("getClips.source.title")}
            tabs={[
              { key: "file", label: t("getClips.source.fromFile") },
              { key: "url", label: t("getClips.source.fromLink") },
            ]}
            active={mode}
            onChange={setMode}
          />
          {mode === "file" ? (
            <form
              className="row end"
              onSubmit={(e) => {
                e.preventDefault();
                if (path.trim()) probeFile(path.trim());
              }}
            >
              <PathField label={t("getClips.source.file")} value={path} onChange={setPath} mode="open" testId="source-path" />
              <button type="submit" className="btn btn-primary" disabled={busy || path.trim() === ""} data-testid="source-use-file">
                {t("getClips.source.useFile")}
              </button>
            </form>
          ) : (
            <form
              className="row end"
              onSubmit={(e) => {
                e.preventDefault();
                if (url.trim()) probeLink(url.trim());
              }}
            >
              <Field label={t("getClips.source.link")}>
                <input className="input" type="url" value={url} onChange={(e) => setUrl(e.target.value)} placeholder="https://" data-testid="source-url" />
              </Field>
              <button type="submit" className="btn btn-primary" disabled={busy || url.trim() === ""} data-testid="source-use-link">
                {t("getClips.source.useLink")}
              </button>
            </form>
          )}
          {busy && <Progress value={null} label={t("getClips.source.probing")} />}
        </div>
      )}
      {error && <NoticeCard notice={{ tone: "error", context: error.context, text: error.e.message, support: error.e.support, retry: error.retry }} />}
      {source && (
        <div className="card" data-testid="source-card">
          <div className="card-header">
            <div className="list-main">
              <span className="list-title" data-testid="source-name">
                {sourceName(source)}
              </span>
              <span className="muted small">{sourceFacts(source, t, lang)}</span>
            </div>
            <button type="button" className="btn btn-ghost btn-small" onClick={onClear} data-testid="source-clear">
              {locked ? t("getClips.source.newJob") : t("getClips.source.change")}
            </button>
          </div>
          <RangeFields range={range} duration={source.duration_secs} locked={locked} onRange={onRange} />
          {locked && <p className="muted small">{t("getClips.range.locked")}</p>}
          {tooShort &&
            (sourceTooShort(source) ? (
              // No range is long enough: say so, and offer what the video is good for.
              <div className="row wrap" role="alert" data-testid="range-error">
                <p className="gc-error">{t("getClips.validation.videoTooShort", { length: formatTime(source.duration_secs) })}</p>
                <Link className="btn btn-small" to="/transcripts" state={transcribeState(source)} data-testid="to-transcripts">
                  {t("getClips.range.toTranscripts")}
                </Link>
              </div>
            ) : (
              <p className="gc-error" role="alert" data-testid="range-error">
                {t("getClips.validation.rangeTooShort")}
              </p>
            ))}
        </div>
      )}
      <div className="row">
        <button type="button" className="btn btn-primary" disabled={!source || tooShort} onClick={onNext} data-testid="step-next">
          {t("getClips.next")}
        </button>
      </div>
    </div>
  );
}

/** What the Transcripts view starts a new transcription from: the same file or link. */
function transcribeState(s: FormSource): TranscribeFrom | null {
  return s.type === "file" ? { transcribe: { path: s.path } } : s.type === "url" ? { transcribe: { url: s.url } } : null;
}

function sourceFacts(s: FormSource, t: (k: string, p?: Record<string, unknown>) => string, lang: string): string {
  const parts: string[] = [];
  if (s.duration_secs > 0) parts.push(formatTime(s.duration_secs));
  if (s.type !== "video" && s.width > 0 && s.height > 0) parts.push(`${s.width}×${s.height}`);
  if (s.type === "file" && s.file_size_bytes > 0) parts.push(formatBytes(s.file_size_bytes, lang));
  if (s.type === "url") parts.push(t("getClips.source.kindLink"));
  if (s.type === "video") parts.push(t("getClips.source.kindRerun"));
  return parts.join(" · ");
}

function RangeFields({ range, duration, locked, onRange }: { range: [number, number]; duration: number; locked: boolean; onRange: (r: [number, number]) => void }) {
  const { t } = useT();
  const max = duration > 0 ? duration : null;
  return (
    <fieldset className="gc-fieldset gc-range" disabled={locked}>
      <legend className="field-label">{t("getClips.range.title")}</legend>
      <div className="row end wrap">
        <TimeField label={t("getClips.range.start")} value={range[0]} testId="range-start" onValue={(v) => onRange([Math.min(v, max ?? v), range[1]])} />
        <TimeField label={t("getClips.range.end")} value={range[1]} testId="range-end" onValue={(v) => onRange([range[0], max !== null ? Math.min(v, max) : v])} />
        <button type="button" className="btn btn-small" onClick={() => onRange(wholeRange(duration))}>
          {t("getClips.range.whole")}
        </button>
        <span className="muted small" data-testid="range-length">
          {t("getClips.range.length", { length: formatTime(Math.max(0, range[1] - range[0])) })}
        </span>
      </div>
    </fieldset>
  );
}

// A time typed as seconds or m:ss; the value is taken when the field is left
// or Enter is pressed, and shown again in the m:ss form.
function TimeField({ label, value, onValue, testId }: { label: string; value: number; onValue: (v: number) => void; testId: string }) {
  const [text, setText] = useState(formatTime(value));
  const [bad, setBad] = useState(false);
  useEffect(() => {
    setText(formatTime(value));
    setBad(false);
  }, [value]);
  const commit = () => {
    const v = parseTime(text);
    if (v === null) {
      setBad(true);
      return;
    }
    setBad(false);
    if (v !== value) onValue(v);
    else setText(formatTime(value));
  };
  return (
    <Field label={label}>
      <input
        className="input gc-time"
        value={text}
        inputMode="numeric"
        aria-invalid={bad || undefined}
        onChange={(e) => setText(e.target.value)}
        onBlur={commit}
        onKeyDown={(e) => e.key === "Enter" && commit()}
        data-testid={testId}
      />
    </Field>
  );
}
