// The set-up steps shown before the views, each only when it is due, in
// this order: the tools and models download, the hardware benchmark, the
// choice of the default language model.
import { useContext, useEffect, useState } from "react";
import * as api from "../api";
import { useAction, useLoad, useProgressRun } from "../components/hooks";
import { ModelChoices } from "../components/models";
import { NoticeCard, errorText } from "../components/notice";
import { Progress } from "../components/ui";
import { useT, type T } from "../i18n";
import { CoreLinkBanner } from "./CoreLink";
import { OnlineCtx } from "./online";
import { skipSetupStep, skippedSetupSteps } from "../storage";

type Step = "checking" | "assets" | "calibration" | "model" | "done";

export interface AssetsProgress {
  status: string;
  current_file: string;
  file_index: number;
  total_files: number;
  downloaded_bytes: number;
  total_bytes: number;
  fraction: number | null;
  error: api.Shown | null;
  /** the failure asks for files the user provides: looking again can help, resuming cannot */
  place_files?: boolean;
}
export interface CalibrateProgress {
  status: string;
  phase: string;
  fraction: number | null;
  error: api.Shown | null;
}

// Which step comes after `from`: each check that fails skips its step, and
// so does a step the user passed over before. The download step comes with
// the status its check read, for the step to show from its first paint.
async function nextStep(from: Step): Promise<{ step: Step; assets?: api.AssetsStatus }> {
  const skipped = skippedSetupSteps();
  if (from === "checking" && !skipped.includes("assets")) {
    try {
      const assets = await api.assetsStatus();
      if (neededMissing(assets).length > 0) return { step: "assets", assets };
    } catch {
      /* an unreadable status does not hold the user up */
    }
  }
  if ((from === "checking" || from === "assets") && !skipped.includes("calibration")) {
    try {
      const c = await api.calibrationStatus();
      if (c.needed) return { step: "calibration" };
    } catch {
      /* a failed status skips the benchmark */
    }
  }
  if (from !== "model" && !skipped.includes("model")) {
    try {
      const m = await api.defaultLlmModel();
      if (!m.chosen) return { step: "model" };
    } catch {
      /* a failed lookup skips the model choice */
    }
  }
  return { step: "done" };
}

export function Setup({ onDone }: { onDone: () => void }) {
  const [step, setStep] = useState<Step>("checking");
  const [assets, setAssets] = useState<api.AssetsStatus | null>(null);
  const advance = (from: Step) => {
    setStep("checking");
    nextStep(from).then((next) => {
      if (next.step === "done") return onDone();
      setAssets(next.assets ?? null);
      setStep(next.step);
    });
  };
  const skip = (from: Step) => {
    skipSetupStep(from);
    advance(from);
  };
  useEffect(() => advance("checking"), []); // eslint-disable-line react-hooks/exhaustive-deps
  return (
    <main className="setup" data-testid="setup" data-step={step}>
      <div className="setup-card">
        <CoreLinkBanner />
        <img src="/logo.svg" alt="" className="setup-logo" width={48} height={48} />
        {step === "checking" && <Progress value={null} />}
        {step === "assets" && assets && <AssetsStep initial={assets} onNext={() => advance("assets")} onSkip={() => skip("assets")} />}
        {step === "calibration" && <CalibrationStep onNext={() => advance("calibration")} onSkip={() => skip("calibration")} />}
        {step === "model" && <ModelStep onNext={() => advance("model")} onSkip={() => skip("model")} />}
      </div>
    </main>
  );
}

/** The files Vorlane cannot work on videos without that are not in place. */
export const neededMissing = (s: api.AssetsStatus) => s.missing.filter((m) => m.needed);

