// Compares what a printer gets with what the screen drew: two 1-bit bitmaps of the same element
// at the same scale (1 = ink; rows of ceil(width / 8) bytes, leftmost dot in the top bit), one from
// the page's raster path, the other the drawing of the element reduced by the same rule.
//
// Two rules, both loose enough for the difference between two renderers of the same layout and
// tight enough for what goes wrong on paper:
// - cells: in 8 x 8-dot cells, wherever one side has ink the other has ink in that cell or next to
//   it (a word missing, a line shifted by a cell, a receipt shrunk or cut);
// - line edges: each line of the drawing (rows with ink between blank rows) starts and ends on
//   paper within 2 dots of where it does on screen, plus one screen pixel for the drawing's own
//   grid (letters drawn apart, a column of amounts whose ends wander, a roll scaled down).

export const CELL = 8;
export const EDGE_DOTS = 2;
/**
 * What a print that went wrong shows beyond doubt: an edge 5 dots away (letters drawn apart move
 * a line's ends by 9 and more, a wandering amount by up to 20), more than two cells differing. The
 * smaller differences the finer rules still find are listed, not failed: the renderer's own glyph
 * widths on long lines and a line of mixed scripts.
 */
export const GROSS = { edge: 5, strayCells: 2 };
const RULE_ROWS = 4;

/** A bitmap from the base64 text of its bytes. */
export function bitmapOf({ width, height, bits }) {
  return { width, height, bits: typeof bits === 'string' ? Buffer.from(bits, 'base64') : bits };
}

function inkAt(map, x, y) {
  if (x < 0 || y < 0 || x >= map.width || y >= map.height) return false;
  return (map.bits[y * Math.ceil(map.width / 8) + (x >> 3)] & (0x80 >> (x & 7))) !== 0;
}

function cellsOf(map, columns, rows) {
  const cells = new Uint8Array(columns * rows);
  const stride = Math.ceil(map.width / 8);
  for (let y = 0; y < map.height; y++) {
    for (let byte = 0; byte < stride; byte++) {
      const value = map.bits[y * stride + byte];
      if (!value) continue;
      for (let bit = 0; bit < 8; bit++) {
        if (value & (0x80 >> bit)) cells[Math.floor(y / CELL) * columns + Math.floor((byte * 8 + bit) / CELL)] = 1;
      }
    }
  }
  return cells;
}

function cellFaults(one, other, columns, rows, what) {
  const faults = [];
  for (let cy = 0; cy < rows; cy++) {
    for (let cx = 0; cx < columns; cx++) {
      if (!one[cy * columns + cx]) continue;
      let near = false;
      for (let dy = -1; dy <= 1 && !near; dy++) {
        for (let dx = -1; dx <= 1 && !near; dx++) {
          const x = cx + dx;
          const y = cy + dy;
          near = x >= 0 && y >= 0 && x < columns && y < rows && other[y * columns + x] === 1;
        }
      }
      if (!near) faults.push(`${what} at dots ${cx * CELL},${cy * CELL}`);
    }
  }
  return faults;
}

/** The drawing's lines: runs of rows with ink, each with its first and last inked dot. */
export function linesOf(map) {
  const lines = [];
  let open = null;
  for (let y = 0; y <= map.height; y++) {
    let first = -1;
    let last = -1;
    if (y < map.height) {
      for (let x = 0; x < map.width; x++) {
        if (inkAt(map, x, y)) {
          if (first < 0) first = x;
          last = x;
        }
      }
    }
    if (first >= 0) {
      if (!open) open = { top: y, bottom: y, start: first, end: last };
      else Object.assign(open, { bottom: y, start: Math.min(open.start, first), end: Math.max(open.end, last) });
    } else if (open) {
      lines.push(open);
      open = null;
    }
  }
  return lines;
}

function extentIn(map, top, bottom) {
  let start = Infinity;
  let end = -Infinity;
  for (let y = Math.max(0, top); y <= Math.min(map.height - 1, bottom); y++) {
    for (let x = 0; x < map.width; x++) {
      if (inkAt(map, x, y)) {
        start = Math.min(start, x);
        end = Math.max(end, x);
      }
    }
  }
  return { start, end };
}

/**
 * Where `printed` departs from `drawn`; an empty list when they agree. Both bitmaps are at the
 * printer's scale and width; their heights may differ by rounding. `pixelDots`: how many dots one
 * screen pixel of the drawing spans; `edge`: the dots a line's ends may move; `strayCells`: how
 * many cells may differ before any is reported.
 */
export function paperFaults(printed, drawn, { pixelDots = 0, edge = EDGE_DOTS, strayCells = 0 } = {}) {
  // An edge of the drawing is known to a whole screen pixel (the reduction to one bit decides each
  // pixel of an anti-aliased edge as a whole): one is added.
  const edgeDots = edge + pixelDots;
  const faults = [];
  if (printed.width !== drawn.width) return [`printed ${printed.width} dots wide, drawing ${drawn.width}`];
  if (Math.abs(printed.height - drawn.height) > CELL) faults.push(`printed ${printed.height} rows long, drawing ${drawn.height}`);
  const columns = Math.ceil(printed.width / CELL);
  const rows = Math.ceil(Math.max(printed.height, drawn.height) / CELL);
  const p = cellsOf(printed, columns, rows);
  const d = cellsOf(drawn, columns, rows);
  const cells = [...cellFaults(p, d, columns, rows, 'ink on paper only'), ...cellFaults(d, p, columns, rows, 'ink on screen only')];
  if (cells.length > strayCells) faults.push(...cells);
  const drawnLines = linesOf(drawn);
  const { dx, dy } = placement(linesOf(printed), drawnLines);
  // A row of rounding between the two scalings: the printed line is looked for one row either side.
  for (const line of drawnLines) {
    // A rule a cell thin (a dashed border) ends where its dashes do, which the two renderers start
    // differently: the cells compare it.
    if (line.bottom - line.top < RULE_ROWS) continue;
    const onPaper = extentIn(printed, line.top + dy - 1, line.bottom + dy + 1);
    const moved = [];
    if (Math.abs(onPaper.start - dx - line.start) > edgeDots) moved.push(`starts at dot ${onPaper.start} on paper, ${line.start} on screen`);
    if (Math.abs(onPaper.end - dx - line.end) > edgeDots) moved.push(`ends at dot ${onPaper.end} on paper, ${line.end} on screen`);
    if (moved.length) faults.push(`line at rows ${line.top}-${line.bottom} ${moved.join(', ')}`);
  }
  return faults;
}

// How far a screenshot may sit from the element's own box: its edges are whole screen pixels,
// about two dots each at a printer's scale.
const PLACEMENT_DOTS = 3;

const median = (values) => {
  if (!values.length) return 0;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

/**
 * The shift of the whole paper against the drawing, from the lines both show: the median move of
 * line tops and of line edges, each at most PLACEMENT_DOTS (a larger one is a fault, not rounding).
 */
function placement(printedLines, drawnLines) {
  const tops = [];
  const edges = [];
  for (const line of drawnLines) {
    const twin = printedLines.find((p) => Math.abs(p.top - line.top) <= PLACEMENT_DOTS && Math.abs(p.bottom - p.top - (line.bottom - line.top)) <= 1);
    if (!twin) continue;
    tops.push(twin.top - line.top);
    edges.push(twin.start - line.start, twin.end - line.end);
  }
  const clamp = (v) => Math.max(-PLACEMENT_DOTS, Math.min(PLACEMENT_DOTS, v));
  return { dx: clamp(median(edges)), dy: clamp(median(tops)) };
}
