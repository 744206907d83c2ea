import { useState } from "react";
import { Link, useNavigate, useParams } from "react-router";
import * as api from "../api";
import { ConfirmDialog, Dialog } from "../components/dialog";
import { PathField, SavePathField, fileNameOf, folderOf, rememberFolder, suggestFolder, suggestPath, useSaveTarget } from "../components/files";
import { useEvent, useLoad } from "../components/hooks";
import { LoadNotice, NoticeCard, useNotices } from "../components/notice";
import { ClipMedia } from "../components/media";
import { Page, Progress, SkeletonRows } from "../components/ui";
import { formatDate, formatDuration, formatScore } from "../components/format";
import { runningStage, type PipelineProgress } from "../frame/progress";
import { useT } from "../i18n";
import { runSettings } from "./runSettings";

type Ask =
  | { kind: "deleteVideo" }
  | { kind: "deleteJob"; job: api.Job }
  | { kind: "discard"; job: api.Job }
  | { kind: "downloadOne"; clip: api.Clip }
  | { kind: "downloadAll"; clips: api.Clip[] };

export function VideoDetail() {
  const { id = "" } = useParams();
  const { t, lang } = useT();
  const notices = useNotices();
  const navigate = useNavigate();
  const details = useLoad(() => api.getVideoDetails(id), [id]);
  const [ask, setAsk] = useState<Ask | null>(null);
  const [busy, setBusy] = useState(false);
  const [live, setLive] = useState<PipelineProgress | null>(null);

  useEvent<PipelineProgress>("pipeline://progress", (p) => {
    if (!details.data?.jobs.some((j) => j.job.id === p.job_id)) return;
    setLive(p);
    if (p.status !== "running") details.reload();
  });

  const act = async (context: string, f: () => Promise<unknown>, after?: () => void) => {
    setBusy(true);
    try {
      await f();
      setAsk(null);
      after ? after() : details.reload();
    } catch (e) {
      setAsk(null);
      notices.fail(context, e, () => act(context, f, after));
    } finally {
      setBusy(false);
    }
  };

  const video = details.data?.video;
  return (
    <Page
      title={video?.title ?? t("videos.details.title")}
      actions={
        video && (
          <>
            <Link className="btn" to={`/get-clips?rerun=${encodeURIComponent(id)}`}>
              {t("videos.details.rerun")}
            </Link>
            <button type="button" className="btn btn-ghost" onClick={() => setAsk({ kind: "deleteVideo" })}>
              {t("videos.details.deleteVideo")}
            </button>
          </>
        )
      }
    >
      <p>
        <Link to="/videos">← {t("videos.title")}</Link>
      </p>
      <LoadNotice context="videos.details.loadFailed.context" load={details} />
      {!details.data && !details.error && <SkeletonRows rows={3} />}
      {video && (
        <p className="muted" data-testid="video-meta">
          {formatDuration((video.duration_secs ?? 0) * 1000)}
          {video.width && video.height ? ` · ${video.width}×${video.height}` : ""} · {formatDate(video.created_at, lang)}
        </p>
      )}
      {details.data && details.data.jobs.length === 0 && <p className="muted">{t("videos.details.noRuns")}</p>}
      {details.data?.jobs.map(({ job, clips }) => (
        <article key={job.id} className="card" data-testid="run">
          <header className="card-header">
            <h2>
              {t("videos.details.run", { date: formatDate(job.created_at, lang) })}{" "}
              <span className={`badge badge-${job.status}`}>{t(`videos.status.${job.status}`)}</span>
            </h2>
            <div className="row">
              {job.status === "paused" && (
                <>
                  <button type="button" className="btn btn-primary btn-small" disabled={busy} onClick={() => act("videos.details.resumeContext", () => api.startPipeline(job.id))}>
                    {t("videos.details.resume")}
                  </button>
                  <button type="button" className="btn btn-small" onClick={() => setAsk({ kind: "discard", job })}>
                    {t("videos.details.discard")}
                  </button>
                </>
              )}
              {clips.some((c) => c.output_path) && (
                <button type="button" className="btn btn-small" onClick={() => setAsk({ kind: "downloadAll", clips: clips.filter((c) => c.output_path) })}>
                  {t("videos.details.downloadAll")}
                </button>
              )}
              {job.status !== "running" && (
                <button type="button" className="btn btn-ghost btn-small" onClick={() => setAsk({ kind: "deleteJob", job })}>
                  {t("videos.details.deleteRun")}
                </button>
              )}
            </div>
          </header>
          {job.status === "running" && (
            <Progress
              value={live?.job_id === job.id ? live.progress : job.progress}
              label={runningStage(t, job, live)}
            />
          )}
          {job.error_message && <NoticeCard notice={{ tone: "error", context: "videos.details.runFailedContext", text: job.error_message.message, support: job.error_message.support }} />}
          <RunSettings config={job.pipeline_config} />
          <StageTimings jobId={job.id} />
          {clips.length === 0 ? (
            <p className="muted">{t("videos.details.noClips")}</p>
          ) : (
            <ul className="clips">
              {clips.map((c) => (
                <li key={c.id} className="clip-card" data-testid="clip">
                  <ClipMedia clip={c} videoId={video?.id ?? job.video_id} ratio={layoutRatio(job.pipeline_config)} label={c.title} />
                  <div className="clip-body">
                    <h3 className="clip-title">{c.title}</h3>
                    <p className="clip-facts muted small">
                      <span data-testid="clip-length">{formatDuration(clipLength(c))}</span>
                      {" · "}
                      <span data-testid="clip-score">{t("videos.details.score", { score: formatScore(c.score, lang) })}</span>
                      {" · "}
                      <span className={`badge badge-${c.status === "detected" ? "queued" : "ok"}`}>{t(`videos.clipStatus.${c.status}`)}</span>
                    </p>
                    {c.hook && <p className="clip-hook">“{c.hook}”</p>}
                    <p className="clip-description" data-testid="clip-description">{c.description || t("videos.details.noDescription")}</p>
                    <div className="row wrap clip-actions">
                      <button type="button" className="btn btn-small" onClick={() => navigate(`/editor?clip=${encodeURIComponent(c.id)}`)}>
                        {t("videos.details.openEditor")}
                      </button>
                      {c.output_path && (
                        <button type="button" className="btn btn-ghost btn-small" onClick={() => setAsk({ kind: "downloadOne", clip: c })}>
                          {t("videos.details.download")}
                        </button>
                      )}
                    </div>
                  </div>
                </li>
              ))}
            </ul>
          )}
        </article>
      ))}
      {ask?.kind === "deleteVideo" && video && (
        <ConfirmDialog
          title={t("videos.delete.title")}
          message={t("videos.delete.message", { title: video.title })}
          confirmLabel={t("common.delete")}
          danger
          busy={busy}
          onCancel={() => setAsk(null)}
          onConfirm={() => act("videos.delete.context", () => api.deleteVideo(id), () => navigate("/videos"))}
        />
      )}
      {ask?.kind === "deleteJob" && (
        <ConfirmDialog
          title={t("videos.details.deleteRun")}
          message={t("videos.details.deleteRunMessage")}
          confirmLabel={t("common.delete")}
          danger
          busy={busy}
          onCancel={() => setAsk(null)}
          onConfirm={() => act("videos.details.deleteRunContext", () => api.deleteJob(ask.job.id))}
        />
      )}
      {ask?.kind === "discard" && (
        <ConfirmDialog
          title={t("videos.details.discard")}
          message={t("videos.details.discardMessage")}
          confirmLabel={t("videos.details.discard")}
          danger
          busy={busy}
          onCancel={() => setAsk(null)}
          onConfirm={() => act("videos.details.discardContext", () => api.discardJob(ask.job.id))}
        />
      )}
      {(ask?.kind === "downloadOne" || ask?.kind === "downloadAll") && (
        <DownloadDialog
          single={ask.kind === "downloadOne"}
          name={ask.kind === "downloadOne" ? fileNameOf(ask.clip.title, ".mp4") : null}
          sourceFolder={video?.source_type === "file" ? folderOf(video.source_path) : null}
          busy={busy}
          onCancel={() => setAsk(null)}
          onSave={(dest) =>
            act(
              "videos.details.downloadContext",
              async () => {
                if (ask.kind === "downloadOne") {
                  const written = await api.downloadClip(ask.clip.id, dest);
                  rememberFolder(written);
                  notices.info(t("videos.details.downloaded", { path: written }), "success");
                } else {
                  const r = await api.downloadClips(ask.clips.map((c) => c.id), dest);
                  rememberFolder(dest, true);
                  notices.info(t("videos.details.downloadedAll", { count: r.saved.length, skipped: r.skipped }), "success");
                }
              },
              () => {},
            )
          }
        />
      )}
    </Page>
  );
}

