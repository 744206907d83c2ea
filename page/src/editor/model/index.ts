// The editor model's public face.
export * from "./types";
export * from "./layouts";
export * from "./snap";
export * from "./seed";
export * from "./history";
export * from "./draft";
export * from "./musicGain";
export * from "./follow";
export * from "./plan";
export * from "./open";
export { newId } from "./ids";
export * from "./timeline";
export * from "./layers";
export { deepEqual } from "./equal";
export * from "./analysis";
export * from "./edits";
export * from "./camera";
export * from "./placement";
