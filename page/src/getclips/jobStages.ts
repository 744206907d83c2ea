// The stage checklist of a running clip job, from the job's stage list and
// the last progress event: which stages are done, which runs, which failed.

export type StageState = "done" | "current" | "pending" | "failed";

export interface JobView {
  status: string; // running, completed, failed, cancelled, paused, queued
  stageIndex: number | null; // index of the stage the last event names
  progress: number | null; // the whole run, 0..1
}

export interface ProgressEvent {
  job_id: string;
  stage: string;
  stage_index: number;
  total_stages: number;
  progress: number | null;
  status: string;
}

// A stage's own work is done when the run's progress reached its end share.
export function stageStates(count: number, v: JobView): StageState[] {
  return Array.from({ length: count }, (_, i): StageState => {
    if (v.status === "completed") return "done";
    if (v.stageIndex === null) return "pending";
    if (i < v.stageIndex) return "done";
    if (i > v.stageIndex) return "pending";
    if (v.status === "failed") return "failed";
    if (v.status !== "running") return "pending";
    const end = (i + 1) / count;
    return v.progress !== null && v.progress >= end - 1e-9 ? "done" : "current";
  });
}

// The view after one event of this job.
export function applyEvent(v: JobView, e: ProgressEvent): JobView {
  return { status: e.status, stageIndex: e.stage_index, progress: e.progress ?? v.progress };
}

// The view of a job row read before any event: its current stage found in
// the stage list.
export function viewOfJob(job: { status: string; current_stage: string | null; progress: number }, stageIds: string[]): JobView {
  const i = job.current_stage ? stageIds.indexOf(job.current_stage) : -1;
  return { status: job.status, stageIndex: i >= 0 ? i : null, progress: job.progress };
}
