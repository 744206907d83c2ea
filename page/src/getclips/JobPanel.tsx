// A clip job while it runs and once it ended: the stage checklist and the
// progress from the job's events, cancelling, and the way to its video.
import { useEffect, useRef, useState } from "react";
import { Link } from "react-router";
import * as api from "../api";
import { useEvent } from "../components/hooks";
import { NoticeCard, errorText, useNotices } from "../components/notice";
import { Progress } from "../components/ui";
import type { PipelineProgress } from "../frame/progress";
import { useT } from "../i18n";
import type { CommandError } from "../transport";
import { applyEvent, stageStates, viewOfJob, type JobView } from "./jobStages";

export interface WatchedJob {
  id: string;
  videoId: string;
}

// "get_job" answers the whole job row; the shared wrapper types only what
// the editor reads of it.
const jobRow = (id: string) => api.getJob(id) as Promise<unknown> as Promise<api.Job | null>;

const MARK: Record<string, string> = { done: "✓", current: "•", pending: "○", failed: "✕" };

export function JobPanel({ job, onNew }: { job: WatchedJob; onNew: () => void }) {
  const { t } = useT();
  const notices = useNotices();
  const [stages, setStages] = useState<api.PipelineStage[] | null>(null);
  const [view, setView] = useState<JobView>({ status: "running", stageIndex: null, progress: null });
  const [error, setError] = useState<CommandError | null>(null);
  const [loadError, setLoadError] = useState<CommandError | null>(null);
  const [cancelling, setCancelling] = useState(false);
  const seenEvent = useRef(false);

  const load = () => {
    setLoadError(null);
    Promise.all([api.getPipelineStages(job.id), jobRow(job.id)]).then(
      ([list, row]) => {
        setStages(list);
        if (!row) return;
        // An event that came first is newer than the row.
        if (!seenEvent.current) setView(viewOfJob(row, list.map((s) => s.id)));
        if (row.status === "failed" && row.error_message) setError(row.error_message);
      },
      (e) => setLoadError(errorText(e)),
    );
  };
  useEffect(load, [job.id]); // eslint-disable-line react-hooks/exhaustive-deps

  useEvent<PipelineProgress>("pipeline://progress", (p) => {
    if (p.job_id !== job.id) return;
    seenEvent.current = true;
    setView((v) => applyEvent(v, p));
    if (p.status === "failed") setError(p.error ?? { message: t("getClips.job.failed"), support: true });
  });

  // Another tab, or this one's video page, may delete the video or the run:
  // an ended run is looked at again when the page comes back into view and
  // now and then, and one the core no longer has is shown as gone, never
  // as ready.
  const [gone, setGone] = useState<CommandError | null>(null);
  const ended = !(view.status === "running" || view.status === "queued");
  useEffect(() => {
    if (!ended) return;
    const check = () =>
      jobRow(job.id).then(
        () => setGone(null),
        (e) => {
          const c = errorText(e);
          // Only the core's plain answer (the run is not there) means gone.
          if (!c.link && !c.support) setGone(c);
        },
      );
    const visible = () => document.visibilityState === "visible" && check();
    window.addEventListener("focus", check);
    document.addEventListener("visibilitychange", visible);
    const id = setInterval(check, 5000);
    return () => {
      window.removeEventListener("focus", check);
      document.removeEventListener("visibilitychange", visible);
      clearInterval(id);
    };
  }, [ended, job.id]);

  // A cancelled run sends no closing event: the job row tells when it stopped.
  useEffect(() => {
    if (!cancelling) return;
    const id = setInterval(() => {
      jobRow(job.id).then(
        (row) => {
          if (row && row.status !== "running") {
            setCancelling(false);
            setView((v) => ({ ...v, status: row.status }));
          }
        },
        () => {},
      );
    }, 500);
    return () => clearInterval(id);
  }, [cancelling, job.id]);

  const cancel = async () => {
    setCancelling(true);
    try {
      await api.cancelPipeline(job.id);
    } catch (e) {
      setCancelling(false);
      notices.fail("getClips.job.cancelContext", e, cancel);
    }
  };

  const running = view.status === "running" || view.status === "queued";
  const states = stages ? stageStates(stages.length, view) : [];
  const current = stages && view.stageIndex !== null ? stages[Math.min(view.stageIndex, stages.length - 1)] : null;
  const stageLabel = (s: api.PipelineStage) => {
    const key = `stages.${s.id}`;
    const text = t(key);
    return text === key ? s.label : text;
  };
  if (gone)
    return (
      <section className="card" data-testid="job-panel" data-status="gone" aria-live="polite">
        <header className="card-header">
          <h2>{t("getClips.job.status.gone")}</h2>
        </header>
        <NoticeCard notice={{ tone: "info", text: gone.message }} />
        <div className="row wrap">
          <button type="button" className="btn btn-primary" onClick={onNew} data-testid="job-new">
            {t("getClips.job.new")}
          </button>
        </div>
      </section>
    );
  return (
    <section className="card" data-testid="job-panel" data-status={view.status} aria-live="polite">
      <header className="card-header">
        <h2>{t(`getClips.job.status.${statusKey(view.status)}`)}</h2>
        {running && (
          <button type="button" className="btn" onClick={cancel} disabled={cancelling} data-testid="job-cancel">
            {cancelling ? t("getClips.job.cancelling") : t("getClips.job.cancel")}
          </button>
        )}
      </header>
      {loadError && <NoticeCard notice={{ tone: "error", context: "getClips.job.loadContext", text: loadError.message, support: loadError.support, retry: load }} />}
      {running && (
        <Progress
          value={view.progress}
          label={current && view.stageIndex !== null ? stageLabel(current) : t("stages.gettingStarted")}
        />
      )}
      {stages && (
        <ol className="gc-stages" data-testid="job-stages">
          {stages.map((s, i) => (
            <li key={s.id} className={`gc-stage gc-stage-${states[i]}`} data-state={states[i]} data-stage={s.id}>
              <span className="gc-stage-mark" aria-hidden="true">
                {MARK[states[i]]}
              </span>
              <span>{stageLabel(s)}</span>
              <span className="visually-hidden">{t(`getClips.job.stageState.${states[i]}`)}</span>
            </li>
          ))}
        </ol>
      )}
      {view.status === "failed" && error && (
        <NoticeCard notice={{ tone: "error", context: "getClips.job.failedContext", text: error.message, support: error.support }} />
      )}
      {!running && (
        <div className="row wrap">
          {view.status === "completed" && (
            <Link className="btn btn-primary" to={`/videos/${job.videoId}`} data-testid="job-open-video">
              {t("getClips.job.openVideo")}
            </Link>
          )}
          {view.status !== "completed" && (
            <Link className="btn" to={`/videos/${job.videoId}`}>
              {t("getClips.job.toVideo")}
            </Link>
          )}
          <button type="button" className="btn btn-ghost" onClick={onNew} data-testid="job-new">
            {t("getClips.job.new")}
          </button>
        </div>
      )}
    </section>
  );
}

function statusKey(status: string): string {
  return ["running", "completed", "failed", "cancelled", "paused"].includes(status) ? status : "running";
}
