import { useEffect, useState } from "react";
import { Link, useLocation, useNavigate } from "react-router";
import * as api from "../api";
import { ConfirmDialog, Dialog } from "../components/dialog";
import { FileOrLink } from "../components/files";
import { useEvent, useLoad } from "../components/hooks";
import { NoticeCard, errorText, useNotices } from "../components/notice";
import { Empty, Page, Pager, Progress, SkeletonRows, useDebounced } from "../components/ui";
import { formatDate, formatDuration } from "../components/format";
import { useOnline } from "../frame/online";
import type { PipelineProgress } from "../frame/progress";
import { useT } from "../i18n";
import type { CommandError } from "../transport";

const PAGE = 20;

// The source record the core expects, built from a probe's answer.
export function fileSource(meta: Record<string, unknown>): api.MediaSource {
  return {
    type: "file",
    path: meta.path,
    file_name: meta.file_name,
    duration_secs: meta.duration_secs,
    has_video: meta.has_video,
    width: meta.width ?? null,
    height: meta.height ?? null,
    fps: meta.fps ?? null,
    file_size_bytes: meta.file_size_bytes,
  };
}
export function urlSource(url: string, meta: Record<string, unknown>): api.MediaSource {
  return {
    type: "url",
    url,
    title: meta.title ?? url,
    duration_secs: meta.duration_secs ?? 0,
    thumbnail_url: meta.thumbnail_url ?? "",
    extractor: meta.extractor ?? "",
  };
}

/** Opening the view with this state starts a new transcription of that file or link (Get Clips sends a video too short for clips here). */
export interface TranscribeFrom {
  transcribe: { path: string } | { url: string };
}

function transcribeFrom(state: unknown): TranscribeFrom["transcribe"] | null {
  const from = (state as Partial<TranscribeFrom> | null)?.transcribe;
  if (from && "path" in from && typeof from.path === "string") return { path: from.path };
  if (from && "url" in from && typeof from.url === "string") return { url: from.url };
  return null;
}

export function Transcripts() {
  const { t, lang } = useT();
  const notices = useNotices();
  const location = useLocation();
  const navigate = useNavigate();
  const [query, setQuery] = useState("");
  const q = useDebounced(query, 250);
  const [offset, setOffset] = useState(0);
  const [from] = useState(() => transcribeFrom(location.state));
  const [adding, setAdding] = useState(from !== null);
  // Taken once: going back to this entry later opens no dialog.
  useEffect(() => {
    if (from) navigate(".", { replace: true, state: null });
  }, [from, navigate]);
  const [confirm, setConfirm] = useState<api.TranscriptSummary | null>(null);
  const [progress, setProgress] = useState<Record<string, PipelineProgress>>({});
  const list = useLoad(async () => {
    const [rows, total, active] = await Promise.all([
      api.listTranscripts(offset, PAGE, q),
      api.countTranscripts(q),
      api.getActiveJob("transcribe").catch(() => null),
    ]);
    return { rows, total, active };
  }, [offset, q]);

  useEvent<PipelineProgress>("pipeline://progress", (p) => {
    if (!list.data?.rows.some((r) => r.job_id === p.job_id)) {
      if (p.status === "running") return;
    }
    setProgress((m) => ({ ...m, [p.job_id]: p }));
    if (p.status !== "running") list.reload();
  });

  const remove = async (s: api.TranscriptSummary) => {
    try {
      await api.deleteTranscription(s.video.id);
      setConfirm(null);
      list.reload();
    } catch (e) {
      setConfirm(null);
      notices.fail("transcripts.delete.context", e, () => remove(s));
    }
  };
  const resume = async (jobId: string) => {
    try {
      await api.startPipeline(jobId);
      list.reload();
    } catch (e) {
      notices.fail("transcripts.resume.context", e, () => resume(jobId));
    }
  };

  const paused = list.data?.active && list.data.active.status === "paused" ? list.data.active : null;
  return (
    <Page
      title={t("transcripts.title")}
      actions={
        <button type="button" className="btn btn-primary" onClick={() => setAdding(true)} data-testid="new-transcription">
          {t("transcripts.new.button")}
        </button>
      }
    >
      <input
        className="input search"
        type="search"
        value={query}
        onChange={(e) => {
          setQuery(e.target.value);
          setOffset(0);
        }}
        placeholder={t("transcripts.search")}
        aria-label={t("transcripts.search")}
        data-testid="transcripts-search"
      />
      {paused && (
        <div className="banner banner-info" role="status">
          <span>{t("transcripts.resume.offer")}</span>
          <button type="button" className="btn btn-small btn-primary" onClick={() => resume(paused.id)}>
            {t("transcripts.resume.button")}
          </button>
        </div>
      )}
      {list.error && (
        <NoticeCard notice={{ tone: "error", context: "transcripts.list.loadFailed.context", text: list.error.message, support: list.error.support, retry: list.reload }} />
      )}
      {!list.data && !list.error && <SkeletonRows />}
      {list.data && list.data.rows.length === 0 && (
        <Empty title={q.trim() ? t("transcripts.empty.noMatch") : t("transcripts.empty.title")} hint={q.trim() ? undefined : t("transcripts.empty.hint")} />
      )}
      {list.data && list.data.rows.length > 0 && (
        <ul className="list" data-testid="transcripts-list">
          {list.data.rows.map((s) => {
            const p = s.job_id ? progress[s.job_id] : undefined;
            const running = s.status === "running" || p?.status === "running";
            return (
              <li key={s.video.id} className="list-row">
                <Link to={`/transcripts/${s.video.id}`} className="list-main">
                  <span className="list-title">{s.video.title}</span>
                  <span className="muted small">
                    {s.transcript
                      ? `${formatDuration(s.transcript.duration_ms)} · ${t("transcripts.list.words", { count: s.transcript.word_count })} · `
                      : ""}
                    {formatDate(s.video.created_at, lang)}
                  </span>
                  {s.transcript?.preview && <span className="preview">{s.transcript.preview}</span>}
                </Link>
                {running && <Progress value={p?.progress ?? null} label={p ? t(`stages.${p.stage}`) : t("stages.gettingStarted")} />}
                {s.status && !running && s.status !== "completed" && <span className={`badge badge-${s.status}`}>{t(`videos.status.${s.status}`)}</span>}
                <button type="button" className="btn btn-ghost btn-small" onClick={() => setConfirm(s)}>
                  {t("common.delete")}
                </button>
              </li>
            );
          })}
        </ul>
      )}
      {list.data && <Pager offset={offset} limit={PAGE} total={list.data.total} onPage={setOffset} />}
      {adding && (
        <NewTranscription
          from={from}
          onClose={() => setAdding(false)}
          onStarted={() => {
            setAdding(false);
            list.reload();
          }}
        />
      )}
      {confirm && (
        <ConfirmDialog
          title={t("transcripts.delete.title")}
          message={t("transcripts.delete.message", { title: confirm.video.title })}
          confirmLabel={t("common.delete")}
          danger
          onCancel={() => setConfirm(null)}
          onConfirm={() => remove(confirm)}
        />
      )}
    </Page>
  );
}

