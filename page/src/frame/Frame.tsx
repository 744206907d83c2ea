// The frame around every view: navigation, the running-job indicator, the
// update and offline banners, the theme switch and the guided tours.
import { useContext, useEffect, useRef, useState, type ReactNode } from "react";
import { Link, NavLink, useLocation, useNavigate } from "react-router";
import * as api from "../api";
import { Dialog } from "../components/dialog";
import { useEvent } from "../components/hooks";
import { useNotices } from "../components/notice";
import { Progress } from "../components/ui";
import { useT } from "../i18n";
import { linkState, watchLink, type LinkState } from "../transport";
import { setTheme, storedTheme, type ThemeChoice } from "../theme";
import { NAV } from "../views/registry";
import { OnlineCtx } from "./Setup";
import { Tour } from "./Tours";

export interface PipelineProgress {
  job_id: string;
  stage: string;
  stage_label: string;
  stage_index: number;
  total_stages: number;
  progress: number | null;
  status: string;
  error: api.Shown | null;
}

export const useOnline = () => useContext(OnlineCtx);

export function Frame({ children }: { children: ReactNode }) {
  const { t } = useT();
  const online = useOnlineState();
  const link = useLink();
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
          {link === "lost" && (
            <div className="banner banner-warn" role="alert" data-testid="core-lost">
              {t("shell.coreLost")}
            </div>
          )}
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
        </div>
      </div>
    </OnlineCtx.Provider>
  );
}

/** Whether the core answers; lost while it has stopped (serve mode). */
function useLink(): LinkState {
  const [state, setState] = useState<LinkState>(linkState());
  useEffect(() => watchLink(setState), []);
  return state;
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
      {link === "lost" ? (
        <span className="muted">{t("shell.runningJob.unknown")}</span>
      ) : job ? (
        <Link to={job.kind === "transcribe" ? `/transcripts/${job.video_id}` : `/videos/${job.video_id}`} className="running-job-link">
          <span className="running-job-title">
            {t("shell.runningJob.title")}
            {progress && progress.job_id === job.id && (
              <span data-testid="running-job-stage">
                {" · "}
                {t(`stages.${progress.stage}`)}
              </span>
            )}
          </span>
          <Progress value={progress && progress.job_id === job.id ? progress.progress : job.progress} />
        </Link>
      ) : (
        <span className="muted">{t("shell.runningJob.none")}</span>
      )}
    </div>
  );
}

type UpdateState = "idle" | "checking" | "available" | "current" | "failed" | "installing";
interface UpdateProgress {
  status: string;
  downloaded_bytes: number;
  total_bytes: number | null;
  error: api.Shown | null;
}

export function UpdateBanner() {
  const { t } = useT();
  const notices = useNotices();
  const [state, setState] = useState<UpdateState>("idle");
  const [info, setInfo] = useState<api.UpdateInfo | null>(null);
  const [progress, setProgress] = useState<UpdateProgress | null>(null);
  const [hidden, setHidden] = useState(false);
  const [notes, setNotes] = useState(false);
  const busy = useRef(false);
  const installing = useRef(false);
  const check = async () => {
    if (busy.current || installing.current) return; // checks never overlap nor run during an install
    busy.current = true;
    setState("checking");
    try {
      const u = await api.checkForUpdate();
      setInfo(u);
      setState(u ? "available" : "current");
    } catch {
      setState("failed");
    } finally {
      busy.current = false;
    }
  };
  useEffect(() => {
    check();
    const id = setInterval(check, 6 * 3600 * 1000);
    return () => clearInterval(id);
  }, []); // eslint-disable-line react-hooks/exhaustive-deps
  useEvent<UpdateProgress>("update://progress", (p) => {
    setProgress(p);
    if (p.status === "failed") {
      installing.current = false;
      setState("available");
      notices.fail("updates.installContext", p.error ?? { message: t("updates.failed"), support: true });
    }
  });
  const install = async () => {
    installing.current = true;
    setState("installing");
    api.noteUpdate(`install ${info?.version ?? ""}`).catch(() => {});
    try {
      await api.installUpdate();
    } catch (e) {
      installing.current = false;
      setState("available");
      notices.fail("updates.installContext", e, install);
    }
  };
  if (hidden || !info || (state !== "available" && state !== "installing")) return null;
  return (
    <div className="banner banner-info" role="status" data-testid="update-banner">
      <span className="banner-text">
        {t("updates.available", { version: info.version })}
        {info.notes.trim() !== "" && (
          <>
            {" "}
            <button type="button" className="link-button banner-link" onClick={() => setNotes(true)} data-testid="update-notes-open">
              {t("updates.notes")}
            </button>
          </>
        )}
      </span>
      {notes && (
        <Dialog title={t("updates.notesTitle", { version: info.version })} onClose={() => setNotes(false)} wide
          actions={<button type="button" className="btn" onClick={() => setNotes(false)}>{t("updates.close")}</button>}>
          <p className="pre" data-testid="update-notes">{info.notes}</p>
        </Dialog>
      )}
      {state === "installing" ? (
        <Progress value={progress && progress.total_bytes ? progress.downloaded_bytes / progress.total_bytes : null} />
      ) : (
        <span className="row">
          <button type="button" className="btn btn-small btn-primary" onClick={install}>
            {t("updates.install")}
          </button>
          <button
            type="button"
            className="btn btn-small btn-ghost"
            onClick={() => {
              setHidden(true);
              api.noteUpdate(`dismissed ${info.version}`).catch(() => {});
            }}
          >
            {t("updates.later")}
          </button>
        </span>
      )}
    </div>
  );
}

export function useGo() {
  return useNavigate();
}
