// Saved configurations: "Save config" keeps this step's settings under a
// name (an existing name, in any letter case, is replaced after a warning);
// "Load config" applies one over this step, never over the source or range.
import { useState } from "react";
import * as api from "../api";
import { ConfirmDialog, Dialog } from "../components/dialog";
import { useLoad } from "../components/hooks";
import { NoticeCard, errorText, useNotices } from "../components/notice";
import { Field, Progress } from "../components/ui";
import { formatDate } from "../components/format";
import { useT } from "../i18n";
import type { CommandError } from "../transport";

export function existingPreset(presets: api.ConfigPreset[], name: string): api.ConfigPreset | null {
  const n = name.trim().toLowerCase();
  return presets.find((p) => p.name.trim().toLowerCase() === n) ?? null;
}

export function ConfigPresets({ current, onLoad }: { current: () => Record<string, unknown>; onLoad: (p: api.ConfigPreset) => void }) {
  const { t } = useT();
  const [open, setOpen] = useState<"save" | "load" | null>(null);
  return (
    <div className="row">
      <button type="button" className="btn btn-small" onClick={() => setOpen("load")} data-testid="config-load">
        {t("presets.config.load")}
      </button>
      <button type="button" className="btn btn-small" onClick={() => setOpen("save")} data-testid="config-save">
        {t("presets.config.save")}
      </button>
      {open === "save" && <SaveDialog current={current} onClose={() => setOpen(null)} />}
      {open === "load" && (
        <LoadDialog
          onClose={() => setOpen(null)}
          onLoad={(p) => {
            setOpen(null);
            onLoad(p);
          }}
        />
      )}
    </div>
  );
}

function SaveDialog({ current, onClose }: { current: () => Record<string, unknown>; onClose: () => void }) {
  const { t } = useT();
  const notices = useNotices();
  const presets = useLoad(() => api.listConfigPresets(), []);
  const [name, setName] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<CommandError | null>(null);
  const clash = presets.data ? existingPreset(presets.data, name) : null;
  const save = async () => {
    setBusy(true);
    setError(null);
    try {
      await api.saveConfigPreset(name.trim(), current());
      notices.info(t("presets.saved"), "success");
      onClose();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <Dialog
      title={t("presets.config.save")}
      onClose={onClose}
      actions={
        <>
          <button type="button" className="btn btn-ghost" onClick={onClose}>
            {t("common.cancel")}
          </button>
          <button
            type="button"
            className={`btn ${clash ? "btn-danger" : "btn-primary"}`}
            disabled={busy || name.trim() === "" || !presets.data}
            onClick={save}
            data-testid="config-save-confirm"
          >
            {clash ? t("presets.config.replace") : t("common.save")}
          </button>
        </>
      }
    >
      <form
        onSubmit={(e) => {
          e.preventDefault();
          if (name.trim() && presets.data && !clash) save();
        }}
      >
        <Field label={t("presets.config.name")}>
          <input className="input" value={name} onChange={(e) => setName(e.target.value)} autoFocus data-testid="config-name" />
        </Field>
      </form>
      {clash && (
        <p className="gc-warn" role="alert" data-testid="config-replace-warning">
          {t("presets.replaceWarning", { name: clash.name })}
        </p>
      )}
      {presets.error && <NoticeCard notice={{ tone: "error", context: "presets.config.loadContext", text: presets.error.message, support: presets.error.support, retry: presets.reload }} />}
      {error && <NoticeCard notice={{ tone: "error", context: "presets.config.saveContext", text: error.message, support: error.support }} />}
    </Dialog>
  );
}

function LoadDialog({ onClose, onLoad }: { onClose: () => void; onLoad: (p: api.ConfigPreset) => void }) {
  const { t, lang } = useT();
  const notices = useNotices();
  const presets = useLoad(() => api.listConfigPresets(), []);
  const [confirm, setConfirm] = useState<api.ConfigPreset | null>(null);
  const remove = async (p: api.ConfigPreset) => {
    try {
      await api.deleteConfigPreset(p.id);
      setConfirm(null);
      presets.reload();
    } catch (e) {
      setConfirm(null);
      notices.fail("presets.config.deleteContext", e, () => remove(p));
    }
  };
  return (
    <Dialog
      title={t("presets.config.load")}
      onClose={onClose}
      actions={
        <button type="button" className="btn btn-ghost" onClick={onClose}>
          {t("common.cancel")}
        </button>
      }
    >
      {presets.error && <NoticeCard notice={{ tone: "error", context: "presets.config.loadContext", text: presets.error.message, support: presets.error.support, retry: presets.reload }} />}
      {!presets.data && !presets.error && <Progress value={null} />}
      {presets.data && presets.data.length === 0 && <p className="muted">{t("presets.config.none")}</p>}
      {presets.data && presets.data.length > 0 && (
        <ul className="list" data-testid="config-list">
          {presets.data.map((p) => (
            <li key={p.id} className="list-row">
              <div className="list-main">
                <span className="list-title">{p.name}</span>
                <span className="muted small">{formatDate(p.updated_at.replace(" ", "T") + "Z", lang)}</span>
              </div>
              <button type="button" className="btn btn-primary btn-small" onClick={() => onLoad(p)}>
                {t("presets.config.apply")}
              </button>
              <button type="button" className="btn btn-ghost btn-small" aria-label={t("presets.config.delete", { name: p.name })} onClick={() => setConfirm(p)}>
                ×
              </button>
            </li>
          ))}
        </ul>
      )}
      {confirm && (
        <ConfirmDialog
          title={t("presets.config.deleteTitle")}
          message={t("presets.config.deleteMessage", { name: confirm.name })}
          confirmLabel={t("common.delete")}
          danger
          onCancel={() => setConfirm(null)}
          onConfirm={() => remove(confirm)}
        />
      )}
    </Dialog>
  );
}
