import { describe, expect, it } from 'vitest';
import {
  buildOfflineMeta,
  buildOfflineQuote,
  isCashOnlyTenders,
  listManualEntrySales,
  listOfflineBlockers,
  localReceiptNumber,
  makeOfflineSaleJob,
  offlineAuthorizationTime,
  offlineTenderRefusal,
  type OfflineBlocker,
} from './offlineRules';
import { createCart, createCartLine, type Cart, type CartContext } from '../sale/cartModel';
import type { Quote, Tender } from '../sale/tenders';
import type { CheckoutJob } from './jobs';

const NOW = Date.parse('2026-03-01T12:00:00.000Z');
const HOUR = 3_600_000;

const context: CartContext = {
  tenantId: 't1',
  locationId: 'l1',
  deviceId: 'd1',
  operatorId: 'm1',
  profile: 'RETAIL',
  currency: 'SAR',
  pricesTaxInclusive: true,
};

function cartWith(lines: Array<Partial<Cart['lines'][number]>> = [{}], ctx: Partial<CartContext> = {}): Cart {
  const cart = createCart({ ...context, ...ctx });
  cart.lines = lines.map((extra) => ({ ...createCartLine({ id: 'p1', name: 'Tea', price: 11.5, taxRate: 15 }), ...extra }));
  return cart;
}

const config = { capabilities: { offlineCarts: true } };
const session = { id: 's1', status: 'OPEN' };

type Case = [string, (c: Cart) => void, Partial<{ config: unknown; session: unknown; a: number; now: number; lastSeenAt: number }>, OfflineBlocker[]];

describe('listOfflineBlockers', () => {
  const cases: Case[] = [
    ['a ready register and a product cart pass', () => {}, {}, []],
    ['no clock mark never counts as set back', () => {}, { lastSeenAt: 0, now: NOW - 10 * HOUR, a: NOW - 11 * HOUR }, []],
    ['clock exactly 5 minutes behind the mark passes', () => {}, { lastSeenAt: NOW + 300_000 }, []],
    ['clock 1 ms more behind the mark is set back', () => {}, { lastSeenAt: NOW + 300_001 }, ['offlineClockRollback']],
    ['never authorised', () => {}, { a: 0 }, ['offlineRenewAuthorization']],
    ['authorisation in the future', () => {}, { a: NOW + 1 }, ['offlineRenewAuthorization']],
    ['exactly 12 hours since authorisation passes', () => {}, { a: NOW - 43_200_000 }, []],
    ['12 hours and 1 ms since authorisation', () => {}, { a: NOW - 43_200_001 }, ['offlineRenewAuthorization']],
    ['profile without offline carts', () => {}, { config: { capabilities: { offlineCarts: false } } }, ['offlineProfileUnavailable']],
    ['no configuration', () => {}, { config: null }, ['offlineProfileUnavailable']],
    ['no cash session', () => {}, { session: null }, ['offlineSessionRequired']],
    ['cash session without id', () => {}, { session: { status: 'OPEN' } }, ['offlineSessionRequired']],
    ['closed cash session', () => {}, { session: { id: 's1', status: 'CLOSED' } }, ['offlineSessionRequired']],
    ['cart without register', (c) => (c.context.deviceId = null), {}, ['offlineSelectRegister']],
    ['empty cart', (c) => (c.lines = []), {}, ['offlineSelectRegister']],
    ['takeaway restaurant cart', (c) => (c.fulfilment = { type: 'TAKEAWAY' }), {}, []],
    ['dine-in cart', (c) => (c.fulfilment = { type: 'DINE_IN' }), {}, ['offlineRestaurantOnline']],
    ['delivery cart', (c) => (c.fulfilment = { type: 'DELIVERY' }), {}, ['offlineRestaurantOnline']],
    ['recalled order', (c) => (c.fulfilment = { type: 'TAKEAWAY', orderId: 'o1' }), {}, ['offlineRestaurantOnline']],
    ['a service line', (c) => (c.lines[0].identity = { kind: 'SERVICE', serviceId: 'x' }), {}, ['offlineProductsOnly']],
    ['a coupon', (c) => (c.pricing.discountCodes = ['SAVE']), {}, ['offlineDiscountsOnline']],
    ['an empty coupon list passes', (c) => (c.pricing.discountCodes = []), {}, []],
    ['a cart discount', (c) => (c.pricing.cartDiscount = { type: 'FIXED', value: 2 }), {}, ['offlineDiscountsOnline']],
    ['a zero cart discount passes', (c) => (c.pricing.cartDiscount = { type: 'PERCENTAGE', value: 0 }), {}, []],
    ['a tip', (c) => (c.pricing.tip = { type: 'FIXED', value: 1 }), {}, ['offlineDiscountsOnline']],
    ['a negative price', (c) => (c.lines[0].unitPrice = -0.01), {}, ['offlineInvalidPricing']],
    ['a price that is text', (c) => ((c.lines[0] as { unitPrice: unknown }).unitPrice = '5'), {}, ['offlineInvalidPricing']],
    ['a zero price passes', (c) => (c.lines[0].unitPrice = 0), {}, []],
    ['a rate that is not a number', (c) => (c.lines[0].taxRate = Number.NaN), {}, ['offlineInvalidPricing']],
    ['a negative rate', (c) => (c.lines[0].taxRate = -1), {}, ['offlineInvalidPricing']],
    ['a zero quantity', (c) => (c.lines[0].quantity = 0), {}, ['offlineInvalidPricing']],
    [
      'a service line and a tip give both keys, in order',
      (c) => {
        c.lines.push({ ...c.lines[0], identity: { kind: 'SERVICE', serviceId: 'x' } });
        c.pricing.tip = { type: 'FIXED', value: 5 };
      },
      {},
      ['offlineProductsOnly', 'offlineDiscountsOnline'],
    ],
    [
      'every rule failing reports all of them in rule order',
      (c) => {
        c.context.deviceId = null;
        c.fulfilment = { type: 'DINE_IN' };
        c.lines[0].identity = { kind: 'COMBO', comboId: 'c' };
        c.lines[0].quantity = -1;
        c.pricing.discountCodes = ['X'];
      },
      { lastSeenAt: NOW + HOUR, a: 0, config: {}, session: null },
      [
        'offlineClockRollback',
        'offlineRenewAuthorization',
        'offlineProfileUnavailable',
        'offlineSessionRequired',
        'offlineSelectRegister',
        'offlineRestaurantOnline',
        'offlineProductsOnly',
        'offlineDiscountsOnline',
        'offlineInvalidPricing',
      ],
    ],
  ];

  it.each(cases)('%s', (_name, change, facts, expected) => {
    const cart = cartWith();
    change(cart);
    const got = listOfflineBlockers(
      cart,
      (facts.config === undefined ? config : facts.config) as never,
      (facts.session === undefined ? session : facts.session) as never,
      facts.a ?? NOW - HOUR,
      facts.now ?? NOW,
      { lastSeenAt: facts.lastSeenAt ?? NOW - HOUR },
    );
    expect(got).toEqual(expected);
  });

  it('authorisation runs from the earlier of the identity check and the preparation', () => {
    expect(offlineAuthorizationTime(NOW, NOW - HOUR)).toBe(NOW - HOUR);
    expect(offlineAuthorizationTime(NOW - 2 * HOUR, NOW)).toBe(NOW - 2 * HOUR);
    expect(offlineAuthorizationTime(NOW, 0)).toBe(0);
  });
});

