import { afterEach, describe, expect, it, vi } from "vitest";
import { migrateTextStyles, parseOldTextStyles } from "./textStyles";

afterEach(() => localStorage.clear());

describe("old text styles", () => {
  it("keeps only entries with a label and a style naming a font", () => {
    const raw = JSON.stringify([
      { label: "Bold", style: { fontFamily: "Inter", size: 40 } },
      { label: "No font", style: { size: 12 } },
      { label: "", style: { fontFamily: "Inter" } },
      { name: "Legacy", style: { font: "Mono" } },
      "junk",
    ]);
    expect(parseOldTextStyles(raw).map((e) => e.label)).toEqual(["Bold", "Legacy"]);
    expect(parseOldTextStyles("{not json")).toEqual([]);
    expect(parseOldTextStyles(null)).toEqual([]);
  });

  it("saves each as a text style preset and removes the key", async () => {
    localStorage.setItem("vorlane-text-styles", JSON.stringify([{ label: "Big", style: { fontFamily: "Inter" } }]));
    const save = vi.fn().mockResolvedValue({});
    expect(await migrateTextStyles(save)).toBe(1);
    expect(save).toHaveBeenCalledWith("Big", "text", { fontFamily: "Inter" });
    expect(localStorage.getItem("vorlane-text-styles")).toBeNull();
    expect(await migrateTextStyles(save)).toBe(0); // read once
    expect(save).toHaveBeenCalledTimes(1);
  });

  it("keeps the key when a save fails", async () => {
    localStorage.setItem("vorlane-text-styles", JSON.stringify([{ label: "Big", style: { fontFamily: "Inter" } }]));
    await migrateTextStyles(vi.fn().mockRejectedValue({ message: "db", support: true }));
    expect(localStorage.getItem("vorlane-text-styles")).not.toBeNull();
  });
});
