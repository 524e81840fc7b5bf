// The blocks of a document drawn in the real web view, measured: every size, weight, gap, padding
// and rule a block is drawn with is read back from the computed style and checked against the
// numbers the documents are designed to. A style rule that another rule outweighs, a length in
// the wrong unit or a rule lost in a rewrite shows here, where a unit test of the markup cannot
// see it.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startApp } from './harness.mjs';
import { SCREENS_BINARY } from './screens/session.mjs';

// Font sizes of the surfaces: 14 px on paper, 12 px on the roll, at the designs' 100 % scale.
const PAPER = 14;
const ROLL = 12;

const BLOCKS = [
  { id: 'h1', type: 'heading', level: 1, text: 'Heading one' },
  { id: 'h2', type: 'heading', level: 2, text: 'Heading two' },
  { id: 'h3', type: 'heading', level: 3, text: 'Heading three' },
  { id: 'tx', type: 'text', text: 'Thank you for your visit' },
  { id: 'cf', type: 'customField', label: 'Cashier', value: 'Sample' },
  { id: 'cs', type: 'customField', label: 'Branch', value: 'Main', layout: 'stacked' },
  { id: 'it', type: 'itemsTable', columns: ['name', 'quantity', 'unitPrice', 'total'] },
  { id: 'tt', type: 'totalsTable', rows: ['subtotal', 'tax', 'total'], emphasiseTotal: true },
  { id: 'pm', type: 'payments' },
  { id: 'is', type: 'installmentSchedule' },
  { id: 'sg', type: 'signature', label: 'Received by', lineLengthPx: 180, align: 'end', imageUrl: 'https://example.com/signature.png' },
  { id: 'tn', type: 'termsNotes', field: 'terms' },
  { id: 'ft', type: 'footer', pageNumber: 'pageOfN', children: [] },
];

const INSTALMENTS = [
  { id: 'in1', sequence: 1, dueDate: '2026-06-01', amount: 50, paidAmount: 50, status: 'PAID' },
  { id: 'in2', sequence: 2, dueDate: '2026-07-01', amount: 50, paidAmount: 0, status: 'DUE' },
];

// Reads the named computed properties of the first element matching each selector, with the
// theme's colours resolved the way the page resolves them.
const READ = `
  const [wanted] = args;
  const root = document.querySelector('.invoice-template-root') ?? document.body;
  const colour = (name) => {
    const probe = document.createElement('span');
    probe.style.color = 'var(' + name + ')';
    root.appendChild(probe);
    const value = getComputedStyle(probe).color;
    probe.remove();
    return value;
  };
  const colours = { ink: colour('--tpl-ink'), muted: colour('--tpl-muted'), accent: colour('--tpl-accent'), panel: '', border: colour('--tpl-border') };
  const panelProbe = document.createElement('span');
  panelProbe.style.backgroundColor = 'var(--tpl-panel-bg)';
  root.appendChild(panelProbe);
  colours.panel = getComputedStyle(panelProbe).backgroundColor;
  panelProbe.remove();
  const seen = {};
  for (const { selector, pseudo, properties } of wanted) {
    const element = document.querySelector(selector);
    if (!element) { seen[selector + (pseudo ?? '')] = null; continue; }
    const style = getComputedStyle(element, pseudo ?? null);
    const values = {};
    for (const property of properties) values[property] = style.getPropertyValue(property);
    seen[selector + (pseudo ?? '')] = values;
  }
  return { colours, seen };
`;

/**
 * One row: a selector, and the values its computed style must have. A number is a length in px
 * (within 0.05 px); `lineHeight` is a ratio of the font size; a colour named ink, muted, accent,
 * panel or border is the theme's.
 */
