import { describe, expect, it } from 'vitest';
import {
  chargeAction,
  chargeLabelKey,
  customerOf,
  lineAmount,
  orderTypeOptions,
  panelControls,
  withCoupon,
  withDiscountType,
  withDiscountValue,
  withOrderType,
  withTable,
  withTip,
  type PanelFacts,
} from './cartPanelRules';

const base: PanelFacts = {
  restaurant: false,
  step: 'items',
  busy: false,
  locked: false,
  hasLines: true,
  resultShown: false,
  canViewClients: true,
  holdAndRecall: true,
  fulfilmentType: 'TAKEAWAY',
};

describe('panelControls', () => {
  it('retail on the payment step: edits off, note on, hold and charge hidden', () => {
    const c = panelControls({ ...base, step: 'payment' });
    expect(c.lockedInPayment).toBe(true);
    expect(c.quantity.enabled).toBe(false);
    expect(c.options.enabled).toBe(false);
    expect(c.customer.enabled).toBe(false);
    expect(c.hold.shown).toBe(false);
    expect(c.charge.shown).toBe(false);
    expect(c.clear.enabled).toBe(true);
  });

  it.each([
    ['busy', { busy: true }, { quantity: false, clear: false, charge: false, orderType: false }],
    ['locked', { locked: true }, { quantity: false, clear: false, charge: false, orderType: false }],
    ['no lines', { hasLines: false }, { quantity: true, clear: true, charge: false, orderType: true }],
    ['free', {}, { quantity: true, clear: true, charge: true, orderType: true }],
  ])('%s', (_name, over, enabled) => {
    const c = panelControls({ ...base, restaurant: true, ...over });
    expect({
      quantity: c.quantity.enabled,
      clear: c.clear.enabled,
      charge: c.charge.enabled,
      orderType: c.orderType.enabled,
    }).toEqual(enabled);
  });

  it.each([
    ['without clients:view', { canViewClients: false }, 'customer', false],
    ['with a result shown', { resultShown: true }, 'clear', false],
    ['without holdAndRecall', { holdAndRecall: false }, 'hold', false],
    ['dine-in in a restaurant', { restaurant: true, fulfilmentType: 'DINE_IN' }, 'table', true],
    ['takeaway in a restaurant', { restaurant: true }, 'table', false],
    ['retail', {}, 'orderType', false],
  ])('%s: %s shown or enabled %s', (_name, over, control, on) => {
    const c = panelControls({ ...base, ...over }) as unknown as Record<string, { shown?: boolean; enabled: boolean }>;
    const entry = c[control];
    expect(entry.shown === false || entry.enabled === false ? false : true).toBe(on);
  });
});

describe('charge', () => {
  it.each([
    [true, false, 'items', 'loading'],
    [false, true, 'items', 'charge'],
    [false, false, 'checkout', 'proceedPayment'],
    [false, false, 'items', 'proceedCheckout'],
  ])('busy %s, restaurant %s, step %s: label %s', (busy, restaurant, step, key) => {
    expect(chargeLabelKey(busy, restaurant, step)).toBe(key);
  });

  it.each([
    [{}, 'emitCheckout'],
    [{ step: 'checkout' }, 'emitPayment'],
    [{ step: 'payment' }, 'none'],
    [{ restaurant: true, step: 'payment' }, 'payRestaurant'],
    [{ hasLines: false }, 'none'],
    [{ busy: true }, 'none'],
    [{ locked: true }, 'none'],
    [{ resultShown: true }, 'none'],
  ])('%j -> %s', (over, action) => {
    expect(chargeAction({ ...base, ...over })).toBe(action);
  });
});

describe('order options', () => {
  it('offers dine-in only with tables', () => {
    expect(orderTypeOptions(true).map((o) => o.type)).toEqual(['TAKEAWAY', 'DINE_IN', 'PICKUP']);
    expect(orderTypeOptions(false).map((o) => o.type)).toEqual(['TAKEAWAY', 'PICKUP']);
  });

  it.each([
    [{ type: 'DINE_IN', tableId: 't1', guestCount: 2 }, 'TAKEAWAY', { type: 'TAKEAWAY', guestCount: 2 }],
    [{ type: 'DINE_IN', tableId: 't1' }, 'PICKUP', { type: 'PICKUP' }],
    [{ type: 'DINE_IN', tableId: 't1' }, 'DINE_IN', { type: 'DINE_IN', tableId: 't1' }],
    [null, 'DINE_IN', { type: 'DINE_IN' }],
  ])('%j changed to %s gives %j', (fulfilment, type, next) => {
    expect(withOrderType(fulfilment, type)).toEqual(next);
  });

  it('sets and clears the table', () => {
    expect(withTable({ type: 'DINE_IN' }, 't2')).toEqual({ type: 'DINE_IN', tableId: 't2' });
    expect(withTable({ type: 'DINE_IN', tableId: 't2' }, '')).toEqual({ type: 'DINE_IN' });
  });
});

describe('pricing edits', () => {
  it('keeps the percentage type while typing and resets the value when the type changes', () => {
    let p = withDiscountType({}, 'PERCENTAGE');
    p = withDiscountValue(p, '12.5');
    expect(p.cartDiscount).toEqual({ type: 'PERCENTAGE', value: 12.5 });
    expect(withDiscountType(p, 'FIXED').cartDiscount).toEqual({ type: 'FIXED', value: 0 });
  });

  it.each([
    ['', 0],
    ['7', 7],
    ['-3', 0],
    ['abc', 0],
  ])('a typed value %j counts as %d', (typed, value) => {
    expect(withDiscountValue({}, typed).cartDiscount).toEqual({ type: 'FIXED', value });
    expect(withTip({}, typed).tip).toEqual({ type: 'FIXED', value });
  });

  it('an empty coupon field leaves an empty list', () => {
    expect(withCoupon({ discountCodes: ['X'] }, '').discountCodes).toEqual([]);
    expect(withCoupon({}, 'SAVE10').discountCodes).toEqual(['SAVE10']);
  });
});

describe('display', () => {
  it('builds the customer from first and last name', () => {
    expect(customerOf({ id: 'c1', firstName: 'Sara', lastName: null, phone: '055' })).toEqual({ id: 'c1', name: 'Sara', phone: '055' });
    expect(customerOf({ id: 'c2' })).toEqual({ id: 'c2', name: '' });
  });

  it('shows unit price times quantity', () => {
    expect(lineAmount({ unitPrice: 2.5, quantity: 3 })).toBe(7.5);
    expect(lineAmount({ unitPrice: 0.1, quantity: 3 })).toBe(0.3);
  });
});
