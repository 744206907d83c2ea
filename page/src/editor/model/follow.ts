// Camera follow: the requests for "plan_preset_follows" and "plan_follow"
// and how their answers land in the segments' windows.
import type { EditorApi, EditorSegment, EditorState, FollowRequest, FollowResult, FollowTarget, FrameSizes, PresetFollowRequest, WindowFollow } from "./types";

/** The request for a preset segment's windows; null for a "Custom" segment. */
export function presetFollowRequest(videoId: string, seg: EditorSegment, sizes: FrameSizes): PresetFollowRequest | null {
  void videoId; void seg; void sizes;
  throw new Error("not built yet");
}
/** The segment with the answer's keys stored in its windows. */
export function applyPresetFollows(seg: EditorSegment, answer: readonly WindowFollow[]): EditorSegment {
  void answer;
  return seg;
}
/** The request for one window of a segment. */
export function followRequest(videoId: string, seg: EditorSegment, windowIndex: number, sizes: FrameSizes, target: FollowTarget): FollowRequest {
  void videoId; void seg; void windowIndex; void sizes; void target;
  throw new Error("not built yet");
}
export function applyFollow(seg: EditorSegment, windowIndex: number, answer: FollowResult): EditorSegment {
  void windowIndex; void answer;
  return seg;
}
/** Plan the follows of every preset segment anew (after an editor analysis completed). */
export async function replanPresetFollows(
  state: EditorState,
  videoId: string,
  sizes: FrameSizes,
  api: Pick<EditorApi, "planPresetFollows">,
): Promise<EditorState> {
  void videoId; void sizes; void api;
  return state;
}
