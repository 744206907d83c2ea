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
