// Names people gave to files the library keeps under names of its own.
import type { T } from "../i18n";

const UUID = "[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}";
const KEPT = new RegExp(`^(.*)_${UUID}$`);
const BARE = new RegExp(`^${UUID}$`);

/**
 * A saved logo's name: the name of the file it was made from, which the core
 * keeps before the logo's id ("Studio-logo_<id>.png" shows as "Studio logo").
 * A logo saved without one (a bare id) is named by its place in the list.
 */
export function watermarkName(path: string, t: T, index?: number): string {
  const file = path.split("/").pop() ?? path;
  const dot = file.lastIndexOf(".");
  const base = dot > 0 ? file.slice(0, dot) : file;
  const kept = KEPT.exec(base);
  if (kept && kept[1].trim() !== "") return kept[1].replace(/[-_]+/g, " ").trim();
  if (BARE.test(base)) return index === undefined ? t("library.watermarks.unnamed") : t("library.watermarks.numbered", { n: index + 1 });
  return base;
}