const paperCases = [
  ['level-1 heading', '.tpl-h1', { 'font-size': PAPER * 1.875, 'font-weight': '700', 'line-height': 1.25, 'margin-top': 0, 'margin-bottom': 0 }],
  ['level-2 heading', '.tpl-h2', { 'font-size': PAPER * 1.5, 'font-weight': '600', 'line-height': 1.25, 'margin-top': 0, 'margin-bottom': 0 }],
  ['level-3 heading', '.tpl-h3', { 'font-size': PAPER * 1.25, 'font-weight': '600', 'line-height': 1.25, 'margin-top': 0, 'margin-bottom': 0 }],
  ['text block', '.tpl-text', { 'margin-top': 0, 'margin-bottom': 0, 'margin-left': 0, 'margin-right': 0 }],
  ['inline custom field', '.tpl-cf-inline', { 'column-gap': PAPER * 0.5, 'align-items': 'baseline' }],
  ['custom field label', '.tpl-cf-inline .tpl-cf-label', { 'font-size': PAPER * 0.875, color: 'muted', 'white-space': 'nowrap' }],
  ['custom field value', '.tpl-cf-inline .tpl-cf-value', { 'font-weight': '500' }],
  ['stacked custom field label', '.tpl-cf-stacked .tpl-cf-label', { 'font-size': PAPER * 0.75, color: 'muted' }],
  ['custom-field list', '.tpl-custom-fields', { display: 'grid', 'row-gap': 8, 'column-gap': 8, 'margin-top': 16, 'margin-bottom': 16, 'break-inside': 'avoid' }],
  ['custom-field term', '.tpl-custom-fields dt', { 'font-weight': '700' }],
  ['custom-field value', '.tpl-custom-fields dd', { 'margin-left': 0, 'margin-right': 0 }],
  ['signature placement', '.tpl-sig', { display: 'flex', 'justify-content': 'flex-end' }],
  ['signature frame', '.tpl-sig-frame', { width: 180, 'flex-direction': 'column' }],
  ['signature image', '.tpl-sig-image', { 'max-height': 64, 'max-width': '100%', 'margin-bottom': 4 }],
  ['signature line', '.tpl-sig-line', { 'border-top-width': 1, 'border-top-style': 'solid', 'border-top-color': 'ink', width: 180 }],
  ['signature label', '.tpl-sig-label', { 'margin-top': 4, 'font-size': PAPER * 0.8, color: 'muted' }],
  ['terms block', '.tpl-tn', { 'font-size': PAPER * 0.875, color: 'ink' }],
  ['terms label', '.tpl-tn-label', { 'text-transform': 'uppercase', 'font-size': PAPER * 0.875 * 0.75, color: 'muted', 'font-weight': '600', 'letter-spacing': PAPER * 0.875 * 0.75 * 0.04, 'margin-bottom': 4 }],
  ['terms body', '.tpl-tn-body', { color: 'ink', 'white-space': 'pre-line' }],
  ['page number', '.tpl-page-number', { 'text-align': 'center', 'font-size': PAPER * 0.75, 'margin-top': 6, color: 'muted' }],
  ['page number on screen', '.tpl-page-number', { content: '"—"' }, '::after'],
  ['paper items table', '.tpl-items', { display: 'table', 'font-size': PAPER * 0.95, width: 'full', 'border-collapse': 'collapse' }],
  ['paper items header', '.tpl-items [role=columnheader]', { display: 'table-cell', 'padding-top': 8, 'padding-left': 10, 'text-transform': 'uppercase', 'font-size': PAPER * 0.95 * 0.75, 'letter-spacing': PAPER * 0.95 * 0.75 * 0.04, 'font-weight': '600', color: 'muted', 'border-bottom-width': 1 }],
  ['paper items cell', '.tpl-items .tpl-tbody [role=cell]', { display: 'table-cell', 'padding-top': 8, 'padding-bottom': 8, 'padding-left': 10, 'padding-right': 10, 'vertical-align': 'top', 'border-bottom-width': 1 }],
  ['last paper items row', '.tpl-items .tpl-tbody [role=row]:last-child [role=cell]', { 'border-bottom-width': 0 }],
  ['paper items number', '.tpl-items .tpl-tbody .tpl-col-total', { 'text-align': 'end', 'font-variant-numeric': 'tabular-nums', 'white-space': 'nowrap' }],
  ['paper totals table', '.tpl-totals', { display: 'table', 'border-collapse': 'collapse', 'font-size': PAPER * 0.9, 'min-width': 240 }],
  ['paper totals label', '.tpl-totals [role=row]:first-child [role=rowheader]', { display: 'table-cell', 'vertical-align': 'middle', 'padding-top': 6, 'padding-left': 12, color: 'muted', 'font-weight': '500', 'text-align': 'start', 'border-top-width': 0 }],
  ['paper totals amount', '.tpl-totals [role=row]:first-child [role=cell]', { 'vertical-align': 'middle', 'text-align': 'end', 'white-space': 'nowrap', 'font-variant-numeric': 'tabular-nums' }],
  ['totals rule between rows', '.tpl-totals [role=row]:nth-child(2) [role=rowheader]', { 'border-top-width': 1, 'border-top-color': 'border' }],
  ['emphasised total', '.tpl-totals .tpl-totals-emph [role=cell]', { color: 'accent', 'background-color': 'panel', 'font-size': PAPER * 0.9 * 1.05, 'font-weight': '700' }],
  ['payments', '.tpl-payments', { 'row-gap': 4 }],
  ['payment line', '.tpl-payment-row', { 'font-size': PAPER * 0.9, 'flex-wrap': 'wrap' }],
  ['payment method', '.tpl-payment-method', { 'font-weight': '600' }],
  ['payment reference', '.tpl-payment-ref', { color: 'muted', 'overflow-wrap': 'anywhere' }],
  ['payment amount', '.tpl-payment-amount', { 'font-weight': '600', 'font-variant-numeric': 'tabular-nums' }],
  ['instalment title', '.tpl-installments-title', { 'font-size': PAPER * 0.95, 'font-weight': '700' }],
  ['instalment table', '.tpl-installments-table', { display: 'table', 'border-collapse': 'collapse', 'font-size': PAPER * 0.9 }],
  ['instalment cell', '.tpl-installments-table [role=cell]', { display: 'table-cell', 'padding-top': 4, 'padding-left': 6, 'border-bottom-width': 1 }],
  ['instalment amount', '.tpl-installments-table [role=cell].tpl-col-amount', { 'text-align': 'end' }],
  ['instalment status', '.tpl-installments-table [role=cell].tpl-col-status', { 'text-align': 'end' }],
];

