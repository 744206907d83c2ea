import { describe, expect, it } from "vitest";
import { applyEvent, stageStates, viewOfJob } from "./jobStages";

const ev = (i: number, progress: number, status = "running") => ({ job_id: "j", stage: "s", stage_index: i, total_stages: 4, progress, status });

describe("the stage checklist", () => {
  it("moves with the events of a run", () => {
    let v = viewOfJob({ status: "running", current_stage: null, progress: 0 }, ["a", "b", "c", "d"]);
    expect(stageStates(4, v)).toEqual(["pending", "pending", "pending", "pending"]);
    v = applyEvent(v, ev(0, 0));
    expect(stageStates(4, v)).toEqual(["current", "pending", "pending", "pending"]);
    v = applyEvent(v, ev(0, 0.25)); // the stage's closing event
    expect(stageStates(4, v)).toEqual(["done", "pending", "pending", "pending"]);
    v = applyEvent(v, ev(2, 0.6));
    expect(stageStates(4, v)).toEqual(["done", "done", "current", "pending"]);
    expect(stageStates(4, applyEvent(v, ev(2, 0.5, "failed")))).toEqual(["done", "done", "failed", "pending"]);
    expect(stageStates(4, applyEvent(v, ev(4, 1, "completed")))).toEqual(["done", "done", "done", "done"]);
  });

  it("starts from the job row", () => {
    const v = viewOfJob({ status: "running", current_stage: "c", progress: 0.5 }, ["a", "b", "c", "d"]);
    expect(stageStates(4, v)).toEqual(["done", "done", "current", "pending"]);
  });
});
