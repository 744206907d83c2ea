import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { MemoryRouter } from "react-router";
import { afterEach, describe, expect, it } from "vitest";
import { NoticeProvider } from "../components/notice";
import { initI18n, translate } from "../i18n";
import { useBackend, type Backend } from "../transport";
import { JobPanel } from "./JobPanel";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// What the core stores and sends for a run whose model gave nothing usable.
const REASON = {
  message:
    "Every moment the AI model found was shorter than the shortest clip length of 15 s (the longest was 3 s), so no clips were made. Lower the shortest clip length, or try another prompt or model.",
  support: false,
};

const row = (status: string, error_message: unknown = null) => ({
  id: "j",
  video_id: "v",
  kind: "get-clips",
  pipeline_config: {},
  status,
  current_stage: "detect",
  progress: 0.5,
  error_message,
  started_at: null,
  completed_at: null,
  created_at: "",
});

let root: Root | null = null;
let host: HTMLElement | null = null;
let deliver: (event: string, payload: unknown) => void = () => {};

async function open(stored: ReturnType<typeof row>) {
  await initI18n();
  const backend: Backend = {
    invoke: async (command) => {
      if (command === "get_pipeline_stages")
        return [
          { id: "transcribe", label: "" },
          { id: "detect", label: "" },
          { id: "render", label: "" },
        ];
      if (command === "get_job") return stored;
      throw { message: `Command ${command} not found`, support: false };
    },
    subscribe: (d) => {
      deliver = d;
    },
    mediaUrl: (p) => p,
  };
  useBackend(backend);
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  await act(async () =>
    root!.render(
      <MemoryRouter>
        <NoticeProvider>
          <JobPanel job={{ id: "j", videoId: "v" }} onNew={() => {}} />
        </NoticeProvider>
      </MemoryRouter>,
    ),
  );
  await settle();
  return host;
}

const settle = () => act(() => new Promise((r) => setTimeout(r, 10)));
const panel = () => host!.querySelector<HTMLElement>('[data-testid="job-panel"]')!;

afterEach(() => {
  act(() => root?.unmount());
  host?.remove();
  root = null;
});

// A run that ends without clips fails with its reason: the panel says why
// and never that clips are ready.
function expectReasonShown() {
  expect(panel().dataset.status).toBe("failed");
  expect(panel().querySelector("h2")!.textContent).toBe(translate("getClips.job.status.failed"));
  expect(panel().textContent).toContain(REASON.message);
  expect(panel().textContent).not.toContain(translate("getClips.job.status.completed"));
  expect(host!.querySelector('[data-testid="job-open-video"]')).toBeNull();
}

describe("the job panel of a run without clips", () => {
  it("shows the reason of the closing event", async () => {
    await open(row("running"));
    await act(async () =>
      deliver("pipeline://progress", {
        job_id: "j",
        stage: "detect",
        stage_label: "Finding clips",
        stage_index: 1,
        total_stages: 3,
        progress: 1 / 3,
        status: "failed",
        error: REASON,
      }),
    );
    await settle();
    expectReasonShown();
  });

  it("shows the stored reason when opened after the run", async () => {
    await open(row("failed", REASON));
    expectReasonShown();
  });
});
