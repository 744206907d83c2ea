import { readFileSync } from "node:fs";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { MemoryRouter, Route, Routes } from "react-router";
import { afterEach, describe, expect, it, vi } from "vitest";
import { NoticeProvider } from "../components/notice";
import { defaultForm, type ClipForm } from "../getclips/form";
import { initI18n, translate } from "../i18n";
import { useBackend, type Backend } from "../transport";
import { GetClips } from "./GetClips";
import { Transcripts } from "./Transcripts";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const job = (id: string, status: string, kind = "get-clips") => ({
  id,
  video_id: "v-" + id,
  kind,
  pipeline_config: kind === "transcribe" ? null : {},
  status,
  current_stage: null,
  progress: 0,
  error_message: null,
  started_at: null,
  completed_at: null,
  created_at: "",
});

type Answers = Record<string, (args: Record<string, unknown>) => unknown>;
const calls: [string, Record<string, unknown>][] = [];

function backend(answers: Answers): Backend {
  const base: Answers = {
    get_running_job: () => null,
    get_active_job: () => null,
    openai_key_status: () => ({ present: false, hint: null }),
    default_llm_model: () => ({ chosen: false, model: {} }),
    default_prompt: () => "Find the best moments.",
    list_llm_models: () => [],
    list_prompt_presets: () => [],
    list_style_presets: () => [],
    list_watermarks: () => [],
    get_pipeline_stages: () => [
      { id: "source_prep", label: "" },
      { id: "render", label: "" },
    ],
    get_job: (a) => job(String(a.jobId), "running"),
  };
  return {
    invoke: async (command, args) => {
      calls.push([command, args]);
      const a = answers[command] ?? base[command];
      if (!a) throw { message: `Command ${command} not found`, support: false };
      return a(args);
    },
    subscribe: () => {},
    mediaUrl: (p) => p,
  };
}

let root: Root | null = null;
let host: HTMLElement | null = null;

async function open(answers: Answers, stored?: ClipForm & { step: string }, entry = "/get-clips") {
  await initI18n();
  calls.length = 0;
  if (stored) sessionStorage.setItem("vorlane-getclips-form", JSON.stringify(stored));
  useBackend(backend(answers));
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  await act(async () =>
    root!.render(
      <MemoryRouter initialEntries={[entry]}>
        <NoticeProvider>
          <Routes>
            <Route path="/get-clips" element={<GetClips />} />
            <Route path="/transcripts" element={<Transcripts />} />
          </Routes>
        </NoticeProvider>
      </MemoryRouter>,
    ),
  );
  await settle();
  return host;
}

const settle = () => act(() => new Promise((r) => setTimeout(r, 10)));
const byTest = (id: string) => host!.querySelector<HTMLElement>(`[data-testid="${id}"]`);
const click = async (id: string) => {
  await act(async () => byTest(id)!.click());
  await settle();
};

afterEach(() => {
  act(() => root?.unmount());
  host?.remove();
  root = null;
  localStorage.clear();
  sessionStorage.clear();
  vi.restoreAllMocks();
});

const configured = (range: [number, number]) => ({
  ...defaultForm(),
  source: { type: "file" as const, path: "/v.mp4", file_name: "v.mp4", duration_secs: 900, width: 1920, height: 1080, fps: 30, file_size_bytes: 1 },
  range,
  step: "configure",
});