// The download step. Without an asset host nothing can be downloaded: the
// step asks for the models at their paths and checks what was placed; it
// is done once the models are in place, whatever fonts and library media
// are missing. It opens on the status its check read, and asks again after
// each check or download.
function AssetsStep({ initial, onNext, onSkip }: { initial: api.AssetsStatus; onNext: () => void; onSkip: () => void }) {
  const { t } = useT();
  const status = useLoad(() => api.assetsStatus(), [], initial);
  const noHost = status.data?.source === "none";
  const { progress, running, error, run: start } = useProgressRun<AssetsProgress>("assets://progress", () => api.downloadAssets(), {
    failing: ["failed"],
    fallback: () => ({ message: t(noHost ? "shell.setup.assets.checkFailed" : "shell.setup.assets.failed"), support: true }),
    onEvent: (p) => {
      if (p.status === "completed") onNext();
      else if (p.status !== "running") status.reload();
    },
  });
  // Files only the user can provide: the download looks again at what was
  // placed; a resumed download could not fetch them.
  const placeFiles = noHost || Boolean(error && progress?.status === "failed" && progress.place_files);
  return (
    <section data-testid="setup-assets" data-source={status.data?.source}>
      <h1>{t(noHost ? "shell.setup.assets.placeTitle" : "shell.setup.assets.title")}</h1>
      <p className="muted">{t(noHost ? "shell.setup.assets.placeIntro" : "shell.setup.assets.intro")}</p>
      {error && (
        <NoticeCard
          notice={{ tone: "error", context: assetsContext(status.data), text: error.message, support: error.support }}
        />
      )}
      {status.data && !noHost && (
        <p className="muted" data-testid="setup-assets-own">
          {t("shell.setup.assets.ownFiles", { folder: status.data.root })}
        </p>
      )}
      {status.data && <MissingAssets status={status.data} open={placeFiles} />}
      {running && (
        <Progress
          value={noHost ? null : (progress?.fraction ?? null)}
          label={
            noHost
              ? t("shell.setup.assets.checking")
              : progress && progress.total_files > 0
                ? t("shell.setup.assets.file", { index: progress.file_index + 1, total: progress.total_files, name: progress.current_file })
                : t("shell.setup.assets.starting")
          }
        />
      )}
      <div className="row">
        <button type="button" className="btn btn-primary" onClick={start} disabled={running} data-testid="setup-assets-start">
          {assetsAction(status.data, Boolean(error), placeFiles, t)}
        </button>
        <button type="button" className="btn btn-ghost" onClick={onSkip} data-testid="setup-skip">
          {t("shell.setup.continueAnyway")}
        </button>
      </div>
    </section>
  );
}

/** What the download does, as the context of its failure: a check of placed files when no asset host exists. */
export const assetsContext = (s: api.AssetsStatus | null | undefined) =>
  s?.source === "none" ? "shell.setup.assets.checkContext" : "shell.setup.assets.context";

/** The download's button: "Check again" where only placed files can help, else Download or its resumption. */
export function assetsAction(s: api.AssetsStatus | null | undefined, failed: boolean, placeFiles: boolean, t: T): string {
  if (s?.source === "none" || placeFiles) return t("shell.setup.assets.checkAgain");
  return t(failed ? "shell.setup.assets.resume" : "shell.setup.assets.start");
}

/**
 * The files that are not in place, each with its full path: the needed ones
 * in a list (open when the user is to place them), then fonts and library
 * media in a calm note that says Vorlane works without them.
 */
export function MissingAssets({ status, open }: { status: api.AssetsStatus; open: boolean }) {
  const { t } = useT();
  const needed = neededMissing(status);
  const optional = status.missing.filter((m) => !m.needed);
  return (
    <>
      {needed.length > 0 && (
        <details className="missing-files" open={open} data-testid="assets-needed">
          <summary>{t("shell.setup.assets.neededList", { count: needed.length })}</summary>
          <FileList files={needed} />
        </details>
      )}
      {optional.length > 0 && (
        <div className="stack" data-testid="assets-optional">
          <p className="muted">
            {t(status.source === "none" ? "shell.setup.assets.optionalNoHost" : "shell.setup.assets.optionalHost", {
              count: optional.length,
            })}
          </p>
          <details className="missing-files">
            <summary>{t("shell.setup.assets.optionalList")}</summary>
            <FileList files={optional} />
          </details>
        </div>
      )}
    </>
  );
}

function FileList({ files }: { files: api.MissingAsset[] }) {
  const { t } = useT();
  return (
    <ul className="missing-list">
      {files.map((f) => (
        <li key={f.file}>
          <span className="mono small">{f.path}</span>
          {f.placed && <span className="badge badge-ok">{t("shell.setup.assets.found")}</span>}
        </li>
      ))}
    </ul>
  );
}

function CalibrationStep({ onNext, onSkip }: { onNext: () => void; onSkip: () => void }) {
  const { t } = useT();
  const { progress, running, error, run: start } = useProgressRun<CalibrateProgress>(
    "calibrate://progress",
    () => api.runCalibration(false),
    {
      failing: ["failed", "cancelled"],
      fallback: () => ({ message: t("calibration.failed"), support: false }),
      onEvent: (p) => p.status === "completed" && onNext(),
    },
  );
  return (
    <section data-testid="setup-calibration">
      <h1>{t("calibration.title")}</h1>
      <p className="muted">{t("calibration.intro")}</p>
      {running && <Progress value={progress?.fraction ?? null} label={calibrationPhase(progress?.phase, t)} />}
      {error && (
        <>
          <NoticeCard notice={{ tone: "error", context: "calibration.context", text: error.message, support: error.support }} />
          <p className="muted">{t("calibration.builtIn")}</p>
        </>
      )}
      <div className="row">
        <button type="button" className="btn btn-primary" onClick={start} disabled={running}>
          {error ? t("common.retry") : t("calibration.start")}
        </button>
        <button type="button" className="btn btn-ghost" onClick={onSkip} data-testid="setup-skip">
          {t("shell.setup.continueAnyway")}
        </button>
      </div>
    </section>
  );
}

