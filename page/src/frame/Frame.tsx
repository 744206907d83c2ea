// The frame around every view: navigation, the running-job indicator, the
// update and offline banners, the theme switch, the guided tours and the
// notices the core sends while work runs.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { Link, NavLink, useLocation } from "react-router";
import * as api from "../api";
import { useEvent } from "../components/hooks";
import { Progress } from "../components/ui";
import { useT } from "../i18n";
import { setTheme, storedTheme, type ThemeChoice } from "../theme";
import { NAV } from "../views/registry";
import { CoreLinkBanner, useLink } from "./CoreLink";
import { CoreNotices } from "./CoreNotices";
import { OnlineCtx } from "./online";
import { runningStage, type PipelineProgress } from "./progress";
import { Tour } from "./Tours";
import { UpdateBanner } from "./UpdateBanner";

export function Frame({ children }: { children: ReactNode }) {
  const { t } = useT();
  const online = useOnlineState();
  const location = useLocation();
  const [unread, setUnread] = useState(0);
  useEffect(() => {
    api.supportUnreadCount().then((n) => setUnread(typeof n === "number" ? n : 0), () => {});
  }, [location.pathname === "/help"]); // asked at start and when Help is entered or left
  return (
    <OnlineCtx.Provider value={online}>
      <div className="frame">
        <a className="skip-link" href="#main">
          {t("shell.skipToContent")}
        </a>
        <aside className="sidebar">
          <Link to="/videos" className="brand">
            <img src="/logo.svg" alt="" width={28} height={28} />
            <span>Vorlane</span>
          </Link>
          <nav aria-label={t("shell.nav.label")}>
            <ul className="nav">
              {NAV.map((n) => (
                <li key={n.path}>
                  <NavLink to={n.path} className={({ isActive }) => `nav-link${isActive ? " active" : ""}`} data-testid={`nav-${n.path.slice(1)}`}>
                    {t(n.label)}
                    {n.path === "/help" && unread > 0 && (
                      <span className="badge badge-count" aria-label={t("help.unread")}>
                        {unread}
                      </span>
                    )}
                  </NavLink>
                </li>
              ))}
              <li>
                <Link to="/settings?section=performance&tune=1" className="nav-link nav-secondary" data-testid="nav-tune">
                  {t("shell.nav.tune")}
                </Link>
              </li>
            </ul>
          </nav>
          <div className="sidebar-foot">
            <RunningJob />
            <ThemeSwitch />
          </div>
        </aside>
        <div className="content">
          <CoreLinkBanner />
          {!online && (
            <div className="banner banner-warn" role="status" data-testid="offline-banner">
              {t("shell.offline")}
            </div>
          )}
          <UpdateBanner />
          <main id="main" tabIndex={-1}>
            {children}
          </main>
          <Tour path={location.pathname} />
          <CoreNotices />
        </div>
      </div>
    </OnlineCtx.Provider>
  );
}

function useOnlineState(): boolean {
  const [online, setOnline] = useState(true);
  useEffect(() => {
    const check = () =>
      api.checkOnline().then(
        (v) => setOnline(v !== false),
        () => setOnline(true), // a failed check counts as online
      );
    const off = () => setOnline(false);
    check();
    window.addEventListener("online", check);
    window.addEventListener("offline", off);
    return () => {
      window.removeEventListener("online", check);
      window.removeEventListener("offline", off);
    };
  }, []);
  return online;
}

function ThemeSwitch() {
  const { t } = useT();
  const [choice, setChoice] = useState<ThemeChoice>(storedTheme());
  return (
    <label className="field compact">
      <span className="field-label">{t("shell.theme.label")}</span>
      <select
        className="input"
        value={choice}
        data-testid="theme-switch"
        onChange={(e) => {
          const v = e.target.value as ThemeChoice;
          setChoice(v);
          setTheme(v);
        }}
      >
        <option value="system">{t("shell.theme.system")}</option>
        <option value="vorlane-light">{t("shell.theme.light")}</option>
        <option value="vorlane-dark">{t("shell.theme.dark")}</option>
      </select>
    </label>
  );
}

// The job that runs now: asked on mount, asked again when another job
// reports running, cleared when the shown job reports any other status, and
// refreshed every 4 s while one is shown.
function RunningJob() {
  const { t } = useT();
  const [job, setJob] = useState<api.Job | null>(null);
  const [progress, setProgress] = useState<PipelineProgress | null>(null);
  const shown = useRef<string | null>(null);
  shown.current = job?.id ?? null;
  const refresh = () =>
    api.getRunningJob().then(
      (j) => {
        setJob(j);
        if (!j) setProgress(null);
      },
      () => {},
    );
  useEffect(() => {
    refresh();
  }, []);
  useEffect(() => {
    if (!job) return;
    const id = setInterval(refresh, 4000);
    return () => clearInterval(id);
  }, [job?.id]); // eslint-disable-line react-hooks/exhaustive-deps
  useEvent<PipelineProgress>("pipeline://progress", (p) => {
    if (p.status === "running") {
      if (p.job_id !== shown.current) refresh();
      setProgress(p);
    } else if (p.job_id === shown.current) {
      setJob(null);
      setProgress(null);
    }
  });
  const link = useLink();
  useEffect(() => {
    if (link === "connected") refresh();
  }, [link]); // eslint-disable-line react-hooks/exhaustive-deps
  return (
    <div className="running-job" data-testid="running-job" aria-live="polite">
      {link !== "connected" ? (
        <span className="muted">{t("shell.runningJob.unknown")}</span>
      ) : job ? (
        <Link to={job.kind === "transcribe" ? `/transcripts/${job.video_id}` : `/videos/${job.video_id}`} className="running-job-link">
          <span className="running-job-title">
            {t("shell.runningJob.title")}
            <span data-testid="running-job-stage">
              {" · "}
              {runningStage(t, job, progress)}
            </span>
          </span>
          <Progress value={progress && progress.job_id === job.id ? progress.progress : job.progress} />
        </Link>
      ) : (
        <span className="muted">{t("shell.runningJob.none")}</span>
      )}
    </div>
  );
}
