import { afterEach, describe, expect, it } from "vitest";
import { fileNameOf, folderOf, rememberFolder, saveTarget, suggestPath } from "./files";

afterEach(() => localStorage.clear());

describe("where a save starts", () => {
  it.each([
    ["The best moment", ".mp4", "The best moment.mp4"],
    ["a/b\\c\nd", ".mp4", "a b c d.mp4"],
    ["../../etc/passwd", ".txt", "etc passwd.txt"],
    ["   ", ".mp4", "clip.mp4"],
    ["x".repeat(300), ".srt", `${"x".repeat(100)}.srt`],
  ])("names the file for %j as %s", (title, ext, out) => expect(fileNameOf(title, ext)).toBe(out));

  // The core takes names of at most 255 bytes: a title of wide characters
  // is cut to fit with its extension, between whole characters (an emoji
  // with its skin tone or its joined parts is never split).
  const bytes = (s: string) => new TextEncoder().encode(s).length;
  const graphemes = (s: string) => Array.from(new Intl.Segmenter(undefined, { granularity: "grapheme" }).segment(s), (g) => g.segment);
  it.each([
    ["a 104-character Chinese title", "这是一个关于如何在家中种植番茄的详细视频教程".repeat(5).slice(0, 104), ".mp4"],
    ["Chinese with a long extension", "长".repeat(120), ".json"],
    ["skin-toned emoji", "👍🏽".repeat(60), ".mp4"],
    ["joined emoji", "👩🏽‍💻".repeat(40), ".mp4"],
    ["flags", "🇫🇷🇩🇪".repeat(50), ".srt"],
    ["accented letters written apart", "e\u0301".repeat(200), ".txt"],
  ])("keeps the name for %s within 255 bytes, cut between whole characters", (_, title, ext) => {
    const name = fileNameOf(title, ext);
    expect(bytes(name)).toBeLessThanOrEqual(255);
    expect(name.endsWith(ext)).toBe(true);
    const base = name.slice(0, -ext.length);
    expect(base.length).toBeGreaterThan(0);
    expect(title.startsWith(base)).toBe(true);
    // The cut falls between the title's own characters, and as late as fits.
    const whole = graphemes(title);
    const kept = graphemes(base);
    expect(kept).toEqual(whole.slice(0, kept.length));
    if (kept.length < 100) expect(bytes(base + whole[kept.length] + ext)).toBeGreaterThan(255);
  });

  it.each([
    // [typed, what stands there, the file written]
    ["/home/u/Videos", "folder", "/home/u/Videos/Best bit.mp4"],
    ["/home/u/Videos/", null, "/home/u/Videos/Best bit.mp4"],
    ["  /home/u/Videos/  ", null, "/home/u/Videos/Best bit.mp4"],
    ["/home/u/Videos/best", "missing", "/home/u/Videos/best.mp4"],
    ["/home/u/Videos/best.mp4", "missing", "/home/u/Videos/best.mp4"],
    ["/home/u/Videos/best.MOV", "file", "/home/u/Videos/best.MOV"],
    ["/home/u/Videos/take 3.5", "missing", "/home/u/Videos/take 3.5.mp4"],
    ["/home/u/.hidden", "missing", "/home/u/.hidden.mp4"],
    ["/home/u/Videos/best", null, null], // not known yet
    ["Videos/best.mp4", "missing", null],
    ["/home/u/a\nb.mp4", "missing", null],
  ] as const)("resolves %j (%s) to %j", (typed, kind, out) => expect(saveTarget(typed, "Best bit.mp4", ".mp4", kind)).toBe(out));

  it("suggests the folder saved into last, else the given one, else nothing", () => {
    expect(suggestPath("c.mp4")).toBe("");
    expect(suggestPath("c.mp4", "/home/u/talks")).toBe("/home/u/talks/c.mp4");
    expect(suggestPath("c.mp4", "relative/dir")).toBe("");
    rememberFolder("/home/u/out/first.mp4");
    expect(suggestPath("c.mp4", "/home/u/talks")).toBe("/home/u/out/c.mp4");
    rememberFolder("/srv/exports/", true);
    expect(suggestPath("c.mp4")).toBe("/srv/exports/c.mp4");
    rememberFolder("/clip.mp4");
    expect(suggestPath("c.mp4")).toBe("/c.mp4");
    rememberFolder("no-folder.mp4"); // not absolute: the last folder stays
    expect(suggestPath("c.mp4")).toBe("/c.mp4");
    expect(folderOf("/a/b/c.mp4")).toBe("/a/b");
  });
});