describe("the Get Clips view", () => {
  it("offers to resume a paused clip job until that job's offer is dismissed", async () => {
    await open({ get_active_job: () => job("a", "paused") });
    expect(byTest("resume-offer")).not.toBeNull();
    await click("dismiss-offer");
    expect(byTest("resume-offer")).toBeNull();
    expect(localStorage.getItem("vorlane-getclips-dismissed-job")).toBe("a");
    act(() => root!.unmount());
    await open({ get_active_job: () => job("a", "paused") });
    expect(byTest("resume-offer")).toBeNull();
    act(() => root!.unmount());
    await open({ get_active_job: () => job("b", "paused") });
    expect(byTest("resume-offer")).not.toBeNull();
  });

  it("resumes a paused job and follows it, or starts over by discarding it", async () => {
    await open({ get_active_job: () => job("a", "paused"), start_pipeline: () => null });
    await click("resume-job");
    expect(calls.filter(([c]) => c === "start_pipeline")).toEqual([["start_pipeline", { jobId: "a" }]]);
    expect(byTest("job-panel")).not.toBeNull();
    act(() => root!.unmount());
    await open({ get_active_job: () => job("c", "paused"), discard_job: () => job("c", "cancelled") });
    await click("discard-job");
    expect(calls.some(([c, a]) => c === "discard_job" && a.jobId === "c")).toBe(true);
    expect(byTest("resume-offer")).toBeNull();
  });

  it("blocks a new run while another job runs", async () => {
    await open({ get_running_job: () => job("t", "running", "transcribe") }, configured([0, 600]));
    expect(byTest("one-run")?.textContent).toBe(translate("getClips.oneRunAtATime"));
    expect((byTest("generate") as HTMLButtonElement).disabled).toBe(true);
  });

  it("shows the first failed check and creates no job", async () => {
    await open({ create_job: () => job("n", "queued") }, configured([0, 119]));
    await click("generate");
    expect(byTest("check-error")?.textContent).toBe(translate("getClips.validation.rangeTooShort"));
    expect(calls.some(([c]) => c === "create_job")).toBe(false);
  });

  // The least range is 2 minutes: a shorter video can never have one, so
  // the step says the video is too short for clips and offers Transcripts,
  // which opens with a new transcription of the same file.
  it("says a video shorter than the least range is too short for clips and leads to a transcription of it", async () => {
    const short = { ...configured([0, 78]), step: "source" };
    short.source = { ...short.source, duration_secs: 78 };
    await open({ list_transcripts: () => [], count_transcripts: () => 0 }, short);
    expect(byTest("range-error")?.textContent).toContain(translate("getClips.validation.videoTooShort", { length: "1:18" }));
    expect(byTest("range-error")?.textContent).not.toContain(translate("getClips.validation.rangeTooShort"));
    expect((byTest("step-next") as HTMLButtonElement).disabled).toBe(true);
    await click("to-transcripts");
    expect((byTest("transcription-path") as HTMLInputElement | null)?.value).toBe("/v.mp4");
    // A range too short in a long video is still only the range's fault.
    act(() => root!.unmount());
    await open({}, { ...configured([0, 100]), step: "source" });
    expect(byTest("range-error")?.textContent).toBe(translate("getClips.validation.rangeTooShort"));
    expect(byTest("to-transcripts")).toBeNull();
  });

  it("pads the page's scrolling by the sticky action bar's height, so a control reached with Tab is not left under it", async () => {
    const rect = Element.prototype.getBoundingClientRect;
    vi.spyOn(Element.prototype, "getBoundingClientRect").mockImplementation(function (this: Element) {
      return this.classList.contains("gc-actions") ? new DOMRect(0, 600, 800, 71.5) : rect.call(this);
    });
    await open({}, configured([0, 600]));
    expect(byTest("step-configure")).not.toBeNull();
    expect(document.documentElement.style.scrollPaddingBottom).toBe("80px");
    act(() => root!.unmount());
    root = null;
    expect(document.documentElement.style.scrollPaddingBottom).toBe("");
  });

  it("creates and starts the job with the form's configuration, then forgets the form", async () => {
    await open({ create_job: () => job("n", "queued"), start_pipeline: () => null }, configured([30, 630]));
    await click("generate");
    const create = calls.find(([c]) => c === "create_job")![1] as { input: { source: { path: string }; pipeline_config: { range: number[] } } };
    expect(create.input.source.path).toBe("/v.mp4");
    expect(create.input.pipeline_config.range).toEqual([30, 630]);
    expect(calls.some(([c, a]) => c === "start_pipeline" && a.jobId === "n")).toBe(true);
    expect(byTest("job-panel")).not.toBeNull();
    expect(sessionStorage.getItem("vorlane-getclips-form")).toBeNull();
  });

  it("says a finished run deleted elsewhere is gone once the page is back in view, and offers only a new job", async () => {
    let deleted = false;
    const gone = { message: "This run no longer exists — it may have been deleted.", support: false };
    await open({
      get_running_job: () => job("r", "completed"),
      get_job: (a) => {
        if (deleted) throw gone;
        return job(String(a.jobId), "completed");
      },
    });
    expect(byTest("job-panel")?.dataset.status).toBe("completed");
    expect(byTest("job-open-video")).not.toBeNull();
    // Another tab deletes the video; this tab is looked at again.
    deleted = true;
    await act(async () => void window.dispatchEvent(new Event("focus")));
    await settle();
    expect(byTest("job-panel")?.dataset.status).toBe("gone");
    expect(byTest("job-panel")?.textContent).not.toContain(translate("getClips.job.status.completed"));
    expect(byTest("job-panel")?.textContent).toContain(gone.message);
    expect(byTest("job-open-video")).toBeNull();
    expect(byTest("job-new")).not.toBeNull();
  });

  // Settings stored by an earlier version (tests/fixtures/page_reruns.json),
  // with a range the form takes.
  const earlier = () => {
    // The page's tests run from page/.
    const cwd = (globalThis as unknown as { process: { cwd(): string } }).process.cwd();
    const [{ stored, sent }] = JSON.parse(readFileSync(`${cwd}/../tests/fixtures/page_reruns.json`, "utf8"));
    return { stored: { ...stored, range: [0, 600] }, sent: { ...sent, range: [0, 600] } };
  };

  it("reruns a video with its last settings brought to what the form offers", async () => {
    const { stored, sent } = earlier();
    await open(
      {
        get_video_details: () => ({
          video: { id: "v1", title: "talk.mp4", duration_secs: 900, height: 360 },
          jobs: [{ job: { ...job("old", "completed"), video_id: "v1", pipeline_config: stored }, clips: [] }],
        }),
        create_rerun_job: () => job("r", "queued"),
        start_pipeline: () => null,
      },
      undefined,
      "/get-clips?rerun=v1",
    );
    await click("generate");
    // An empty prompt shows the built-in one, which is then sent.
    const pipelineConfig = { ...sent, detection: { ...sent.detection, prompt: "Find the best moments." } };
    expect(calls.find(([c]) => c === "create_rerun_job")?.[1]).toEqual({ videoId: "v1", pipelineConfig });
  });

  it("takes a caption style saved by an earlier version as the form offers it", async () => {
    const style = { base: { font: "Oswald", weight: 700, color: "white", outline: { width: 0.06, color: "rgb(0, 0, 0)" }, tracking: 1.5 } };
    await open(
      {
        list_style_presets: () => [{ id: "s1", name: "Old", kind: "caption", style, created_at: "", updated_at: "" }],
        create_job: () => job("n", "queued"),
        start_pipeline: () => null,
      },
      configured([0, 600]),
    );
    await click("caption-style-s1");
    await click("generate");
    const create = calls.find(([c]) => c === "create_job")![1] as { input: { pipeline_config: { captions: { style: unknown } } } };
    expect(create.input.pipeline_config.captions.style).toEqual({
      base: { font: "Oswald", weight: 700, color: "#ffffff", outline: { width: 0.06, color: "#000000" }, tracking: 1 },
    });
  });
});
