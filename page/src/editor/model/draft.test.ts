import { describe, expect, it } from "vitest";
import { createDraftScheduler, draftExported, draftOf, stateFromDraft } from "./draft";
import { commit, createHistory, redo, undo } from "./history";
import { seedEditor } from "./seed";
import { clip, CLIP_ID, FakeTimers, job, settle, transcript, video } from "./testing";

const initial = seedEditor({
  clip: clip(),
  video: video(),
  job: job(),
  plan: null,
  transcript,
  silences: [],
  snapWindowMs: 300,
  assetIds: new Set(),
  logos: new Set(),
});
const edited = { ...initial, ratio: "1:1" };

function setup(stored = false, opened?: { state: typeof initial; exported: boolean }) {
  const timers = new FakeTimers();
  const calls: string[] = [];
  const saved: unknown[] = [];
  const scheduler = createDraftScheduler({
    clipId: CLIP_ID,
    initial,
    stored,
    opened: opened?.state,
    openedExported: opened?.exported,
    timers,
    save: async (id, draft) => {
      calls.push(`save ${id}`);
      saved.push(draft);
    },
    remove: async (id) => {
      calls.push(`delete ${id}`);
    },
  });
  return { timers, calls, saved, scheduler };
}

describe("draft saving", () => {
  it("saves 800 ms after the last change", async () => {
    const { timers, calls, saved, scheduler } = setup();
    scheduler.changed({ ...initial, ratio: "4:5" });
    timers.advance(500);
    scheduler.changed(edited);
    timers.advance(799);
    await settle();
    expect(calls).toEqual([]);
    timers.advance(1);
    await settle();
    expect(calls).toEqual([`save ${CLIP_ID}`]);
    expect(stateFromDraft(saved[0])).toEqual(edited);
  });

  it("leaves no draft after a change undone within 800 ms", async () => {
    const { timers, calls, scheduler } = setup();
    let h = commit(createHistory(initial), edited);
    scheduler.changed(h.present);
    timers.advance(300);
    h = undo(h);
    scheduler.changed(h.present);
    timers.advance(2000);
    await settle();
    expect(calls).toEqual([]);
  });

  it("deletes the stored draft when the edit returns to the unchanged state", async () => {
    const { timers, calls, scheduler } = setup();
    let h = commit(createHistory(initial), edited);
    scheduler.changed(h.present);
    timers.advance(800);
    h = undo(h);
    scheduler.changed(h.present);
    timers.advance(800);
    h = redo(h);
    scheduler.changed(h.present);
    timers.advance(800);
    await settle();
    expect(calls).toEqual([`save ${CLIP_ID}`, `delete ${CLIP_ID}`, `save ${CLIP_ID}`]);
  });

  it("deletes a draft the editor opened from once the edit is back to the seeded state", async () => {
    const { timers, calls, scheduler } = setup(true);
    scheduler.changed({ ...initial });
    timers.advance(800);
    await settle();
    expect(calls).toEqual([`delete ${CLIP_ID}`]);
  });

  it("flushes a pending save at once, and dispose drops it", async () => {
    const a = setup();
    a.scheduler.changed(edited);
    expect(a.scheduler.pending()).toBe(true);
    a.scheduler.flush();
    await settle();
    expect(a.calls).toEqual([`save ${CLIP_ID}`]);
    expect(a.scheduler.pending()).toBe(false);
    const b = setup();
    b.scheduler.changed(edited);
    b.scheduler.dispose();
    b.timers.advance(1000);
    await settle();
    expect(b.calls).toEqual([]);
  });

  // An export keeps the edit in the draft (the clip's records do not hold
  // it) but marks it exported: reopening says nothing about changes until
  // there are new ones.
  it("marks the draft exported when an export of the present state completes, and unmarks it at the next change", async () => {
    const { timers, calls, saved, scheduler } = setup();
    scheduler.changed(edited);
    timers.advance(800);
    scheduler.exported(edited);
    await settle();
    expect(calls).toEqual([`save ${CLIP_ID}`, `save ${CLIP_ID}`]);
    expect(saved.map(draftExported)).toEqual([false, true]);
    expect(stateFromDraft(saved[1])).toEqual(edited);

    const later = { ...edited, ratio: "4:5" };
    scheduler.changed(later);
    timers.advance(800);
    scheduler.changed(edited); // undone to the exported state: marked again
    timers.advance(800);
    await settle();
    expect(saved.map(draftExported)).toEqual([false, true, false, true]);
  });

  it.each([
    ["a change made before the export completed", true, []],
    ["a change waiting for its timer", false, [true]],
  ])("leaves the mark to the state exported, with %s", async (_, changedSince, marks) => {
    const { timers, saved, scheduler } = setup();
    scheduler.changed(edited);
    if (changedSince) {
      timers.advance(800);
      scheduler.changed({ ...edited, ratio: "4:5" });
      timers.advance(800);
      await settle();
      saved.length = 0;
    }
    scheduler.exported(edited);
    timers.advance(800);
    await settle();
    expect(saved.map(draftExported)).toEqual(marks);
  });

  it("marks a restored draft exported without a change, keeps an exported draft's mark, and writes nothing for an unchanged clip", async () => {
    const restored = setup(true, { state: edited, exported: false });
    restored.scheduler.exported(edited);
    await settle();
    expect(restored.saved.map(draftExported)).toEqual([true]);

    const reopened = setup(true, { state: edited, exported: true });
    reopened.scheduler.changed({ ...edited, ratio: "4:5" });
    reopened.timers.advance(800);
    reopened.scheduler.changed(edited);
    reopened.timers.advance(800);
    await settle();
    expect(reopened.saved.map(draftExported)).toEqual([false, true]);

    const unchanged = setup();
    unchanged.scheduler.exported(initial);
    await settle();
    expect(unchanged.calls).toEqual([]);
  });

  it("reads back only drafts of its own form", () => {
    expect(stateFromDraft(JSON.parse(JSON.stringify(draftOf(edited, true))))).toEqual(edited);
    expect(draftExported(JSON.parse(JSON.stringify(draftOf(edited, true))))).toBe(true);
    expect(draftExported(draftOf(edited))).toBe(false);
    expect(stateFromDraft(JSON.parse(JSON.stringify(draftOf(edited))))).toEqual(edited);
    expect(stateFromDraft(null)).toBeNull();
    expect(stateFromDraft({ version: 2, state: edited })).toBeNull();
    expect(stateFromDraft({ version: 1, state: { ...edited, segments: [{ start: "x" }] } })).toBeNull();
    expect(stateFromDraft({ version: 1, state: { ...edited, ratio: undefined } })).toBeNull();
  });
});

describe("history", () => {
  it("moves through snapshots and drops the redo list on a new commit", () => {
    let h = createHistory(1);
    h = commit(commit(h, 2), 3);
    h = undo(undo(h));
    expect(h.present).toBe(1);
    h = redo(h);
    expect(h.present).toBe(2);
    h = commit(h, 4);
    expect([h.present, h.future.length, h.past]).toEqual([4, 0, [1, 2]]);
    expect(undo(createHistory(1))).toEqual(createHistory(1));
    expect(commit(createHistory(0), 1, 0).past.length).toBe(0);
  });
});
