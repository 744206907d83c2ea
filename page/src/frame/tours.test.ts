import { describe, expect, it } from "vitest";
import { placeCard } from "./Tours";

describe("a tour card beside what it explains", () => {
  const card = { width: 320, height: 140 };
  const win = { width: 1440, height: 900, left: 232 };
  it.each([
    ["below a target near the top", { top: 100, left: 300, width: 600, height: 40 }, { top: 152, left: 300, side: "below" }],
    ["above a target near the bottom", { top: 800, left: 300, width: 200, height: 40 }, { top: 648, left: 300, side: "above" }],
    ["inside the window for a target at its right edge", { top: 100, left: 1400, width: 30, height: 30 }, { top: 142, left: 1104, side: "below" }],
    ["beside a target as tall as the window", { top: 20, left: 260, width: 600, height: 860 }, { top: 20, left: 872, side: "corner" }],
    ["in the view's lower left corner without a target, clear of the notices", null, { top: 744, left: 248, side: "corner" }],
  ])("%s", (_, target, out) => expect(placeCard(target, card, win)).toEqual(out));
});
