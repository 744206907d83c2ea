// Camera follow: the requests for "plan_preset_follows" and "plan_follow"
// and how their answers land in the segments' windows.
import { isPreset, presetWindows, windowAspectPx } from "./layouts";
import type {
  EditorApi,
  EditorSegment,
  EditorState,
  EditorWindow,
  FollowRequest,
  FollowResult,
  FollowTarget,
  FrameSizes,
  PlanKey,
  PresetFollowRequest,
  TimeRange,
  WindowFollow,
} from "./types";

/** A segment's source range for the follow planner: start rounded down, end up. */
export function followRange(seg: { start: number; end: number }): TimeRange {
  return { start_ms: Math.floor(seg.start), end_ms: Math.ceil(seg.end) };
}

const pair = (s: { w: number; h: number }): [number, number] => [s.w, s.h];

/** The request for a preset segment's windows; null for a "Custom" or empty segment. */
export function presetFollowRequest(videoId: string, seg: EditorSegment, sizes: FrameSizes): PresetFollowRequest | null {
  if (!isPreset(seg.layout) || !(seg.end > seg.start)) return null;
  const windows = presetWindows(seg.layout, sizes.out, sizes.src);
  return {
    videoId,
    range: followRange(seg),
    frames: windows.map((w) => ({ ...w.frame })),
    intents: windows.map((w) => w.intent),
    out: pair(sizes.out),
    dims: pair(sizes.src),
  };
}

function withKeys(w: EditorWindow, keys: readonly PlanKey[], personId: number | null): EditorWindow {
  const copied = keys.map((k) => ({ ...k, view: { ...k.view } }));
  return { ...w, keys: copied, personId, view: copied.length > 0 ? { ...copied[0].view } : w.view };
}

/**
 * The segment with the answer's keys stored in its windows; a window the
 * answer leaves out is no longer followed (its keys are cleared). Answers
 * naming a window the segment lacks are ignored.
 */
export function applyPresetFollows(seg: EditorSegment, answer: readonly WindowFollow[]): EditorSegment {
  const byIndex = new Map<number, WindowFollow>();
  for (const f of answer) byIndex.set(f.index, f);
  const windows = seg.windows.map((w, i) => {
    const f = byIndex.get(i);
    return f ? withKeys(w, f.keys, f.person_id ?? null) : { ...w, keys: [], personId: null };
  });
  return { ...seg, windows };
}

/** The request for one window of a segment. */
export function followRequest(
  videoId: string,
  seg: EditorSegment,
  windowIndex: number,
  sizes: FrameSizes,
  target: FollowTarget,
): FollowRequest {
  const w = seg.windows[windowIndex];
  if (!w) throw new RangeError(`segment has no window ${windowIndex}`);
  return {
    videoId,
    range: followRange(seg),
    aspectPx: windowAspectPx(w.frame, sizes.out),
    dims: pair(sizes.src),
    target,
  };
}

/** The segment with one window's keys replaced by the answer of "plan_follow". */
export function applyFollow(seg: EditorSegment, windowIndex: number, answer: FollowResult): EditorSegment {
  if (!seg.windows[windowIndex]) return seg;
  const windows = seg.windows.map((w, i) => (i === windowIndex ? withKeys(w, answer.keys, answer.person_id ?? null) : w));
  return { ...seg, windows };
}

/** The persons other windows of the segment already follow (for a "fresh" target). */
export function takenPersons(seg: EditorSegment, except: number): number[] {
  const out: number[] = [];
  seg.windows.forEach((w, i) => {
    if (i !== except && w.personId !== null && !out.includes(w.personId)) out.push(w.personId);
  });
  return out;
}

/** The follow answer of one preset segment, tied to the segment as it was asked for. */
export interface SegmentFollows {
  segmentId: string;
  start: number;
  end: number;
  layout: EditorSegment["layout"];
  answer: WindowFollow[];
}

/**
 * Ask "plan_preset_follows" for every preset segment of `state`. A failed
 * request leaves its segment out of the result; the first failure is
 * reported through `onError`.
 */
export async function planPresetSegmentFollows(
  state: EditorState,
  videoId: string,
  sizes: FrameSizes,
  api: Pick<EditorApi, "planPresetFollows">,
  onError?: (error: unknown) => void,
): Promise<SegmentFollows[]> {
  let reported = false;
  const asked = state.segments.flatMap((seg) => {
    const request = presetFollowRequest(videoId, seg, sizes);
    return request ? [{ seg, request }] : [];
  });
  const answers = await Promise.all(
    asked.map(async ({ seg, request }): Promise<SegmentFollows | null> => {
      try {
        const answer = await api.planPresetFollows(request);
        return { segmentId: seg.id, start: seg.start, end: seg.end, layout: seg.layout, answer };
      } catch (e) {
        if (!reported) onError?.(e);
        reported = true;
        return null;
      }
    }),
  );
  return answers.filter((a): a is SegmentFollows => a !== null);
}

/**
 * The answers applied to `state` (which may have moved on since they were
 * asked for): an answer lands only on a segment that still has the same id,
 * range and layout.
 */
export function applySegmentFollows(state: EditorState, follows: readonly SegmentFollows[]): EditorState {
  if (follows.length === 0) return state;
  const segments = state.segments.map((s) => {
    const f = follows.find((x) => x.segmentId === s.id);
    return f && f.start === s.start && f.end === s.end && f.layout === s.layout ? applyPresetFollows(s, f.answer) : s;
  });
  return { ...state, segments };
}

/** Plan the follows of every preset segment anew (after an editor analysis completed). */
export async function replanPresetFollows(
  state: EditorState,
  videoId: string,
  sizes: FrameSizes,
  api: Pick<EditorApi, "planPresetFollows">,
  onError?: (error: unknown) => void,
): Promise<EditorState> {
  return applySegmentFollows(state, await planPresetSegmentFollows(state, videoId, sizes, api, onError));
}
