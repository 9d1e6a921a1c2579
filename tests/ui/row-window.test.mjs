import test from "node:test";
import assert from "node:assert/strict";
import { cellRange, joinRanges } from "../../ui/app/row-window.js";

// A grid of rows 100 pixels apart, in a view 300 pixels tall, with one row of overscan.
const range = (count, columns, top) => cellRange({ count, columns, pitch: 100, top, viewport: 300, overscan: 1 });

test("the cells drawn are whole grid rows around the view", () => {
  const cases = [
    // [count, columns, list top in the view, expected]
    [0, 3, 0, { from: 0, to: 0 }],
    [5, 1, 0, { from: 0, to: 4 }], // rows 0–2 in view, one after
    [5, 3, 0, { from: 0, to: 5 }], // fewer cells than the view holds: every one, the last row short
    [2000, 1, 0, { from: 0, to: 4 }],
    [2000, 3, -1000, { from: 27, to: 42 }], // scrolled to row 10: rows 9–13
    [2000, 3, -1050, { from: 27, to: 45 }], // half a row scrolled: the row cut at each edge is drawn
    [2000, 1, -199700, { from: 1996, to: 2000 }], // scrolled to the end: nothing past it
    [10, 1, 500, { from: 0, to: 0 }], // the list below the view: nothing to draw yet
    [10, 1, -5000, { from: 10, to: 10 }], // the list above the view
  ];
  for (const [count, columns, top, expected] of cases) {
    assert.deepEqual(range(count, columns, top), expected, `${count} cells, ${columns} columns, top ${top}`);
  }
});

test("a revealed row joins the rows drawn", () => {
  assert.deepEqual(joinRanges({ from: 3, to: 9 }, { from: 9, to: 12 }), { from: 3, to: 12 });
  assert.deepEqual(joinRanges({ from: 3, to: 9 }, { from: 0, to: 3 }), { from: 0, to: 9 });
});