// Saving starts in the folder saved into last (else the video's own
// folder), with the clip's title as the file's name.
function DownloadDialog({
  single,
  name,
  sourceFolder,
  busy,
  onSave,
  onCancel,
}: {
  single: boolean;
  name: string | null;
  sourceFolder: string | null;
  busy: boolean;
  onSave: (p: string) => void;
  onCancel: () => void;
}) {
  const { t } = useT();
  const [path, setPath] = useState(() => (name ? suggestPath(name, sourceFolder) : suggestFolder(sourceFolder)));
  // One clip is saved to the file the typed path resolves to (a folder gets
  // the suggested name); several go into the folder typed.
  const resolved = useSaveTarget(single ? path : "", name ?? "", ".mp4");
  const dest = single ? resolved.target : path.trim() === "" ? null : path.trim();
  return (
    <Dialog
      title={t(single ? "videos.details.download" : "videos.details.downloadAll")}
      onClose={onCancel}
      actions={
        <>
          <button type="button" className="btn btn-ghost" onClick={onCancel}>
            {t("common.cancel")}
          </button>
          <button type="button" className="btn btn-primary" disabled={busy || dest === null} onClick={() => dest !== null && onSave(dest)} data-testid="download-save">
            {t("common.save")}
          </button>
        </>
      }
    >
      {single ? (
        <SavePathField label={t("videos.details.saveAs")} value={path} onChange={setPath} {...resolved} placeholder={`/…/${name}`} testId="download-path" />
      ) : (
        <PathField label={t("videos.details.toFolder")} value={path} onChange={setPath} mode="folder" testId="download-path" />
      )}
    </Dialog>
  );
}

