// State changes that carry a rule of the model (windows re-laid for a new
// ratio, a layout switch, each carrying the caption and the texts along) and the mapping
// between source and clip time.
import { relaid, withLayout } from "./layouts";
import { frameSizes } from "./open";
import { CAPTION_PLACE, rehomeCaption, rehomeTexts, type Place } from "./placement";
import { keptClipToSource, keptSegments, keptSourceToClip } from "./timeline";
import type { EditorState, FrameSizes, LayoutName, VideoRecord } from "./types";

/**
 * The state with a new output ratio: every preset segment's windows laid out
 * for the new frame, and a caption at its default place moved to the default
 * place of the new windows (`jobPlace`: the job's caption place).
 */
export function setRatio(state: EditorState, ratio: string, video: VideoRecord, jobPlace: Place = CAPTION_PLACE): EditorState {
  if (ratio === state.ratio) return state;
  const { out, src } = frameSizes(ratio, video);
  const after = rehomeCaption(state, { ...state, ratio, segments: state.segments.map((s) => relaid(s, out, src)) }, jobPlace);
  return rehomeTexts(state, after, frameSizes(state.ratio, video).out, out);
}

/**
 * The state with one segment switched to another layout (its follow keys
 * start over), and a caption at its default place moved to the default place
 * of the new layouts.
 */
export function setSegmentLayout(
  state: EditorState,
  segmentId: string,
  layout: LayoutName,
  sizes: FrameSizes,
  jobPlace: Place = CAPTION_PLACE,
): EditorState {
  const segments = state.segments.map((s) => (s.id === segmentId ? withLayout(s, layout, sizes.out, sizes.src) : s));
  return rehomeTexts(state, rehomeCaption(state, { ...state, segments }, jobPlace), sizes.out, sizes.out);
}

/** The clip time of source time `t`, or null when no kept segment holds it (start included, end excluded). */
export function sourceToClip(segments: readonly { start: number; end: number }[], t: number): number | null {
  return keptSourceToClip(keptSegments(segments), t);
}

/** The source time shown at clip time `tl` (the last frame for times at or past the end); null without segments. */
export function clipToSource(segments: readonly { start: number; end: number }[], tl: number): number | null {
  return keptClipToSource(keptSegments(segments), tl);
}
