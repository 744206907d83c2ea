// The editor model's commands bound to the page's command wrappers.
import * as api from "../../api";
import type { EditorApi } from "./types";

export const editorApi: EditorApi = {
  getClip: api.getClip,
  getVideo: api.getVideo,
  getJob: api.getJob,
  getTranscript: api.getTranscript,
  getPeaks: api.getPeaks,
  getClipPlan: api.getClipPlan,
  getClipDraft: api.getClipDraft,
  getCutSnapWindowMs: api.getCutSnapWindowMs,
  listAssets: api.listAssets,
  listWatermarks: api.listWatermarks,
  saveClipDraft: api.saveClipDraft,
  deleteClipDraft: api.deleteClipDraft,
  planPresetFollows: api.planPresetFollows,
  planFollow: api.planFollow,
  getMusicGain: api.getMusicGain,
};
