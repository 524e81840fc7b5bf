import { describe, expect, it } from 'vitest';
import {
  buildSaleDocumentContext,
  cashTenderTotals,
  normalizeDocumentContext,
  taxInvoiceTypeFor,
  type RawDocument,
  type SaleReceipt,
} from './documentContext';

const tenant = {
  name: 'Dune Goods',
  legalNameAr: 'سلع الكثبان',
  legalNameEn: 'Dune Goods Est.',
  vatNumber: '300000000000003',
  currency: 'SAR',
  timezone: 'Asia/Riyadh',
  address: { street: 'Olaya St', city: 'Riyadh' },
};

/** One sale with a product, a discounted line, a gift card issue and every kind of payment. */
function seededReceipt(): SaleReceipt {
  return {
    tenant,
    invoiceContext: { handoverBlocked: false, qrCodeData: 'AQpEdW5lIEdvb2Rz' },
    sale: {
      id: 'sale_1',
      saleNumber: 'S-000001',
      status: 'COMPLETED',
      createdAt: '2026-05-02T10:00:00Z',
      completedAt: '2026-05-02T10:01:00Z',
      notes: 'Leave at the door',
      terms: null,
      customFieldsDisplay: [{ key: 'table', label: 'Table', labelAr: 'الطاولة', type: 'TEXT', value: '4' }],
      createdBy: { user: { firstName: 'Noura', lastName: '' } },
      client: { firstName: 'Sara', lastName: 'Ali', isBusinessClient: true, vatNumber: '311111111111113', businessBuildingNumber: '12', businessCity: 'Riyadh' },
      items: [
        { id: 'i1', name: 'Latte', quantity: 2, unitPrice: 16.5, discount: 0, taxAmount: 4.3, totalPrice: 33 },
        { id: 'i2', name: 'Croissant', quantity: 1, unitPrice: 9, discount: 1.5, taxAmount: 0.98, totalPrice: 7.5 },
        { id: 'i3', name: 'Gift card', quantity: 2, unitPrice: 100, taxAmount: 0, totalPrice: 200, issuedGiftCards: [{ code: 'GC-1' }, { code: 'GC-2' }] },
      ],
      payments: [
        { id: 'p1', method: 'CASH', amount: 50, tenderedAmount: 50, changeAmount: 0, paidAt: '2026-05-02T10:01:00Z' },
        { id: 'p2', method: 'CASH', amount: 90, tenderedAmount: 100, changeAmount: 10 },
        { id: 'p3', method: 'CARD', amount: 50.5, reference: 'AUTH-9' },
        { id: 'p4', method: 'BANK_TRANSFER', amount: 25 },
        { id: 'p5', method: 'GIFT_CARD', amount: 25, reference: 'GC-OLD' },
      ],
      subtotalAmount: 209.22,
      discountAmount: 1.5,
      shippingAmount: 10,
      codFeeAmount: 5,
      taxAmount: 5.28,
      totalAmount: 240.5,
    },
  };
}