describe('offline quote and tenders', () => {
  it('prices the cart locally, without discounts, and marks the quote offline', () => {
    const cart = cartWith([{ quantity: 2, unitPrice: 12, taxRate: 15 }]);
    cart.pricing.tip = { type: 'FIXED', value: 3 };
    expect(buildOfflineQuote(cart)).toEqual({
      quoteId: `offline-${cart.cartId}`,
      cartId: cart.cartId,
      idempotencyKey: cart.idempotencyKey,
      subtotal: 20.86,
      tax: 3.14,
      discount: 0,
      total: 24,
      currency: 'SAR',
      offline: true,
    });
  });

  const cash = (...amounts: number[]): Tender[] =>
    amounts.map((amount, i) => ({ tenderId: `t${i}`, kind: 'CASH', amount, reference: '' }));
  const quote10 = { total: 10, offline: true };

  it.each<[string, unknown, Pick<Quote, 'total' | 'offline'> | null, string | null]>([
    ['cash 4.00 and 6.00 equal a total of 10.00', cash(4, 6), quote10, null],
    ['cash 9.99 against 10.00', cash(9.99), quote10, 'errOfflineCashMustEqual'],
    ['cash 10.01 against 10.00', cash(10.01), quote10, 'errOfflineCashMustEqual'],
    ['cash 0.1 and 0.2 equal 0.3 in minor units', cash(0.1, 0.2), { total: 0.3, offline: true }, null],
    ['no tender (a zero-total sale)', [], { total: 0, offline: true }, 'errOfflineCashOnly'],
    ['a card tender', [{ tenderId: 'x', kind: 'CARD', amount: 10, reference: 'r' }], quote10, 'errOfflineCashOnly'],
    ['a cash tender of 0', cash(10, 0), quote10, 'errOfflineCashOnly'],
    ['an online quote', cash(10), { total: 10 }, 'errOfflineCashOnly'],
    ['no quote', cash(10), null, 'errOfflineCashOnly'],
  ])('%s', (_name, tenders, quote, expected) => {
    expect(offlineTenderRefusal(quote, tenders, 'SAR')).toBe(expected);
  });

  it('only positive finite cash counts as cash-only', () => {
    expect(isCashOnlyTenders(cash(1))).toBe(true);
    expect(isCashOnlyTenders(cash(Number.POSITIVE_INFINITY))).toBe(false);
    expect(isCashOnlyTenders([{ kind: 'CASH', amount: '5' }])).toBe(false);
    expect(isCashOnlyTenders(null)).toBe(false);
  });
});

