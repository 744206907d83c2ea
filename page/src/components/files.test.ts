import { afterEach, describe, expect, it } from "vitest";
import { fileNameOf, folderOf, rememberFolder, suggestPath } from "./files";

afterEach(() => localStorage.clear());

describe("where a save starts", () => {
  it.each([
    ["The best moment", ".mp4", "The best moment.mp4"],
    ["a/b\\c\nd", ".mp4", "a b c d.mp4"],
    ["../../etc/passwd", ".txt", "etc passwd.txt"],
    ["   ", ".mp4", "clip.mp4"],
    ["x".repeat(300), ".srt", `${"x".repeat(100)}.srt`],
  ])("names the file for %j as %s", (title, ext, out) => expect(fileNameOf(title, ext)).toBe(out));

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
