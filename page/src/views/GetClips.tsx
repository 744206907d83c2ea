// "Get Clips": the two-step wizard that starts a clip job (source, then the
// job's settings), the running job's checklist, the offer to resume an
// interrupted job, and reruns of a video with its last settings.
import { useEffect, useRef, useState, type CSSProperties } from "react";
import { useSearchParams } from "react-router";
import * as api from "../api";
import { useEvent } from "../components/hooks";
import { NoticeCard, errorText, useNotices } from "../components/notice";
import { Page, Progress, StickyBar } from "../components/ui";
import { useOnline } from "../frame/online";
import type { PipelineProgress } from "../frame/progress";
import { useT } from "../i18n";
import { KEYS, SESSION_KEYS, readJson, readKey, removeKey, writeKey } from "../storage";
import type { CommandError } from "../transport";
import { checkForm, type CheckKey } from "../getclips/checks";
import { ConfigPresets } from "../getclips/ConfigPresets";
import {
  applyConfig,
  defaultForm,
  fullHdAllowed,
  modelFromConfig,
  rerunForm,
  restoreForm,
  sourceHeight,
  toPipelineConfig,
  toPresetConfig,
  type ClipForm,
  type FormSource,
} from "../getclips/form";
import { JobPanel, type WatchedJob } from "../getclips/JobPanel";
import { Preview } from "../getclips/Preview";
import { frameAspect, previewColumn } from "../getclips/preview";
import { BrandingSection, CaptionsSection, DetectionSection, EditingSection, LayoutSection, ModelSection } from "../getclips/sections";
import { SourceStep } from "../getclips/SourceStep";
import "../getclips/getclips.css";
import { loadLibraryFonts } from "../components/fonts";

type Step = "source" | "configure";

interface Stored {
  form: ClipForm;
  step: Step;
}

function readStored(): Stored | null {
  const raw = readJson<Record<string, unknown>>(SESSION_KEYS.getClipsForm, "session");
  const form = restoreForm(raw);
  if (!form) return null;
  return { form, step: raw?.step === "configure" ? "configure" : "source" };
}

