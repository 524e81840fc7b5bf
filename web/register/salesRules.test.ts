import { describe, expect, it } from 'vitest';
import { canRefund, initialRefundRequest, refundBody, refundFormError, requestAmount, salesListPath, type ReceiptSale } from './salesRules';

const sale: ReceiptSale = {
  id: 's1',
  status: 'COMPLETED',
  totalAmount: 57.5,
  items: [
    { id: 'a', name: 'Latte', totalPrice: 19.9 },
    { id: 'b', name: 'Cake', totalAmount: '10.20' },
    { id: 'c', name: 'Bag' },
  ],
};

describe('refund form', () => {
  it('starts as a cash refund of the whole total with a credit note', () => {
    expect(initialRefundRequest(sale)).toEqual({
      status: 'REFUNDED', refundReason: '', refundMethod: 'CASH', createCreditNote: true, skipStockRestore: false, refundAmount: 57.5,
    });
    expect(initialRefundRequest({}).refundAmount).toBe(0);
  });

  it('moves the ticked items, the whole sale for a void, else the typed amount', () => {
    const form = { ...initialRefundRequest(sale), refundAmount: '12.30' };
    expect(requestAmount(form, sale, ['b', 'a'])).toBe(30.1);
    expect(requestAmount(form, sale, ['c'])).toBe(0);
    expect(requestAmount(form, sale, [])).toBe(12.3);
    expect(requestAmount({ ...form, status: 'VOIDED' }, sale, ['a'])).toBe(57.5);
  });

  it.each([
    ['a refund of items', 'REFUNDED', ['b', 'a'], { refundItemIds: ['b', 'a'] }],
    ['a refund of an amount', 'REFUNDED', [], { refundAmount: 12.3 }],
    ['a void, whatever was ticked', 'VOIDED', ['a'], {}],
  ] as const)('sends %s', (_label, status, ticked, extra) => {
    const form = { ...initialRefundRequest(sale), status, refundReason: 'Damaged', refundMethod: 'CARD' as const, refundAmount: '12.30' };
    expect(refundBody(form, ticked)).toEqual({
      status, refundReason: 'Damaged', refundMethod: 'CARD', createCreditNote: true, skipStockRestore: false, ...extra,
    });
  });

  it.each([
    ['57.50', 'Damaged', [], ''],
    ['0.01', 'Damaged', [], ''],
    ['57.51', 'Damaged', [], 'refundAmountInvalid'],
    ['0', 'Damaged', [], 'refundAmountInvalid'],
    ['-1', 'Damaged', [], 'refundAmountInvalid'],
    ['1.005', 'Damaged', [], 'refundAmountInvalid'],
    ['12a', 'Damaged', [], 'refundAmountInvalid'],
    ['', 'Damaged', [], 'refundAmountInvalid'],
    ['999', 'Damaged', ['a'], ''],
    ['10', 'ab', [], 'reasonRequired'],
    ['10', '   abc   ', [], ''],
  ])('amount %j, reason %j, ticked %j: %j', (amount, reason, ticked, expected) => {
    const form = { ...initialRefundRequest(sale), refundAmount: amount, refundReason: reason };
    expect(refundFormError(form, sale, ticked)).toBe(expected);
  });

  it('needs no amount for a void', () => {
    expect(refundFormError({ ...initialRefundRequest(sale), status: 'VOIDED', refundAmount: '', refundReason: 'Wrong till' }, sale, [])).toBe('');
  });

  it('is offered for completed sales to members who may refund', () => {
    expect(canRefund(sale, true)).toBe(true);
    expect(canRefund(sale, false)).toBe(false);
    expect(canRefund({ status: 'REFUNDED' }, true)).toBe(false);
    expect(canRefund(null, true)).toBe(false);
  });

  it('lists sales with the query in order', () => {
    expect(salesListPath('loc_1', 'S-10', 3)).toBe('/sales?locationId=loc_1&search=S-10&page=3&limit=50');
  });
});
