import { describe, expect, it } from 'vitest';
import { createCart, createCartLine, type Cart } from './cartModel';
import {
  canStartNewSale,
  checkoutPayloadRefusal,
  distributeCashReceived,
  makeCheckoutPayload,
  offlineSaleScopes,
  quickCashAmounts,
  validatePayment,
  type Quote,
  type Tender,
} from './tenders';

let n = 0;
const tender = (kind: string, amount: number, reference = ''): Tender => ({ tenderId: `t${++n}`, kind, amount, reference });

describe('validatePayment', () => {
  it.each<[string, unknown, Tender[], unknown, Partial<ReturnType<typeof validatePayment>>]>([
    ['exact cash with change', 10, [tender('CASH', 10)], 50, { issue: '', valid: true, change: 40, tendered: 50, cash: 10, remaining: 0 }],
    ['split with short cash', 10, [tender('CASH', 4), tender('CARD', 6)], 3, { issue: 'cashInsufficient', valid: false }],
    ['overpaid by tenders', 10, [tender('CARD', 6), tender('CASH', 6)], 6, { issue: 'paymentOverpaid', remaining: -2 }],
    ['remaining', 10, [tender('CARD', 6)], '', { issue: 'paymentRemaining', remaining: 4 }],
    ['zero total, no tenders', 0, [], '', { issue: '', valid: true, remaining: 0, change: 0 }],
    ['zero total with a tender', 0, [tender('CASH', 1)], 1, { issue: 'invalidPayment' }],
    ['gift reference blank comes before remaining', 10, [tender('GIFT_CARD', 2, '   ')], '', { issue: 'giftReferenceRequired' }],
    ['float sums compare in minor units', 0.3, [tender('CARD', 0.1), tender('CARD', 0.2)], '', { issue: '', valid: true }],
    ['a zero tender', 10, [tender('CARD', 10), tender('CASH', 0)], 0, { issue: 'invalidPayment' }],
    ['an unreadable tender', 10, [tender('CARD', Number.NaN)], '', { issue: 'invalidPayment' }],
    ['no tenders for a total', 10, [], '', { issue: 'invalidPayment' }],
    ['unreadable total', 'x', [tender('CARD', 10)], '', { issue: 'invalidPayment' }],
    ['cash received missing', 10, [tender('CASH', 10)], '', { issue: 'cashInsufficient', change: 0, tendered: 10 }],
    ['card only ignores cash received', 10, [tender('CARD', 10)], 5, { issue: '', change: 0, tendered: 0, cash: 0 }],
    ['cash received exactly the cash due', 10, [tender('CASH', 10)], 10, { issue: '', valid: true, change: 0, tendered: 10, cash: 10 }],
    ['short cash gives no change', 10, [tender('CASH', 4), tender('CARD', 6)], 3, { issue: 'cashInsufficient', change: 0, tendered: 3, cash: 4 }],
    ['a gift card is not cash', 10, [tender('GIFT_CARD', 10, 'GC-1')], '', { issue: '', valid: true, cash: 0, change: 0, tendered: 0 }],
    ['a bank transfer is not cash', 10, [tender('BANK_TRANSFER', 10, 'TR-9')], 20, { issue: '', valid: true, cash: 0, change: 0, tendered: 0 }],
    ['gift card, transfer and cash: only the cash is counted', 10, [tender('GIFT_CARD', 3, 'GC-1'), tender('BANK_TRANSFER', 5), tender('CASH', 2)], 5, { issue: '', valid: true, cash: 2, change: 3, tendered: 5 }],
  ])('%s', (_name, total, tenders, cash, expected) => {
    expect(validatePayment(total, tenders, cash)).toMatchObject(expected);
  });
});

describe('distributeCashReceived', () => {
  it('puts the whole excess on the last cash tender', () => {
    const out = distributeCashReceived([tender('CASH', 5), tender('CARD', 2), tender('CASH', 3)], 20);
    expect(out.map((t) => [t.kind, t.tendered, t.change])).toEqual([
      ['CASH', 5, 0],
      ['CARD', undefined, undefined],
      ['CASH', 15, 12],
    ]);
  });

  it('tenders each cash amount exactly when less was received, and copies the tenders', () => {
    const given = [tender('CASH', 5), tender('CASH', 3)];
    const out = distributeCashReceived(given, 4);
    expect(out.map((t) => [t.tendered, t.change])).toEqual([
      [5, 0],
      [3, 0],
    ]);
    expect(given[0].tendered).toBeUndefined();
    expect(distributeCashReceived([tender('CARD', 5)], 10)).toEqual([expect.objectContaining({ kind: 'CARD' })]);
  });
});