const thermalCases = [
  // Not a fixed layout: a 7-digit amount would be cut at its column's edge; the columns give way.
  ['roll items table', '.tpl-items', { display: 'table', 'font-size': ROLL * 0.85, 'table-layout': 'auto' }],
  ['roll items header', '.tpl-items [role=columnheader]', { 'text-transform': 'none', 'letter-spacing': 'normal', 'border-bottom-style': 'dashed', 'padding-top': 2, 'padding-bottom': 2 }],
  ['roll items name cell', '.tpl-items .tpl-tbody .tpl-col-name', { 'padding-top': 2, 'padding-bottom': 2, 'padding-left': 0, 'padding-right': 0, 'border-bottom-width': 0 }],
  ['roll items number cell', '.tpl-items .tpl-tbody .tpl-col-total', { 'padding-left': 4, 'padding-right': 0 }],
  ['roll items quantity', '.tpl-items .tpl-tbody .tpl-col-quantity', { 'text-align': 'center' }],
  ['roll totals', '.tpl-totals', { 'font-size': ROLL * 0.95, width: 'full' }],
  ['roll totals cell', '.tpl-totals [role=cell]', { 'padding-top': 2, 'padding-bottom': 2 }],
];

const plainCases = [
  ['plain receipt paper', '[data-testid="plain-receipt"]', { 'padding-top': 20, 'padding-bottom': 20, 'padding-left': 15, 'padding-right': 15, 'font-size': 11, 'line-height': 1.6, 'text-align': 'center' }],
  ['plain receipt logo', '.receipt-logo', { 'max-width': 130, 'max-height': 60, 'margin-bottom': 10 }],
  ['plain receipt title', '.receipt-title', { 'font-size': 16 }],
  ['offline stamp', '.receipt-offline-stamp', { 'border-top-width': 2, 'border-left-width': 2, 'padding-top': 8, 'padding-left': 8, 'font-weight': '600' }],
  ['plain receipt total', '.receipt-total', { 'font-size': 14, 'font-weight': '700', 'border-top-width': 1, 'border-top-style': 'solid' }],
];