export function GetClips() {
  const { t } = useT();
  useEffect(() => void loadLibraryFonts(), []);
  const notices = useNotices();
  const online = useOnline();
  const [params, setParams] = useSearchParams();
  const rerunId = params.get("rerun");

  const [initial] = useState(() => {
    const s = readStored();
    if (rerunId && !(s?.form.source?.type === "video" && s.form.source.video_id === rerunId)) return null; // loaded below
    return s;
  });
  const [form, setForm] = useState<ClipForm>(initial?.form ?? defaultForm());
  const [step, setStep] = useState<Step>(initial?.step ?? "source");
  const [loading, setLoading] = useState<boolean>(Boolean(rerunId) && !initial);
  const [loadError, setLoadError] = useState<CommandError | null>(null);
  const [keyStatus, setKeyStatus] = useState<api.KeyStatus | null>(null);
  const [running, setRunning] = useState<api.Job | null>(null);
  const [paused, setPaused] = useState<api.Job | null>(null);
  const [watched, setWatched] = useState<WatchedJob | null>(null);
  const [checkError, setCheckError] = useState<CheckKey | "getClips.oneRunAtATime" | null>(null);
  const [genError, setGenError] = useState<{ context: string; e: CommandError; retry: () => void } | null>(null);
  const [busy, setBusy] = useState(false);
  const [promptSeq, setPromptSeq] = useState(0); // asks for the built-in prompt when the prompt is empty

  const rerun = form.source?.type === "video";

  // The last settings of the video for a rerun, with its range locked.
  const loadRerun = async () => {
    if (!rerunId) return;
    setLoading(true);
    setLoadError(null);
    try {
      const d = await api.getVideoDetails(rerunId);
      const last = d.jobs.find((j) => j.job.pipeline_config)?.job;
      if (!last) throw { message: t("getClips.rerun.noRun"), support: false };
      const source: FormSource = {
        type: "video",
        video_id: d.video.id,
        title: d.video.title,
        duration_secs: d.video.duration_secs ?? 0,
        height: d.video.height,
      };
      setForm(rerunForm(source, last.pipeline_config));
      setStep("configure");
      setPromptSeq((n) => n + 1);
    } catch (e) {
      setLoadError(errorText(e));
    } finally {
      setLoading(false);
    }
  };
  useEffect(() => {
    if (rerunId && !initial) loadRerun();
    else if (!initial)
      // A fresh form starts with the language model chosen in the set-up.
      api.defaultLlmModel().then(
        (m) => m.chosen && setForm((f) => (f.source ? f : { ...f, model: modelFromConfig(m.model) })),
        () => {},
      );
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  // Keep the unfinished form for a reload.
  useEffect(() => {
    if (form.source) writeKey(SESSION_KEYS.getClipsForm, JSON.stringify({ ...form, step }), "session");
    else removeKey(SESSION_KEYS.getClipsForm, "session");
  }, [form, step]);

  // The running job (one run at a time), an interrupted clip job, the key.
  const refreshRunning = () =>
    api.getRunningJob().then(
      (j) => {
        setRunning(j);
        if (j && j.kind !== "transcribe") setWatched((w) => w ?? { id: j.id, videoId: j.video_id });
      },
      () => {},
    );
  const refreshPaused = () =>
    api.getActiveJob("clips").then(
      (j) => setPaused(j && j.status === "paused" && readKey(KEYS.getClipsDismissedJob) !== j.id ? j : null),
      () => setPaused(null),
    );
  useEffect(() => {
    refreshRunning();
    refreshPaused();
    api.openaiKeyStatus().then(setKeyStatus, () => setKeyStatus(null));
  }, []); // eslint-disable-line react-hooks/exhaustive-deps
  // A cancelled run sends no closing event: while a job is known to run,
  // ask again now and then.
  useEffect(() => {
    if (!running) return;
    const id = setInterval(refreshRunning, 4000);
    return () => clearInterval(id);
  }, [running?.id]); // eslint-disable-line react-hooks/exhaustive-deps
  const runningId = useRef<string | null>(null);
  runningId.current = running?.id ?? null;
  useEvent<PipelineProgress>("pipeline://progress", (p) => {
    if (p.status === "running" && p.job_id !== runningId.current) refreshRunning();
    else if (p.status !== "running" && p.job_id === runningId.current) setRunning(null);
  });

  // The built-in detection prompt fills an empty prompt.
  useEffect(() => {
    if (step !== "configure" || form.detection.prompt !== "") return;
    let live = true;
    api.defaultPrompt("detect").then(
      (text) => live && setForm((f) => (f.detection.prompt === "" ? { ...f, detection: { ...f.detection, prompt: text } } : f)),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [step, promptSeq]); // eslint-disable-line react-hooks/exhaustive-deps

  const update = <K extends keyof ClipForm>(key: K, value: ClipForm[K]) => {
    setCheckError(null);
    setForm((f) => ({ ...f, [key]: value }));
  };

  const start = async (job: api.Job) => {
    setBusy(true);
    try {
      await api.startPipeline(job.id);
      setGenError(null);
      removeKey(SESSION_KEYS.getClipsForm, "session");
      setWatched({ id: job.id, videoId: job.video_id });
      refreshRunning();
    } catch (e) {
      setGenError({ context: "getClips.generate.startContext", e: errorText(e), retry: () => start(job) });
    } finally {
      setBusy(false);
    }
  };
  const generate = async () => {
    setGenError(null);
    const problem = checkForm(form, { keyPresent: Boolean(keyStatus?.present), online });
    if (problem) return setCheckError(problem);
    if (running) return setCheckError("getClips.oneRunAtATime");
    setCheckError(null);
    setBusy(true);
    let job: api.Job;
    try {
      const config = toPipelineConfig(form);
      const src = form.source!;
      job = src.type === "video" ? await api.createRerunJob(src.video_id, config) : await api.createJob(src, config);
    } catch (e) {
      setBusy(false);
      return setGenError({ context: "getClips.generate.createContext", e: errorText(e), retry: generate });
    }
    await start(job);
  };

  const resume = async (job: api.Job) => {
    try {
      await api.startPipeline(job.id);
      setPaused(null);
      setWatched({ id: job.id, videoId: job.video_id });
      refreshRunning();
    } catch (e) {
      notices.fail("getClips.resume.resumeContext", e, () => resume(job));
    }
  };
  const startOver = async (job: api.Job) => {
    try {
      await api.discardJob(job.id);
      setPaused(null);
    } catch (e) {
      notices.fail("getClips.resume.discardContext", e, () => startOver(job));
    }
  };
  const dismiss = (job: api.Job) => {
    writeKey(KEYS.getClipsDismissedJob, job.id);
    setPaused(null);
  };

  const newJob = () => {
    setWatched(null);
    setForm((f) => ({ ...defaultForm(), model: f.model }));
    setStep("source");
    if (rerunId) setParams({});
    refreshPaused();
  };
  const clearSource = () => {
    setForm((f) => ({ ...f, source: null, range: defaultForm().range }));
    setStep("source");
    if (rerunId) setParams({});
  };

  const blocked = running !== null && running.id !== watched?.id;
  const height = sourceHeight(form.source);
  const src = form.source;
  const aspect = src && src.type !== "video" && src.width > 0 && src.height > 0 ? src.width / src.height : null;

  return (
    <Page title={t(rerun ? "getClips.rerun.title" : "getClips.title")}>
      {paused && !watched && (
        <div className="banner banner-info" role="status" data-testid="resume-offer">
          <span>{t("getClips.resume.offer")}</span>
          <span className="row">
            <button type="button" className="btn btn-small btn-primary" onClick={() => resume(paused)} disabled={blocked} data-testid="resume-job">
              {t("getClips.resume.resume")}
            </button>
            <button type="button" className="btn btn-small" onClick={() => startOver(paused)} data-testid="discard-job">
              {t("getClips.resume.startOver")}
            </button>
            <button type="button" className="btn btn-small btn-ghost" onClick={() => dismiss(paused)} data-testid="dismiss-offer">
              {t("getClips.resume.dismiss")}
            </button>
          </span>
        </div>
      )}
      {blocked && (
        <div className="banner banner-warn" role="status" data-testid="one-run">
          {t("getClips.oneRunAtATime")}
        </div>
      )}
      {watched ? (
        <JobPanel job={watched} onNew={newJob} />
      ) : loading ? (
        <Progress value={null} label={t("getClips.rerun.loading")} />
      ) : loadError ? (
        <NoticeCard notice={{ tone: "error", context: "getClips.rerun.loadContext", text: loadError.message, support: loadError.support, retry: loadRerun }} />
      ) : (
        <>
          <ol className="gc-steps" aria-label={t("getClips.steps")}>
            {(["source", "configure"] as const).map((s, i) => (
              <li key={s}>
                <button
                  type="button"
                  className={`gc-step${step === s ? " gc-step-active" : ""}`}
                  aria-current={step === s ? "step" : undefined}
                  disabled={s === "configure" && !form.source}
                  onClick={() => setStep(s)}
                >
                  <span className="gc-step-num">{i + 1}</span> {t(`getClips.step.${s}`)}
                </button>
              </li>
            ))}
          </ol>
          {step === "source" ? (
            <SourceStep
              source={form.source}
              range={form.range}
              locked={rerun}
              onSource={(source, range) => setForm((f) => ({ ...f, source, range }))}
              onRange={(range) => update("range", range)}
              onClear={clearSource}
              onNext={() => setStep("configure")}
            />
          ) : (
            <div
              className="gc-configure"
              style={{ "--gc-preview-w": `${previewColumn(frameAspect(form.layout.ratio, aspect))}px` } as CSSProperties}
              data-testid="step-configure"
            >
              <div className="gc-sections">
                <div className="row gc-config-bar">
                  <span className="muted small">{src ? t("getClips.configure.for", { name: src.type === "file" ? src.file_name : src.title }) : ""}</span>
                  <ConfigPresets
                    current={() => toPresetConfig(form)}
                    onLoad={(p) => {
                      setForm((f) => applyConfig(f, p.config));
                      setPromptSeq((n) => n + 1);
                      notices.info(t("presets.config.loaded", { name: p.name }), "success");
                    }}
                  />
                </div>
                <ModelSection
                  model={form.model}
                  onModel={(m) => update("model", m)}
                  keyStatus={keyStatus}
                  onKeyStatus={setKeyStatus}
                  online={online}
                  rangeSecs={Math.max(0, form.range[1] - form.range[0])}
                />
                <DetectionSection d={form.detection} onChange={(d) => update("detection", d)} />
                <CaptionsSection c={form.captions} onChange={(c) => update("captions", c)} />
                <LayoutSection l={form.layout} onChange={(l) => update("layout", l)} fullHd={fullHdAllowed(height)} />
                <EditingSection e={form.editing_style} onChange={(e) => update("editing_style", e)} />
                <BrandingSection b={form.branding} onChange={(b) => update("branding", b)} />
              </div>
              <aside className="gc-aside">
                <Preview
                  ratio={form.layout.ratio}
                  sourceAspect={aspect}
                  captions={form.captions.enabled ? form.captions : null}
                  branding={form.branding.watermark_path ? form.branding : null}
                  onCaptions={(x, y) => update("captions", { ...form.captions, x, y })}
                  onBranding={(x, y) => update("branding", { ...form.branding, x, y })}
                />
              </aside>
              <StickyBar className="gc-actions">
                {checkError && (
                  <p className="gc-error" role="alert" data-testid="check-error">
                    {t(checkError)}
                  </p>
                )}
                {genError && (
                  <NoticeCard notice={{ tone: "error", context: genError.context, text: genError.e.message, support: genError.e.support, retry: genError.retry }} />
                )}
                <div className="row">
                  <button type="button" className="btn" onClick={() => setStep("source")}>
                    {t("getClips.back")}
                  </button>
                  <button type="button" className="btn btn-primary" onClick={generate} disabled={busy || blocked} data-testid="generate">
                    {t("getClips.generate.button")}
                  </button>
                  {busy && <Progress value={null} />}
                </div>
              </StickyBar>
            </div>
          )}
        </>
      )}
    </Page>
  );
}
