// The comparison of paper and drawing on small made-up bitmaps: what it lets pass as the rounding
// of two renderers, and what it reports.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { GROSS, linesOf, paperFaults } from './paper.mjs';

/** A 1-bit bitmap with ink in each rectangle [x0, y0, x1, y1] (inclusive). */
function bitmap(width, height, boxes) {
  const stride = Math.ceil(width / 8);
  const bits = Buffer.alloc(stride * height);
  for (const [x0, y0, x1, y1] of boxes) {
    for (let y = y0; y <= y1; y++) for (let x = x0; x <= x1; x++) bits[y * stride + (x >> 3)] |= 0x80 >> (x & 7);
  }
  return { width, height, bits };
}

// Two lines of "text" and an amount at the end of the second.
const DRAWN = [
  [10, 4, 90, 12],
  [10, 20, 40, 28],
  [70, 20, 118, 28],
];

describe('paper against drawing', () => {
  const cases = [
    ['the same bitmap', DRAWN, []],
    ['edges a dot or two off and a row lower', [[11, 5, 91, 13], [9, 21, 40, 29], [71, 21, 120, 29]], []],
    ['the whole paper 3 dots to the side and 2 rows lower', DRAWN.map(([x0, y0, x1, y1]) => [x0 + 3, y0 + 2, x1 + 3, y1 + 2]), []],
    ['an amount ending 4 dots early', [[10, 4, 90, 12], [10, 20, 40, 28], [66, 20, 114, 28]], [/ends at dot 114 on paper, 118 on screen/]],
    ['a line starting 3 dots late', [[13, 4, 90, 12], [10, 20, 40, 28], [70, 20, 118, 28]], [/starts at dot 13 on paper, 10 on screen/]],
    ['a word missing on paper', [[10, 4, 90, 12], [70, 20, 118, 28]], [/ink on screen only/, /starts at dot 70/]],
    ['ink on paper where the screen has none', [...DRAWN, [10, 50, 30, 56]], [/ink on paper only at dots 8,48/]],
    ['the whole roll drawn smaller', DRAWN.map(([x0, y0, x1, y1]) => [Math.round(x0 * 0.85), y0, Math.round(x1 * 0.85), y1]), [/ends at dot 77/]],
  ];
  for (const [name, printed, expected] of cases) {
    it(name, () => {
      const faults = paperFaults(bitmap(128, 64, printed), bitmap(128, 64, DRAWN));
      if (!expected.length) assert.deepEqual(faults, []);
      for (const pattern of expected) assert.ok(faults.some((f) => pattern.test(f)), `${pattern} in:\n${faults.join('\n')}`);
    });
  }

  it('allows a screen pixel more where the drawing is coarser than the paper', () => {
    const moved = [[10, 4, 90, 12], [10, 20, 40, 28], [70, 20, 122, 28]];
    assert.notDeepEqual(paperFaults(bitmap(128, 64, moved), bitmap(128, 64, DRAWN)), []);
    assert.deepEqual(paperFaults(bitmap(128, 64, moved), bitmap(128, 64, DRAWN), { pixelDots: 2 }), []);
  });

  it('at the gross level lets a few dots and a stray cell pass, not 6 dots', () => {
    const near = [[10, 4, 90, 12], [10, 20, 40, 28], [66, 20, 114, 28], [120, 50, 122, 52]];
    assert.notDeepEqual(paperFaults(bitmap(128, 64, near), bitmap(128, 64, DRAWN)), []);
    assert.deepEqual(paperFaults(bitmap(128, 64, near), bitmap(128, 64, DRAWN), GROSS), []);
    const far = [[10, 4, 90, 12], [10, 20, 40, 28], [64, 20, 112, 28]];
    assert.ok(paperFaults(bitmap(128, 64, far), bitmap(128, 64, DRAWN), GROSS).some((f) => /ends at dot 112/.test(f)));
  });

  it('refuses a bitmap of another width, and notes one of another length', () => {
    assert.deepEqual(paperFaults(bitmap(120, 64, DRAWN), bitmap(128, 64, DRAWN)), ['printed 120 dots wide, drawing 128']);
    assert.ok(paperFaults(bitmap(128, 80, DRAWN), bitmap(128, 64, DRAWN)).includes('printed 80 rows long, drawing 64'));
  });

  it('reads lines as runs of inked rows with their outer edges', () => {
    assert.deepEqual(linesOf(bitmap(128, 64, DRAWN)), [
      { top: 4, bottom: 12, start: 10, end: 90 },
      { top: 20, bottom: 28, start: 10, end: 118 },
    ]);
  });
});
