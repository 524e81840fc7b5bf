import { describe, expect, it } from 'vitest';
import {
  humanizeMethod,
  installmentStatusLabel,
  itemColumnsOf,
  paperColumnWidths,
  thermalColumnWidths,
  totalsRows,
} from './tableRules';
import type { DocumentTotals } from './documentContext';

const totals = (fields: Partial<DocumentTotals>): DocumentTotals => ({
  subtotal: 100,
  shipping: null,
  codFee: null,
  adjustment: null,
  discount: null,
  tax: 15,
  total: 115,
  paid: 115,
  balanceDue: 0,
  cashTendered: null,
  change: null,
  ...fields,
});

describe('item column widths', () => {
  it.each([
    [['name', 'quantity', 'total'], { name: 53.33, quantity: 13.33, total: 33.33 }],
    [['name'], { name: 100 }],
    [['name', 'quantity', 'unitPrice', 'tax', 'total'], { name: 33.06, quantity: 8.26, unitPrice: 19.01, tax: 19.01, total: 20.66 }],
  ])('thermal %j', (columns, expected) => {
    expect(thermalColumnWidths(itemColumnsOf(columns))).toEqual(expected);
  });

  it.each([
    ['scaled when the sum exceeds 100', ['name', 'quantity', 'total'], { name: 60, total: 60 }, { name: 50, total: 50 }],
    ['the rest shared by the others', ['name', 'quantity', 'total'], { name: 50 }, { name: 50, quantity: 25, total: 25 }],
    ['no widths given', ['name', 'total'], undefined, {}],
    ['only non-positive widths', ['name', 'total'], { name: 0, total: -5 }, {}],
    ['a width of an unlisted column is ignored', ['name', 'total'], { tax: 40 }, {}],
    ['nonsense values count as absent', ['name', 'total'], { name: 'wide', total: 30 }, { name: 70, total: 30 }],
  ])('paper: %s', (_name, columns, widths, expected) => {
    expect(paperColumnWidths(itemColumnsOf(columns), widths)).toEqual(expected);
  });

  it('keeps only known columns, each once', () => {
    expect(itemColumnsOf(['name', 'price', 'name', 'total', 7])).toEqual(['name', 'total']);
    expect(itemColumnsOf('name')).toEqual([]);
  });
});

describe('totals rows', () => {
  const labels = (rows: ReturnType<typeof totalsRows>) => rows.map((row) => row.label);

  it('adds delivery before the total and the tender rows after everything', () => {
    const rows = totalsRows(['subtotal', 'tax', 'total'], { kind: 'sale', totals: totals({ shipping: 15, cashTendered: 200, change: 5 }) }, {}, true);
    expect(labels(rows)).toEqual(['Subtotal', 'Tax', 'Delivery', 'Total', 'Cash received', 'Change']);
    expect(rows.find((row) => row.key === 'total')?.emphasised).toBe(true);
  });

  it.each([
    ['no tender rows when no cash was tendered', totals({ cashTendered: null, change: 3 }), ['subtotal', 'discount', 'tax', 'total', 'paid', 'balance'], 6],
    ['zero extras are not shown', totals({ shipping: 0, codFee: 0, adjustment: 0 }), ['total'], 1],
    ['every extra in order', totals({ shipping: 1, codFee: 2, adjustment: -3 }), ['total'], 4],
    ['an unknown key draws an empty zero row', totals({}), ['bogus'], 1],
  ])('%s', (_name, source, keys, count) => {
    expect(totalsRows(keys, { kind: 'sale', totals: source }, {}, false)).toHaveLength(count);
  });

  it('shows a missing amount as zero and an unknown row without a label', () => {
    const rows = totalsRows(['discount', 'bogus'], { kind: 'sale', totals: totals({ discount: null }) }, {}, false);
    expect(rows.map((row) => [row.label, row.amount])).toEqual([
      ['Discount', 0],
      ['', 0],
    ]);
  });

  it('leaves the paid row out of a guest check', () => {
    const rows = totalsRows(['total', 'paid', 'balance'], { kind: 'check', totals: totals({ paid: null, balanceDue: 115 }) }, {}, false);
    expect(labels(rows)).toEqual(['Total', 'Balance due']);
  });

  it.each([
    ['a check whose order carries no tax leaves the row out', 'check', null, ['Subtotal', 'Total']],
    ['a check with the order\'s tax shows it', 'check', 5.97, ['Subtotal', 'Tax', 'Total']],
    ['a sale without a tax amount still shows the row', 'sale', null, ['Subtotal', 'Tax', 'Total']],
  ])('%s', (_name, kind, tax, expected) => {
    expect(labels(totalsRows(['subtotal', 'tax', 'total'], { kind, totals: totals({ tax }) }, {}, false))).toEqual(expected);
  });

  it.each([
    [{ language: 'ar' }, 'الإجمالي'],
    [{ language: 'ar', bilingual: true }, 'Total الإجمالي'],
    [{}, 'Total'],
  ])('labels in theme %j', (theme, expected) => {
    expect(totalsRows(['total'], { kind: 'sale', totals: totals({}) }, theme, false)[0].label).toBe(expected);
  });
});

describe('payments and installments', () => {
  it.each([
    ['BANK_TRANSFER', 'Bank Transfer'],
    ['cash', 'Cash'],
    ['GIFT_CARD_2', 'Gift Card 2'],
    [null, ''],
  ])('humanizeMethod(%j)', (method, expected) => {
    expect(humanizeMethod(method)).toBe(expected);
  });

  it.each([
    ['PARTIAL', { language: 'ar' }, 'مسدد جزئيًا'],
    ['PAID', {}, 'Paid'],
    ['ON_HOLD', { language: 'ar' }, 'ON_HOLD'],
    [null, {}, ''],
    ['constructor', {}, 'constructor'],
  ])('status %j in %j', (status, theme, expected) => {
    expect(installmentStatusLabel(status, theme)).toBe(expected);
  });
});
