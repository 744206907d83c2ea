// @vitest-environment node
import { describe, expect, it } from "vitest";
import { cssColour } from "./colour";

describe("CSS colours", () => {
  it.each([
    ["#ffffff", "#ffffff"],
    ["#A0b1C2", "#a0b1c2"],
    ["A0B1C2", "#a0b1c2"],
    ["#fff", "#ffffff"],
    ["#f0c8", "#ff00cc"],
    ["#11223380", "#112233"],
    [" White ", "#ffffff"],
    ["rebeccapurple", "#663399"],
    ["aliceblue", "#f0f8ff"],
    ["yellowgreen", "#9acd32"],
    ["green", "#008000"],
    ["rgb(255,0,0)", "#ff0000"],
    ["rgba(0, 128, 255, 0.5)", "#0080ff"],
    ["rgb(100% 50% 0% / 25%)", "#ff8000"],
    ["RGB(300, -4, 12.6)", "#ff000d"],
    ["hsl(240, 100%, 50%)", "#0000ff"],
    ["hsla(120deg 100% 25% / .4)", "#008000"],
    ["hsl(0.5turn, 100%, 50%)", "#00ffff"],
    ["hsl(-120, 100%, 50%)", "#0000ff"],
  ])("%j is %j", (text, hex) => expect(cssColour(text)).toBe(hex));

  it.each([["banana"], [""], ["#ff"], ["#fffff"], ["#ggg"], ["rgb(1,2)"], ["rgb(1,2,3,4,5)"], ["rgb(a,b,c)"], ["lab(50% 40 59)"], ["transparent"], ["rgb(1,2,3"], ["hsl(10px, 1%, 1%)"], ["hsl(1constructor, 50%, 50%)"], [42], [null]])(
    "%j is no colour",
    (text) => expect(cssColour(text)).toBeNull(),
  );
});