describe('checkout payload refusals', () => {
  const cart = (): Cart => {
    const c = createCart({ tenantId: 't', locationId: 'l', deviceId: 'd', operatorId: 'm', profile: 'RETAIL', currency: 'SAR', pricesTaxInclusive: true });
    c.lines.push(createCartLine({ id: 'p', name: 'P', price: 10 }));
    return c;
  };
  const quoteFor = (c: Cart, extra: Partial<Quote> = {}): Quote => ({
    quoteId: 'q1',
    cartId: c.cartId,
    idempotencyKey: c.idempotencyKey,
    subtotal: 8.7,
    tax: 1.3,
    discount: 0,
    total: 10,
    currency: 'SAR',
    ...extra,
  });
  const now = Date.parse('2026-01-01T12:00:00.000Z');

  it.each<[string, (c: Cart) => [Cart, Quote, Tender[]], string | null]>([
    ['empty cart', (c) => [{ ...c, lines: [] }, quoteFor(c), [tender('CASH', 10)]], 'errRefreshTotal'],
    ['quote of another cart', (c) => [c, quoteFor(c, { cartId: 'other' }), [tender('CASH', 10)]], 'errRefreshTotal'],
    ['quote made before the key changed', (c) => [c, quoteFor(c, { idempotencyKey: 'old' }), [tender('CASH', 10)]], 'errRefreshTotal'],
    ['expired one second ago', (c) => [c, quoteFor(c, { expiresAt: new Date(now - 1000).toISOString() }), [tender('CASH', 10)]], 'errTotalExpired'],
    ['expiring right now', (c) => [c, quoteFor(c, { expiresAt: new Date(now).toISOString() }), [tender('CASH', 10)]], 'errTotalExpired'],
    ['unparseable expiry never expires', (c) => [c, quoteFor(c, { expiresAt: 'soon' }), [tender('CASH', 10)]], null],
    ['expiry checked before the tenders', (c) => [c, quoteFor(c, { expiresAt: new Date(now - 1).toISOString() }), []], 'errTotalExpired'],
    ['no tenders for a total', (c) => [c, quoteFor(c), []], 'errInvalidPayment'],
    ['a tender of 0', (c) => [c, quoteFor(c), [tender('CASH', 10), tender('CARD', 0)]], 'errInvalidPayment'],
    ['a tender amount as text', (c) => [c, quoteFor(c), [{ ...tender('CASH', 10), amount: '10' as unknown as number }]], 'errInvalidPayment'],
    ['tenders short of the total', (c) => [c, quoteFor(c), [tender('CASH', 9.99)]], 'errPaymentsMustEqual'],
    ['zero total with no tenders', (c) => [c, quoteFor(c, { total: 0 }), []], null],
    ['float tenders equal in minor units', (c) => [c, quoteFor(c, { total: 0.3 }), [tender('CARD', 0.1), tender('CARD', 0.2)]], null],
  ])('%s', (_name, make, expected) => {
    const [c, q, t] = make(cart());
    expect(checkoutPayloadRefusal(c, q, t, now)).toBe(expected);
  });

  it('builds a copy that shares nothing with the live cart', () => {
    const c = cart();
    const payload = makeCheckoutPayload(c, quoteFor(c), [tender('CASH', 10)], (k) => new Error(k), now);
    c.lines[0].quantity = 5;
    c.notes = 'changed';
    expect(payload.cart.lines[0].quantity).toBe(1);
    expect(payload.cart.notes).toBe('');
    expect(() => makeCheckoutPayload(c, quoteFor(c), [], (k) => new Error(k), now)).toThrow('errInvalidPayment');
  });
});

describe('quick cash amounts', () => {
  it.each([
    [23.5, [23.5, 30, 50, 100]],
    [30, [30, 50, 100]],
    [100, [100]],
    [0.3, [0.3, 10, 50, 100]],
    [0, []],
    [Number.NaN, []],
  ])('%s', (cash, expected) => {
    expect(quickCashAmounts(cash)).toEqual(expected);
  });
});

describe('sale gates', () => {
  it('needs both restaurant order scopes offline for a restaurant cart, sales:create otherwise', () => {
    expect(offlineSaleScopes({ source: 'RESTAURANT' })).toEqual(['restaurantOps:orders:create', 'restaurantOps:orders:settle']);
    expect(offlineSaleScopes({ source: 'RETAIL' })).toEqual(['sales:create']);
  });

  it.each([
    [null, false, false, false, true],
    [null, false, true, false, false],
    [{ status: 'COMPLETED' }, true, false, false, false],
    // Locked in payment with nothing back yet and nothing lost: the cart stays on screen.
    [null, true, false, false, false],
    [{ status: 'OFFLINE_QUEUED' }, true, false, false, true],
    [{ status: 'OFFLINE_QUEUED' }, true, true, false, false],
    // A checkout whose answer was lost: its cart may be set aside, never while a send is running.
    [null, true, false, true, true],
    [null, true, true, true, false],
  ])('canStartNewSale(%j, locked %s, busy %s, awaiting outcome %s) = %s', (result, locked, busy, awaiting, expected) => {
    expect(canStartNewSale(result, locked, busy, awaiting)).toBe(expected);
  });
});
