// What the pipeline reports on "pipeline://progress" as a job moves through
// its stages; the frame, the job panel and the views follow it.
import type * as api from "../api";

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

/**
 * The stage a running job is in, in words: its latest event, else the stage
 * the job itself records (a page opened in the middle of a long stage has
 * seen no event yet), else the start.
 */
export function runningStage(
  t: (key: string) => string,
  job: { id: string; current_stage: string | null },
  live: PipelineProgress | null,
): string {
  const stage = live?.job_id === job.id ? live.stage : job.current_stage;
  return stage ? t(`stages.${stage}`) : t("stages.gettingStarted");
}