describe('buildSaleDocumentContext', () => {
  it('builds the context of a seeded sale', () => {
    const context = buildSaleDocumentContext(seededReceipt())!;
    expect(context.kind).toBe('sale');
    expect(context.doc).toMatchObject({
      number: 'S-000001',
      status: 'COMPLETED',
      issueDate: '2026-05-02T10:01:00Z',
      currency: 'SAR',
      notes: 'Leave at the door',
      cashierName: 'Noura',
      taxInvoiceType: 'standard',
    });
    expect(context.doc.customFields).toHaveLength(1);
    expect(context.items.map((item) => [item.name, item.lineTotal, item.discountAmount, item.taxAmount])).toEqual([
      ['Latte', 33, 0, 4.3],
      ['Croissant', 7.5, 1.5, 0.98],
      ['Gift card — GC-1, GC-2', 200, null, 0],
    ]);
    expect(context.payments.map((p) => [p.method, p.reference, p.tenderedAmount])).toEqual([
      ['CASH', null, 50],
      ['CASH', null, 100],
      ['CARD', 'AUTH-9', null],
      ['BANK_TRANSFER', null, null],
      ['GIFT_CARD', 'GC-OLD', null],
    ]);
    expect(context.totals).toEqual({
      subtotal: 209.22,
      discount: 1.5,
      shipping: 15,
      codFee: null,
      adjustment: null,
      tax: 5.28,
      total: 240.5,
      paid: 240.5,
      balanceDue: 0,
      cashTendered: 150,
      change: 10,
    });
    expect(context.client?.fullName).toBe('Sara Ali');
    expect(context.client?.address.formatted).toBe('12، Riyadh');
    expect(context.itemCount).toBe(3);
    expect(context.zatcaQr).toBe('AQpEdW5lIEdvb2Rz');
  });

  it.each([
    ['no receipt', null],
    ['no sale', { tenant }],
    ['no tenant', { sale: { id: 's' } }],
  ])('gives no context with %s', (_name, receipt) => {
    expect(buildSaleDocumentContext(receipt as SaleReceipt)).toBeNull();
  });

  it.each([
    ['handover blocked hides the QR payload', { handoverBlocked: true, qrCodeData: 'QR' }, null],
    ['no invoice context', undefined, null],
    ['an empty payload', { handoverBlocked: false, qrCodeData: '' }, null],
    ['the payload is kept byte for byte', { qrCodeData: 'AQ==\n+/x' }, 'AQ==\n+/x'],
  ])('%s', (_name, invoiceContext, expected) => {
    const receipt = { ...seededReceipt(), invoiceContext };
    expect(buildSaleDocumentContext(receipt)!.zatcaQr).toBe(expected);
  });

  it('leaves the cashier name empty when the creator has no name', () => {
    const receipt = seededReceipt();
    receipt.sale!.createdBy = { user: { firstName: ' ', lastName: '' } };
    expect(buildSaleDocumentContext(receipt)!.doc.cashierName).toBeNull();
    receipt.sale!.createdBy = { id: 'm1' };
    expect(buildSaleDocumentContext(receipt)!.doc.cashierName).toBeNull();
  });

  it('prints a restaurant guest check with its own lines and number, unpaid and without voided items', () => {
    const check: SaleReceipt = {
      tenant,
      sale: {
        id: 'ord_1',
        orderNumber: 'T-12',
        status: 'OPEN',
        createdAt: '2026-05-02T10:00:00Z',
        completedAt: '2026-05-02T10:00:00Z',
        totalAmount: 41,
        items: [
          { id: 'a', name: 'Karak', quantity: 2, unitPrice: 5, totalAmount: 10 },
          { id: 'b', name: 'Cake', quantity: 1, unitPrice: 25, totalAmount: 25, isVoided: true },
          { id: 'c', name: 'Soup', quantity: 1, unitPrice: 20, totalAmount: 20, status: 'VOIDED' },
          { id: 'd', name: 'Tea', quantity: 1, unitPrice: 31, totalAmount: 31 },
        ],
      },
    };
    const context = buildSaleDocumentContext(check)!;
    expect(context.kind).toBe('check');
    expect(context.doc.number).toBe('T-12');
    expect(context.doc.taxInvoiceType).toBeNull();
    expect(context.items.map((item) => [item.name, item.lineTotal])).toEqual([
      ['Karak', 10],
      ['Tea', 31],
    ]);
    expect(context.totals.paid).toBeNull();
    expect(context.totals.balanceDue).toBe(41);
    // The order brings no tax amount: it stays unknown, never a zero tax.
    expect(context.totals.tax).toBeNull();
    expect(context.payments).toEqual([]);
  });

  it('prints a paid restaurant sale as a sale, though its receipt also carries the order number', () => {
    const receipt = seededReceipt();
    receipt.sale!.orderNumber = 'T-12';
    const context = buildSaleDocumentContext(receipt)!;
    expect(context.kind).toBe('sale');
    expect(context.doc.number).toBe(receipt.sale!.saleNumber);
    expect(context.totals.balanceDue).toBe(0);
    expect(context.payments.length).toBeGreaterThan(0);
  });
});