describe('offline sale job', () => {
  const refuse = (key: string) => Object.assign(new Error(key), { key });
  const time = Date.parse('2026-03-01T11:59:58.123Z');

  function make(tenders: Tender[], options = { sessionId: 's1', verifiedAt: NOW - HOUR, memberId: 'm1' }) {
    const cart = cartWith([{ unitPrice: 10, taxRate: 0 }]);
    const quote = buildOfflineQuote(cart);
    return { cart, quote, job: makeOfflineSaleJob(cart, quote, tenders, 't1:m1:l1:d1', time, options, refuse) };
  }

  it('records the sale queued, with a local receipt and copies of what was sold', () => {
    const tender: Tender = { tenderId: 't', kind: 'CASH', amount: 10, reference: '', tendered: 20, change: 10 };
    const { cart, quote, job } = make([tender]);
    expect(job).toEqual({
      id: cart.idempotencyKey,
      kind: 'OFFLINE_SALE',
      draftCart: cart,
      offlineTotals: quote,
      tenders: [tender],
      scope: 't1:m1:l1:d1',
      memberId: 'm1',
      sessionId: 's1',
      verifiedAt: new Date(NOW - HOUR).toISOString(),
      createdAt: '2026-03-01T11:59:58.123Z',
      status: 'QUEUED',
      localReceipt: `OFF-${time}-${cart.cartId.slice(0, 8)}`,
    });
    expect(job).not.toHaveProperty('payload');
    expect(job).not.toHaveProperty('submittedAt');
    cart.lines[0].quantity = 7;
    expect(job.draftCart?.lines[0].quantity).toBe(1);
  });

  it('keeps null for an unknown session, member or identity check', () => {
    const { job } = make([{ tenderId: 't', kind: 'CASH', amount: 10, reference: '' }], {
      sessionId: null as never,
      verifiedAt: 0,
      memberId: null as never,
    });
    expect([job.sessionId, job.verifiedAt, job.memberId]).toEqual([null, null, null]);
  });

  it('refuses cash that does not equal the offline total', () => {
    expect(() => make([{ tenderId: 't', kind: 'CASH', amount: 9.99, reference: '' }])).toThrow('errOfflineCashMustEqual');
  });

  it('numbers the local receipt by sale time and cart id', () => {
    expect(localReceiptNumber(1772366400000, '0f3c9a77-1b2c-4d5e-8f90-aabbccddeeff')).toBe('OFF-1772366400000-0f3c9a77');
  });
});

describe('buildOfflineMeta', () => {
  const base: Partial<CheckoutJob> = {
    createdAt: '2026-03-01T10:00:00.000Z',
    sessionId: 's1',
    verifiedAt: '2026-03-01T09:00:00.000Z',
    draftCart: { context: { deviceId: 'd1' } } as Cart,
  };

  it('carries when, where and under which check the sale was made', () => {
    expect(buildOfflineMeta(base)).toEqual({
      occurredAt: '2026-03-01T10:00:00.000Z',
      sessionId: 's1',
      deviceId: 'd1',
      verifiedAt: '2026-03-01T09:00:00.000Z',
    });
    expect(buildOfflineMeta({ createdAt: 'x' })).toEqual({ occurredAt: 'x', sessionId: null, deviceId: null, verifiedAt: null });
  });

  it('adds the price review once the cashier approved a changed price', () => {
    const meta = buildOfflineMeta({
      ...base,
      priceApproval: { reason: 'Price list', cashAdjustment: 0.5, approvedTotal: 10.5, approvedAt: 'T', memberId: 'm2' },
    });
    expect(meta.priceReview).toEqual({
      approvedTotal: 10.5,
      cashAdjustment: 0.5,
      reason: 'Price list',
      approvedAt: 'T',
      approvedByMemberId: 'm2',
    });
  });
});

describe('listManualEntrySales', () => {
  const entry = (id: string, sessionId: string | null | undefined, outcome = 'MANUAL_ENTRY', kind: 'OFFLINE_SALE' | undefined = 'OFFLINE_SALE') =>
    ({ id, kind, sessionId, status: 'RESOLVED', reconciliation: { outcome } }) as unknown as CheckoutJob;
  const outbox = [
    entry('a', 's1'),
    entry('b', 's2'),
    entry('c', undefined),
    entry('d', 's1', 'COMPLETED'),
    { ...entry('e', 's1'), kind: undefined },
    null,
  ];

  it('lists the manual entries of a cash session, and those without a session', () => {
    expect(listManualEntrySales(outbox, 's1').map((j) => j.id)).toEqual(['a', 'c']);
  });

  it('lists every manual entry without a session id, and nothing from a list that is not one', () => {
    expect(listManualEntrySales(outbox, null).map((j) => j.id)).toEqual(['a', 'b', 'c']);
    expect(listManualEntrySales({})).toEqual([]);
  });
});