function NewTranscription({ from, onClose, onStarted }: { from: TranscribeFrom["transcribe"] | null; onClose: () => void; onStarted: () => void }) {
  const { t } = useT();
  const online = useOnline();
  const [mode, setMode] = useState<"file" | "url">(from && "url" in from ? "url" : "file");
  const [path, setPath] = useState(from && "path" in from ? from.path : "");
  const [url, setUrl] = useState(from && "url" in from ? from.url : "");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<{ context: string; e: CommandError } | null>(null);
  const start = async () => {
    setBusy(true);
    setError(null);
    let context = mode === "file" ? "transcripts.new.probeFileContext" : "transcripts.new.probeLinkContext";
    try {
      if (mode === "url" && !online) throw { message: t("shell.offlineRefused"), support: false };
      const source =
        mode === "file" ? fileSource(await api.probeMedia(path.trim())) : urlSource(url.trim(), await api.probeUrl(url.trim()));
      context = "transcripts.new.createContext";
      const job = await api.createTranscription(source);
      context = "transcripts.new.startContext";
      await api.startPipeline(job.id);
      onStarted();
    } catch (e) {
      setError({ context, e: errorText(e) });
    } finally {
      setBusy(false);
    }
  };
  return (
    <Dialog
      title={t("transcripts.new.title")}
      onClose={onClose}
      actions={
        <>
          <button type="button" className="btn btn-ghost" onClick={onClose}>
            {t("common.cancel")}
          </button>
          <button
            type="button"
            className="btn btn-primary"
            disabled={busy || (mode === "file" ? path.trim() === "" : url.trim() === "")}
            onClick={start}
            data-testid="start-transcription"
          >
            {t("transcripts.new.start")}
          </button>
        </>
      }
    >
      <FileOrLink
        labels={{
          source: t("transcripts.new.source"),
          fromFile: t("transcripts.new.fromFile"),
          fromLink: t("transcripts.new.fromLink"),
          file: t("transcripts.new.file"),
          link: t("transcripts.new.link"),
        }}
        mode={mode} onMode={setMode} path={path} onPath={setPath} url={url} onUrl={setUrl} pathTestId="transcription-path" />
      {busy && <Progress value={null} />}
      {error && (
        <NoticeCard notice={{ tone: "error", context: error.context, text: error.e.message, support: error.e.support, retry: start }} />
      )}
    </Dialog>
  );
}
