// @vitest-environment node
// No module of the page reaches itself through its relative imports: static
// imports and re-exports (type-only ones too) and import() of a literal path.
// A circle makes load order decide whether a binding is still undefined when
// it is first used, and ties modules together that should stay apart.
import { readdirSync, readFileSync, statSync } from "node:fs";
import ts from "typescript";
import { describe, expect, it } from "vitest";

type Graph = Map<string, string[]>;

/** A module path ("dir/file.ts", forward slashes) joined with a relative name and normalised. */
function join(dir: string, name: string): string {
  const parts: string[] = [];
  for (const part of `${dir}/${name}`.split("/")) {
    if (part === "..") parts.pop();
    else if (part !== "" && part !== ".") parts.push(part);
  }
  return parts.join("/");
}

const dirname = (file: string) => file.split("/").slice(0, -1).join("/");

const SOURCE = /\.tsx?$/;
const CANDIDATES = ["", ".ts", ".tsx", "/index.ts", "/index.tsx"];

/** The relative module paths a source names, as TypeScript's own scanner reads them. */
function importsOf(text: string): string[] {
  return ts
    .preProcessFile(text, true, true)
    .importedFiles.map((f) => f.fileName)
    .filter((name) => name.startsWith("./") || name.startsWith("../"));
}

/** The graph of source modules (keyed by path) over the given sources. */
function graphOf(sources: Map<string, string>): Graph {
  const graph: Graph = new Map();
  for (const [file, text] of sources) {
    const edges: string[] = [];
    for (const name of importsOf(text)) {
      const base = join(dirname(file), name);
      const target = CANDIDATES.map((ext) => base + ext).find((c) => SOURCE.test(c) && sources.has(c));
      if (target !== undefined && !edges.includes(target)) edges.push(target);
    }
    graph.set(file, edges);
  }
  return graph;
}

/** Every circle found by a depth-first walk, each as the modules along it, first one repeated at the end. */
function cyclesOf(graph: Graph): string[][] {
  const done = new Set<string>();
  const path: string[] = [];
  const onPath = new Set<string>();
  const cycles: string[][] = [];
  const visit = (node: string) => {
    path.push(node);
    onPath.add(node);
    for (const next of graph.get(node) ?? []) {
      if (onPath.has(next)) cycles.push([...path.slice(path.indexOf(next)), next]);
      else if (!done.has(next)) visit(next);
    }
    path.pop();
    onPath.delete(node);
    done.add(node);
  };
  for (const node of [...graph.keys()].sort()) if (!done.has(node)) visit(node);
  return cycles;
}

/** Every source under a folder, keyed by its path relative to that folder. */
function readTree(root: URL): Map<string, string> {
  const sources = new Map<string, string>();
  const walk = (dir: string) => {
    for (const entry of readdirSync(new URL(dir, root)).sort()) {
      const path = dir + entry;
      if (statSync(new URL(path, root)).isDirectory()) walk(`${path}/`);
      else if (SOURCE.test(entry)) sources.set(path, readFileSync(new URL(path, root), "utf8"));
    }
  };
  walk("");
  return sources;
}

describe("the import graph", () => {
  it("reads every kind of relative import and finds the circles it makes", () => {
    const sources = new Map([
      [
        "a/A.tsx",
        [
          '// import "../nowhere";',
          'import type { B } from "../b";',
          'import {',
          '  c,',
          '} from "./c";',
          'import "react";',
          'const s = "import(\\"../d\\")";',
        ].join("\n"),
      ],
      ["b/index.ts", 'export * from "./inner";'],
      ["b/inner.ts", 'export const lazy = () => import("../a/A");'],
      ["a/c.ts", 'import styles from "./c.css";\nexport const c = styles;'],
      ["d.ts", 'import { c } from "./a/c";'],
      ["e.ts", 'export { c } from "./f";'],
      ["f.ts", 'import type { E } from "./e";'],
    ]);
    const graph = graphOf(sources);
    expect(graph.get("a/A.tsx")).toEqual(["b/index.ts", "a/c.ts"]);
    expect(graph.get("a/c.ts")).toEqual([]);
    expect(cyclesOf(graph)).toEqual([
      ["a/A.tsx", "b/index.ts", "b/inner.ts", "a/A.tsx"],
      ["e.ts", "f.ts", "e.ts"],
    ]);
    expect(cyclesOf(new Map([["x.ts", ["x.ts"]]]))).toEqual([["x.ts", "x.ts"]]);
  });

  it("has no circle anywhere in the page's sources", () => {
    const sources = readTree(new URL("./", import.meta.url));
    expect(sources.size).toBeGreaterThan(50);
    expect(sources.has("frame/Frame.tsx")).toBe(true);
    const circles = cyclesOf(graphOf(sources)).map((c) => c.join(" -> "));
    expect(circles).toEqual([]);
  });
});