// The built-in detection prompt, asked once for every run shown; a failed
// answer is asked again next time.
let builtInPrompt: Promise<string> | null = null;
function loadBuiltInPrompt(): Promise<string> {
  builtInPrompt ??= api.defaultPrompt("detect").catch((e) => {
    builtInPrompt = null;
    throw e;
  });
  return builtInPrompt;
}

function RunSettings({ config }: { config: Record<string, unknown> }) {
  const { t } = useT();
  const builtIn = useLoad(loadBuiltInPrompt, []);
  const lines = runSettings(config, t, builtIn.data);
  if (lines.length === 0) return null;
  return (
    <details className="run-settings" data-testid="run-settings">
      <summary>{t("videos.details.settings")}</summary>
      <dl className="kv">
        {lines.map((l) => (
          <div key={l.label}>
            <dt>{l.label}</dt>
            <dd className="pre">{l.value}</dd>
          </div>
        ))}
      </dl>
    </details>
  );
}

/** A clip's length: its kept segments added up. */
function clipLength(c: api.Clip): number {
  return c.segments.reduce((sum, r) => sum + Math.max(0, r.end_ms - r.start_ms), 0);
}

function layoutRatio(config: Record<string, unknown> | null | undefined): string | null {
  const layout = config?.layout;
  return typeof layout === "object" && layout !== null && typeof (layout as Record<string, unknown>).ratio === "string"
    ? ((layout as Record<string, unknown>).ratio as string)
    : null;
}

function StageTimings({ jobId }: { jobId: string }) {
  const { t } = useT();
  const [open, setOpen] = useState(false);
  return (
    <details className="run-settings" onToggle={(e) => setOpen((e.target as HTMLDetailsElement).open)}>
      <summary>{t("videos.details.timings")}</summary>
      {open && <TimingTable jobId={jobId} />}
    </details>
  );
}

function TimingTable({ jobId }: { jobId: string }) {
  const { t } = useT();
  const timings = useLoad(() => api.getStageTimings(jobId), [jobId]);
  if (timings.error)
    return <NoticeCard notice={{ tone: "error", context: "videos.details.timingsContext", text: timings.error.message, support: timings.error.support, retry: timings.reload }} />;
  if (!timings.data) return <Progress value={null} />;
  if (timings.data.length === 0) return <p className="muted">{t("videos.details.noTimings")}</p>;
  return (
    <table className="table">
      <tbody>
        {timings.data.map((s) => (
          <tr key={s.stage}>
            <td>{t(`stages.${s.stage}`)}</td>
            <td>{t(`videos.timingStatus.${s.status}`)}</td>
            <td className="num">{formatDuration(s.duration_ms)}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}
