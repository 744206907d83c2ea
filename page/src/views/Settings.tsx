import { useEffect, useState } from "react";
import { useSearchParams } from "react-router";
import * as api from "../api";
import { useEvent, useLoad } from "../components/hooks";
import { NoticeCard, useNotices } from "../components/notice";
import { Field, Page, Progress, Tabs } from "../components/ui";
import { formatBytes, formatDate } from "../components/format";
import { MissingAssets, ModelPicker, assetsAction, assetsContext, calibrationPhase, type AssetsProgress, type CalibrateProgress } from "../frame/Setup";
import { changeLanguage, useT } from "../i18n";
import { LOCALES, type Locale } from "../i18n/locale";
import { setTheme, storedTheme, type ThemeChoice } from "../theme";

const SECTIONS = ["general", "ai", "performance", "storage", "about"] as const;
type Section = (typeof SECTIONS)[number];

const LANGUAGE_NAMES: Record<Locale, string> = {
  en: "English",
  de: "Deutsch",
  fr: "Français",
  it: "Italiano",
  es: "Español",
  pl: "Polski",
  nl: "Nederlands",
  ro: "Română",
};

export function Settings() {
  const { t } = useT();
  const [params, setParams] = useSearchParams();
  const section = (SECTIONS as readonly string[]).includes(params.get("section") ?? "") ? (params.get("section") as Section) : "general";
  return (
    <Page title={t("settings.title")}>
      <Tabs
        label={t("settings.title")}
        tabs={SECTIONS.map((s) => ({ key: s, label: t(`settings.sections.${s}`) }))}
        active={section}
        onChange={(s) => setParams({ section: s })}
      />
      <div className="tab-panel">
        {section === "general" && <General />}
        {section === "ai" && <AiKeys />}
        {section === "performance" && <Performance autoStart={params.get("tune") === "1"} />}
        {section === "storage" && <Storage />}
        {section === "about" && <About />}
      </div>
    </Page>
  );
}

function General() {
  const { t, lang } = useT();
  const [theme, setThemeChoice] = useState<ThemeChoice>(storedTheme());
  const [pending, setPending] = useState<Locale | null>(null);
  const pick = async (l: Locale) => {
    setPending(l);
    if (await changeLanguage(l)) api.setUiLocale(l).catch(() => {}); // a failed set_ui_locale is ignored
    setPending((p) => (p === l ? null : p));
  };
  return (
    <div className="stack narrow">
      <Field label={t("settings.general.language")}>
        <select className="input" value={pending ?? lang} onChange={(e) => pick(e.target.value as Locale)} data-testid="language-select">
          {LOCALES.map((l) => (
            <option key={l} value={l}>
              {LANGUAGE_NAMES[l]}
            </option>
          ))}
        </select>
      </Field>
      <Field label={t("shell.theme.label")}>
        <select
          className="input"
          value={theme}
          onChange={(e) => {
            const v = e.target.value as ThemeChoice;
            setThemeChoice(v);
            setTheme(v);
          }}
        >
          <option value="system">{t("shell.theme.system")}</option>
          <option value="vorlane-light">{t("shell.theme.light")}</option>
          <option value="vorlane-dark">{t("shell.theme.dark")}</option>
        </select>
      </Field>
    </div>
  );
}

function AiKeys() {
  const { t } = useT();
  const notices = useNotices();
  const status = useLoad(() => api.openaiKeyStatus(), []);
  const [saved, setSaved] = useState(0);
  const clear = async () => {
    try {
      status.setData(await api.clearOpenaiApiKey());
    } catch (e) {
      notices.fail("settings.ai.clearContext", e, clear);
    }
  };
  return (
    <div className="stack narrow">
      <p className="muted">{t("settings.ai.intro")}</p>
      <ModelPicker key={saved} compact onChosen={() => (setSaved(saved + 1), status.reload(), notices.info(t("settings.ai.saved"), "success"))} />
      {status.data?.present && (
        <p className="row">
          <span>{t("settings.ai.keyStored", { hint: status.data.hint ?? "" })}</span>
          <button type="button" className="btn btn-ghost btn-small" onClick={clear}>
            {t("settings.ai.clearKey")}
          </button>
        </p>
      )}
    </div>
  );
}

