// The banner that offers an available update: checked at start and every
// six hours, with the release notes on request and the install's progress.
import { useEffect, useRef, useState } from "react";
import * as api from "../api";
import { Dialog } from "../components/dialog";
import { useEvent } from "../components/hooks";
import { useNotices } from "../components/notice";
import { Progress } from "../components/ui";
import { useT } from "../i18n";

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