export function ModelPicker({ onChosen, compact }: { onChosen?: () => void; compact?: boolean }) {
  const { t } = useT();
  const [models, setModels] = useState<api.LlmModelInfo[] | null>(null);
  const [choice, setChoice] = useState<string>("");
  const [key, setKey] = useState("");
  const [status, setStatus] = useState<api.KeyStatus | null>(null);
  const [tested, setTested] = useState(false);
  const load = () => {
    Promise.all([api.listLlmModels(), api.defaultLlmModel(), api.openaiKeyStatus()]).then(
      ([list, current, ks]) => {
        setModels(list);
        const cur = (current.model as { model?: string }).model;
        setChoice(cur && list.some((m) => m.id === cur) ? cur : (list.find((m) => m.is_default) ?? list[0])?.id ?? "");
        setStatus(ks);
      },
      (e) => setError({ context: "models.loadContext", e: errorText(e) }),
    );
  };
  useEffect(load, []);
  const online = useContext(OnlineCtx);
  const chosen = models?.find((m) => m.id === choice);
  const { busy, error, setError, run } = useAction();
  const save = () =>
    run("models.saveContext", async () => {
      if (!chosen) return;
      if (chosen.needs_network && !online) throw { message: t("shell.offlineRefused"), support: false };
      if (chosen.needs_key && key.trim() !== "") setStatus(await api.setOpenaiApiKey(key));
      await api.setDefaultLlmModel({ provider: chosen.provider, model: chosen.id });
      onChosen?.();
    });
  return (
    <div className="stack" data-testid="model-picker">
      {error && (
        <NoticeCard notice={{ tone: "error", context: error.context, text: error.e.message, support: error.e.support, retry: models ? undefined : load }} />
      )}
      {!models && !error && <Progress value={null} />}
      {models && (
        <ModelChoices models={models} name="llm-model" compact={compact} chosen={(m) => m.id === choice} onChoose={(m) => setChoice(m.id)} />
      )}
      {chosen?.needs_key && (
        <div className="stack">
          <label className="field">
            <span className="field-label">{t("models.key.label")}</span>
            <input className="input" type="password" autoComplete="off" value={key} onChange={(e) => setKey(e.target.value)} placeholder={status?.present ? t("models.key.stored", { hint: status.hint ?? "" }) : "sk-…"} />
          </label>
          <div className="row">
            <button
              type="button"
              className="btn"
              disabled={busy || (!status?.present && key.trim() === "")}
              onClick={() =>
                run("models.key.testContext", async () => {
                  if (key.trim() !== "") setStatus(await api.setOpenaiApiKey(key));
                  await api.testOpenaiApiKey();
                  setTested(true);
                })
              }
            >
              {t("models.key.test")}
            </button>
            {tested && <span className="badge badge-ok">{t("models.key.works")}</span>}
          </div>
          <HelpClips />
        </div>
      )}
      {onChosen && (
        <div className="row">
          <button type="button" className="btn btn-primary" disabled={busy || !chosen} onClick={save}>
            {t("models.use")}
          </button>
        </div>
      )}
    </div>
  );
}

function HelpClips() {
  const { t } = useT();
  return (
    <details className="help-clips">
      <summary>{t("models.key.howTo")}</summary>
      <div className="row wrap">
        <figure>
          <video src="/help/create-api-key.mp4" controls preload="none" width={320} height={180} />
          <figcaption className="muted">{t("models.key.clipCreate")}</figcaption>
        </figure>
        <figure>
          <video src="/help/add-credit.mp4" controls preload="none" width={320} height={180} />
          <figcaption className="muted">{t("models.key.clipCredit")}</figcaption>
        </figure>
      </div>
    </details>
  );
}

function ModelStep({ onNext, onSkip }: { onNext: () => void; onSkip: () => void }) {
  const { t } = useT();
  return (
    <section data-testid="setup-model">
      <h1>{t("models.setupTitle")}</h1>
      <p className="muted">{t("models.setupIntro")}</p>
      <ModelPicker onChosen={onNext} />
      <button type="button" className="btn btn-ghost" onClick={onSkip} data-testid="setup-skip">
        {t("shell.setup.continueAnyway")}
      </button>
    </section>
  );
}

const CALIBRATION_PHASES = ["checking_hardware", "comparing_providers", "tuning_concurrency", "preparing_clip", "testing_export", "loading_model", "testing_slots", "done"];

/** What the benchmark is doing, in words; nothing for a step this page does not know. */
export function calibrationPhase(phase: string | null | undefined, t: T): string | undefined {
  return phase && CALIBRATION_PHASES.includes(phase) ? t("calibration.phase", { phase: t(`calibration.phases.${phase}`) }) : undefined;
}