function Performance({ autoStart }: { autoStart: boolean }) {
  const { t, lang } = useT();
  const status = useLoad(() => api.calibrationStatus(), []);
  const [progress, setProgress] = useState<CalibrateProgress | null>(null);
  const [running, setRunning] = useState(false);
  const notices = useNotices();
  useEvent<CalibrateProgress>("calibrate://progress", (p) => {
    setProgress(p);
    setRunning(p.status === "running");
    if (p.status === "failed" && p.error) notices.fail("calibration.context", p.error);
    if (p.status !== "running") status.reload();
  });
  const run = async () => {
    setRunning(true);
    try {
      await api.runCalibration(true);
    } catch (e) {
      setRunning(false);
      notices.fail("calibration.context", e, run);
    }
  };
  useEffect(() => {
    if (autoStart) run();
  }, [autoStart]); // eslint-disable-line react-hooks/exhaustive-deps
  return (
    <div className="stack narrow">
      <p className="muted">{t("calibration.intro")}</p>
      {status.error && <NoticeCard notice={{ tone: "error", context: "calibration.statusContext", text: status.error.message, support: status.error.support, retry: status.reload }} />}
      {status.data && (
        <p>{status.data.measured_at ? t("calibration.measuredAt", { date: formatDate(status.data.measured_at, lang) }) : t("calibration.never")}</p>
      )}
      {running && <Progress value={progress?.fraction ?? null} label={calibrationPhase(progress?.phase, t)} />}
      <div>
        <button type="button" className="btn btn-primary" onClick={run} disabled={running}>
          {t("shell.nav.tune")}
        </button>
      </div>
    </div>
  );
}

const USAGE_KEYS = ["proxies_bytes", "artifacts_bytes", "clips_bytes", "assets_bytes", "library_bytes", "database_bytes", "other_bytes"];

function Storage() {
  const { t, lang } = useT();
  const notices = useNotices();
  const usage = useLoad(() => api.storageUsage(), []);
  const assets = useLoad(() => api.assetsStatus(), []);
  const [dl, setDl] = useState<AssetsProgress | null>(null);
  useEvent<AssetsProgress>("assets://progress", (p) => {
    setDl(p);
    if (p.status === "failed" && p.error) notices.fail(assetsContext(assets.data), p.error, download);
    if (p.status !== "running") {
      assets.reload();
      usage.reload();
    }
  });
  const download = async () => {
    setDl({ status: "running", current_file: "", file_index: 0, total_files: 0, downloaded_bytes: 0, total_bytes: 0, fraction: null, error: null });
    try {
      await api.downloadAssets();
    } catch (e) {
      setDl(null);
      notices.fail(assetsContext(assets.data), e, download);
    }
  };
  const u = usage.data as Record<string, number> | null;
  return (
    <div className="stack narrow">
      {usage.error && <NoticeCard notice={{ tone: "error", context: "settings.storage.loadContext", text: usage.error.message, support: usage.error.support, retry: usage.reload }} />}
      {u && (
        <>
          <p className="muted mono small">{String((usage.data as Record<string, unknown>).root ?? "")}</p>
          <table className="table" data-testid="storage-usage">
            <tbody>
              {USAGE_KEYS.map((k) => (
                <tr key={k}>
                  <td>{t(`settings.storage.${k}`)}</td>
                  <td className="num">{formatBytes(u[k], lang)}</td>
                </tr>
              ))}
              <tr className="strong">
                <td>{t("settings.storage.total_bytes")}</td>
                <td className="num">{formatBytes(u.total_bytes, lang)}</td>
              </tr>
            </tbody>
          </table>
        </>
      )}
      {assets.data && (
        <div className="stack">
          {/* Without an asset host nothing is "to download": the lists below say what is missing. */}
          {(assets.data.ready || assets.data.source !== "none") && (
            <p>
              {assets.data.ready
                ? t("settings.storage.assetsReady")
                : assets.data.total_bytes > assets.data.present_bytes
                  ? t("settings.storage.assetsMissing", { count: assets.data.pending_count, size: formatBytes(assets.data.total_bytes - assets.data.present_bytes, lang) })
                  : t("settings.storage.assetsMissingCount", { count: assets.data.pending_count })}
            </p>
          )}
          <MissingAssets status={assets.data} open={false} />
          {dl?.status === "running" && <Progress value={dl.fraction} label={dl.current_file || undefined} />}
          {!assets.data.ready && (
            <div>
              <button type="button" className="btn" onClick={download} disabled={dl?.status === "running"}>
                {assetsAction(assets.data, false, false, t)}
              </button>
            </div>
          )}
        </div>
      )}
    </div>
  );
}

function About() {
  const { t } = useT();
  const about = useLoad(() => api.aboutInfo(), []);
  return (
    <div className="stack narrow">
      {about.error && <NoticeCard notice={{ tone: "error", context: "settings.about.loadContext", text: about.error.message, support: about.error.support, retry: about.reload }} />}
      {about.data && (
        <dl className="kv" data-testid="about">
          <div>
            <dt>{t("settings.about.version")}</dt>
            <dd>{about.data.version}</dd>
          </div>
          <div>
            <dt>{t("settings.about.platform")}</dt>
            <dd>{about.data.platform}</dd>
          </div>
        </dl>
      )}
    </div>
  );
}
