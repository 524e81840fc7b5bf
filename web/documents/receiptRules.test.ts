import { describe, expect, it } from 'vitest';
import {
  businessName,
  lineAmount,
  plainReceiptLines,
  printRefusal,
  receiptDocumentId,
  receiptWidth,
  selectReceiptTemplate,
  summarizeCashTenders,
  TemplateRefusal,
} from './receiptRules';
import { builtinTemplates } from './builtinTemplates';
import { defaultTheme } from './templateModel';

describe('selectReceiptTemplate', () => {
  it('uses the English classic design when the receipt names no template', () => {
    const chosen = selectReceiptTemplate({ sale: { id: 's' }, tenant: {} });
    expect(chosen.slug).toBe('classic');
    expect(chosen.thermalTree).toBe(builtinTemplates[0].thermalTree);
  });

  it('lays the business template theme over the defaults', () => {
    const own = { slug: 'own', thermalTree: { version: 1, blocks: [] }, paperTree: { version: 1, blocks: [] }, theme: { accentColor: '#123456' } };
    const chosen = selectReceiptTemplate({ template: own });
    expect(chosen.theme).toEqual({ ...defaultTheme, accentColor: '#123456' });
    expect(own.theme).toEqual({ accentColor: '#123456' });
  });

  it.each([
    ['a thermal tree without blocks', { thermalTree: { version: 1 } }],
    ['no thermal tree', { paperTree: { version: 1, blocks: [] } }],
    ['blocks that are not a list', { thermalTree: { blocks: 'text' } }],
    ['a template that is not a record', 'classic'],
  ])('refuses %s', (_name, template) => {
    expect(() => selectReceiptTemplate({ template })).toThrow(TemplateRefusal);
  });
});

describe('summarizeCashTenders', () => {
  it.each([
    ['two cash tenders', [{ kind: 'CASH', tendered: 50, change: 0 }, { kind: 'CASH', tendered: 100, change: 10 }], { tendered: 150, change: 10 }],
    ['a card-only sale', [{ kind: 'CARD', amount: 20 }], null],
    ['cash without a tendered amount', [{ kind: 'CASH', amount: 20, tendered: null }], null],
    ['non-numeric change counts zero', [{ kind: 'CASH', tendered: '20.005', change: 'x' }], { tendered: 20.01, change: 0 }],
    ['no list', undefined, null],
  ])('%s', (_name, tenders, expected) => {
    expect(summarizeCashTenders(tenders)).toEqual(expected);
  });
});

describe('receipt width', () => {
  const classic = builtinTemplates[0];
  const mini = builtinTemplates.find((t) => t.slug === 'thermal-mini')!;
  it.each([
    ['the printer wins over the theme', { width: '58mm' }, classic, '58mm'],
    ['no printer: the theme', null, mini, '58mm'],
    ['a printer without width: the theme', { width: '' }, classic, '80mm'],
    ['nothing at all', null, null, '80mm'],
  ])('%s', (_name, printer, template, expected) => {
    expect(receiptWidth(printer, template)).toBe(expected);
  });
});

describe('print refusals', () => {
  const base = { handoverBlocked: false, hasSale: true, templateRefused: false, resultStatus: 'COMPLETED', hasPrinter: true };
  it.each([
    ['a server sale prints', {}, null],
    ['clearance comes first', { handoverBlocked: true, templateRefused: true, hasPrinter: false }, 'invoiceHandoverBlocked'],
    ['a refused template', { templateRefused: true }, 'templateNoThermal'],
    ['no server sale for a completed sale', { hasSale: false }, 'retrieveServerReceipt'],
    ['no server sale and no result', { hasSale: false, resultStatus: undefined }, 'retrieveServerReceipt'],
    ['an offline sale prints its local receipt', { hasSale: false, resultStatus: 'OFFLINE_QUEUED' }, null],
    ['no printer', { hasPrinter: false }, 'noPrinter'],
  ])('%s', (_name, facts, expected) => {
    expect(printRefusal({ ...base, ...facts })).toBe(expected);
  });
});

describe('plain receipt values', () => {
  it.each([
    ['the sale id', { id: 'sale_9' }, { receiptNumber: 'OFF-1' }, { cartId: 'c1' }, 'sale_9'],
    ['the local receipt number', null, { receiptNumber: 'OFF-1' }, { cartId: 'c1' }, 'OFF-1'],
    ['a preview of the cart', null, null, { cartId: 'c1' }, 'preview-c1'],
  ])('document id: %s', (_name, sale, result, cart, expected) => {
    expect(receiptDocumentId(sale, result, cart)).toBe(expected);
  });

  it.each([
    [{ totalPrice: 12, totalAmount: 99 }, 12],
    [{ totalAmount: 7 }, 7],
    [{ total: 3 }, 3],
    [{ unitPrice: 2.5, quantity: 3 }, 7.5],
    [{ unitPrice: 'x', quantity: 3 }, 0],
  ])('line amount of %j', (line, expected) => {
    expect(lineAmount(line)).toBe(expected);
  });

  it('lists the sale items, else the cart lines, without voided items', () => {
    const sale = { items: [{ id: 'a', name: 'A', quantity: 1, totalPrice: 2 }, { id: 'b', name: 'B', isVoided: true }] };
    expect(plainReceiptLines(sale, { lines: [{ clientLineId: 'x' }] }).map((l) => l.item.name)).toEqual(['A']);
    expect(plainReceiptLines(null, { lines: [{ clientLineId: 'x', name: 'Cart line', unitPrice: 4, quantity: 2 }] })[0].amount).toBe(8);
    expect(plainReceiptLines(null, null)).toEqual([]);
  });

  it.each([
    [{ legalNameAr: 'س', legalNameEn: 'L', name: 'N' }, 'ar', 'س'],
    [{ legalNameAr: 'س', legalNameEn: 'L', name: 'N' }, 'en', 'L'],
    [{ name: 'N' }, 'ar', 'N'],
    [null, 'en', 'Store'],
  ])('business name of %j in %s', (tenant, language, expected) => {
    expect(businessName(tenant, { name: 'Store' }, language)).toBe(expected);
  });
});