// Every way a block differs from its numbers, so one run names them all.
function differences(label, actual, expected, colours, context) {
  if (!actual) return [`${label}: nothing drawn`];
  const found = [];
  for (const [property, want] of Object.entries(expected)) {
    const got = actual[property];
    const what = `${label}: ${property} is ${got}`;
    if (property === 'line-height') {
      if (!(Math.abs(parseFloat(got) / parseFloat(actual['font-size']) - want) < 0.01)) found.push(`${what}, not ${want} times the font size`);
    } else if (want === 'full') {
      if (!(Math.abs(parseFloat(got) - context.width) < 0.6)) found.push(`${what}, not the full ${context.width}px`);
    } else if (typeof want === 'number') {
      if (!(Math.abs(parseFloat(got) - want) < 0.05)) found.push(`${what}, not ${want}px`);
    } else if (want in colours) {
      if (got !== colours[want]) found.push(`${what}, not the theme's ${want} ${colours[want]}`);
    } else if (got !== want) {
      found.push(`${what}, not ${want}`);
    }
  }
  return found;
}

function wantedOf(cases) {
  return cases.map(([, selector, expected, pseudo]) => ({
    selector,
    pseudo,
    // The font size comes along for line heights given as ratios.
    properties: [...new Set([...Object.keys(expected), 'font-size'])],
  }));
}

describe('document blocks in the web view', () => {
  let app;
  before(async () => {
    // The document preview is built only into the page made for automation.
    app = await startApp({ binary: SCREENS_BINARY });
    await app.setWindowRect({ width: 1400, height: 1000 });
    await app.waitFor('typeof window.__QM_DOCUMENT_PREVIEW__ === "function"');
  });
  after(async () => {
    await app?.close();
  });

  async function draw(props) {
    await app.run('return window.__QM_DOCUMENT_PREVIEW__(args[0], "en");', [props]);
    return app.run(`await document.fonts.ready; return 0;`);
  }

  async function measure(cases, width) {
    const { colours, seen } = await app.run(READ, [wantedOf(cases)]);
    const found = cases.flatMap(([label, selector, expected, pseudo]) => differences(label, seen[selector + (pseudo ?? '')], expected, colours, { width }));
    assert.deepEqual(found, []);
  }

  // The width of the page's content box, which a full-width table fills.
  async function contentWidth() {
    return app.run(`const page = document.querySelector('.tpl-page'); const style = getComputedStyle(page);
      return page.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);`);
  }

  it('on paper', async () => {
    await draw({ slug: 'classic', surface: 'paper', lines: 3, blocks: BLOCKS, installments: INSTALMENTS });
    await measure(paperCases, await contentWidth());
  });

  it('on the receipt roll', async () => {
    await draw({ slug: 'thermal-receipt', surface: 'thermal', lines: 3, blocks: BLOCKS.filter((b) => b.id === 'it' || b.id === 'tt') });
    await measure(thermalCases, await contentWidth());
  });

  it('as the plain receipt of an offline sale', async () => {
    await draw({ plainReceipt: true, lines: 3 });
    await measure(plainCases, 0);
  });
});