describe('taxInvoiceTypeFor', () => {
  it.each([
    ['business client with a VAT number', 'sale', { isBusinessClient: true, vatNumber: '3100' }, 'standard'],
    ['business client without a VAT number', 'sale', { isBusinessClient: true, vatNumber: ' ' }, 'simplified'],
    ['private client', 'invoice', { isBusinessClient: false, vatNumber: '3100' }, 'simplified'],
    ['no client', 'recurring', null, 'simplified'],
    ['a kind that is no tax document', 'estimate', { isBusinessClient: true, vatNumber: '3100' }, null],
    ['a truthy flag that is not true', 'sale', { isBusinessClient: 'yes', vatNumber: '3100' }, 'simplified'],
  ])('%s', (_name, kind, client, expected) => {
    expect(taxInvoiceTypeFor(kind, client)).toBe(expected);
  });
});

function raw(overrides: Partial<RawDocument> = {}): RawDocument {
  return { kind: 'invoice', doc: {}, tenant: {}, totals: {}, ...overrides };
}

describe('normalizeDocumentContext', () => {
  it('keeps a type the document already carries', () => {
    expect(normalizeDocumentContext(raw({ doc: { taxInvoiceType: 'standard' } })).doc.taxInvoiceType).toBe('standard');
  });

  it.each([
    ['missing discount is null', {}, 'discount', null],
    ['null discount is 0', { discount: null }, 'discount', 0],
    ['text amounts parse', { tax: '12.5' }, 'tax', 12.5],
    ['nonsense amounts are 0', { subtotal: 'abc' }, 'subtotal', 0],
    ['null shipping is null', { shipping: null }, 'shipping', null],
    ['missing total is 0', {}, 'total', 0],
  ])('totals: %s', (_name, totals, key, expected) => {
    expect(normalizeDocumentContext(raw({ totals })).totals[key as 'tax']).toBe(expected);
  });

  it.each([
    ['only a business name', { businessName: 'Acme' }, 'Acme'],
    ['first name only', { firstName: 'Sara' }, 'Sara'],
    ['nothing', {}, ''],
  ])('client full name from %s', (_name, client, expected) => {
    expect(normalizeDocumentContext(raw({ client })).client?.fullName).toBe(expected);
  });

  it('formats an address of a building number and a city only', () => {
    const client = { businessBuildingNumber: ' 7 ', businessStreet: '', businessCity: 'Jeddah' };
    expect(normalizeDocumentContext(raw({ client })).client?.address.formatted).toBe('7\u060C Jeddah');
    expect(normalizeDocumentContext(raw({ client: {} })).client?.address.formatted).toBeNull();
  });

  it('defaults the lists and the payload', () => {
    const context = normalizeDocumentContext(raw({ installments: [{ id: 'x', sequence: 1, amount: 10 }] }));
    expect(context.items).toEqual([]);
    expect(context.payments).toEqual([]);
    expect(context.installments[0].paidAmount).toBe(0);
    expect(context.itemCount).toBe(0);
    expect(context.zatcaQr).toBeNull();
    expect(context.client).toBeNull();
  });
});

describe('cashTenderTotals', () => {
  it.each([
    ['two cash tenders', [{ tenderedAmount: 50, changeAmount: 5 }, { tenderedAmount: 100 }], { cashTendered: 150, change: 5 }],
    ['no tendered amounts', [{ amount: 10 }, { tenderedAmount: '' }, { tenderedAmount: null }], { cashTendered: null, change: null }],
    ['rounding halves upward', [{ tenderedAmount: 1.005, changeAmount: '0.125' }], { cashTendered: 1.01, change: 0.13 }],
    ['no list', undefined, { cashTendered: null, change: null }],
  ])('%s', (_name, payments, expected) => {
    expect(cashTenderTotals(payments)).toEqual(expected);
  });
});
