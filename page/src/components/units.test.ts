import { beforeAll, describe, expect, it } from "vitest";
import { calibrationPhase } from "../frame/Setup";
import { costText } from "../getclips/sections";
import { changeLanguage, initI18n, translate as t } from "../i18n";
import { watermarkName } from "./names";
import { formatBytes, formatClock, formatDate, formatScore, toDate } from "./format";
import { modelName, modelText } from "./models";

beforeAll(() => initI18n());

describe("human units", () => {
  it.each([
    [0.85, "en", "85%"],
    [0.855, "en", "86%"],
    [1, "en", "100%"],
    [0, "en", "0%"],
    [0.5, "de", "50 %"],
    [3, "en", "100%"],
    [Number.NaN, "en", "–"],
  ])("score %d in %s reads %s", (score, lang, out) => expect(formatScore(score, lang).replace(/\u00a0/g, " ")).toBe(out));

  it.each([
    [965, "en", "965B"],
    [965, "de", "965 B"],
    [1_250_000, "en", "1.2 MB"],
    [1_250_000, "de", "1,2 MB"],
    [1_250_000, "fr", "1,2 Mo"],
    [30 * 1024 * 1024, "de", "30 MB"],
    [Number.NaN, "de", "–"],
  ])("%d bytes in %s read %s", (n, lang, out) => expect(formatBytes(n, lang).replace(/[\u00a0\u202f]/g, " ")).toBe(out));

  it.each([
    [0.0134, "en", "0.01"],
    [0.0134, "de", "0,01"],
    [0.00067, "de", "0,0007"],
    [1.5, "fr", "1,50"],
  ])("a cost of %d dollars in %s reads %s", (usd, lang, out) => expect(costText(usd, lang)).toBe(out));

  it.each([
    // One rule: to the nearest unit shown, halves up, carrying into minutes and hours.
    [26_660, false, "0:27"],
    [26_660, true, "0:26.7"],
    [26_640, true, "0:26.6"],
    [154_600, false, "2:35"],
    [154_400, false, "2:34"],
    [59_960, true, "1:00.0"],
    [59_500, false, "1:00"],
    [3_599_500, false, "1:00:00"],
    [-1500, true, "-0:01.5"],
    [-40, true, "0:00.0"],
    [Number.POSITIVE_INFINITY, false, "–"],
  ])("%d ms (tenths %s) read %s", (ms, tenths, out) => expect(formatClock(ms, tenths)).toBe(out));

  it("names the models in the user's language and keeps the core's words for one it does not know", async () => {
    expect(modelText({ id: "qwen3.5-9b", label: "Built-in", blurb: "core words" }, t)).toEqual({
      label: "Built-in",
      blurb: expect.stringMatching(/^Runs on your computer/),
    });
    expect(modelName("openai-luna", t)).toBe("GPT-5.6 Luna");
    expect(modelText({ id: "other", label: "Other", blurb: "as the core says" }, t)).toEqual({ label: "Other", blurb: "as the core says" });
    expect(modelName("gpt-x", t)).toBe("gpt-x");
    await changeLanguage("de");
    try {
      expect(modelText({ id: "qwen3.5-9b" }, t).label).toBe("Eingebaut");
      expect(modelText({ id: "openai-luna" }, t).blurb).toMatch(/günstigsten/);
    } finally {
      await changeLanguage("en");
      localStorage.clear();
    }
  });

  it.each([
    ["/d/logos/Studio-logo_0b7e6f1c-2a4d-4e8b-9c3f-5d6e7f8a9b0c.png", undefined, "Studio logo"],
    ["/d/logos/0b7e6f1c-2a4d-4e8b-9c3f-5d6e7f8a9b0c.png", 2, "Logo 3"],
    ["/d/logos/0b7e6f1c-2a4d-4e8b-9c3f-5d6e7f8a9b0c.png", undefined, "Logo"],
    ["/d/logos/brand.webp", undefined, "brand"],
  ])("logo %s (place %s) is named %s", (path, index, out) => expect(watermarkName(path, t, index)).toBe(out));

  it.each([
    ["1797508808", "2026-12-17T12:00:08.000Z"],
    [1797508808.25, "2026-12-17T12:00:08.250Z"],
    ["2026-12-17 12:00:08", "2026-12-17T12:00:08.000Z"],
    ["2026-12-17T12:00:08Z", "2026-12-17T12:00:08.000Z"],
    ["not a date", null],
    ["", null],
  ])("the stored moment %s is %s", (value, out) => expect(toDate(value)?.toISOString() ?? null).toBe(out));

  it("writes a moment as a date of the language, never as the stored text", () => {
    expect(formatDate("1797508808", "en")).toMatch(/^Dec 17, 2026, \d{1,2}:\d\d\s?[AP]M$/);
    expect(formatDate("1797508808", "de")).toMatch(/^17\.12\.2026, \d\d:\d\d$/);
    expect(formatDate("garbage", "en")).toBe("–");
  });

  it.each([
    ["testing_export", "Measuring: exporting a test clip"],
    ["checking_hardware", "Measuring: checking the hardware"],
    ["a_new_phase", undefined],
    ["", undefined],
  ])("the benchmark step %s reads %s", (phase, out) => expect(calibrationPhase(phase, t)).toBe(out));
});
