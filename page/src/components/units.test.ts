import { beforeAll, describe, expect, it } from "vitest";
import { calibrationPhase } from "../frame/Setup";
import { initI18n, translate as t } from "../i18n";
import { watermarkName } from "./names";
import { formatDate, formatScore, toDate } from "./ui";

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
