// Ids for editor items (segments, timeline items): unique within a page's life.
let counter = 0;
export function newId(prefix = "e"): string {
  counter += 1;
  return `${prefix}${Date.now().toString(36)}${counter.toString(36)}`;
}
