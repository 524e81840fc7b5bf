import { describe, expect, it } from 'vitest';
import {
  canSubmitAction,
  cartFromOrder,
  emptyActionForm,
  isPayable,
  listTotal,
  nextPageDisabled,
  orderActionBody,
  ordersListPath,
  tablePress,
  tablesPath,
  toggleTicked,
  type RestaurantOrder,
} from './ordersRules';
import { createCart } from '../sale/cartModel';

const context = {
  tenantId: 't1', locationId: 'loc 1', deviceId: 'reg1', operatorId: 'm1', profile: 'TABLE_SERVICE', currency: 'SAR', pricesTaxInclusive: true,
};

describe('order requests', () => {
  it('builds the list and tables paths with their query in order, encoded', () => {
    expect(ordersListPath('loc 1', 'Ali & co', 2)).toBe('/fnb/orders?locationId=loc+1&search=Ali+%26+co&page=2&limit=50');
    expect(tablesPath('loc/1')).toBe('/fnb/tables?locationId=loc%2F1');
  });

  it.each([
    ['meta.total', { data: [], meta: { total: 120 }, total: 3 }, 2, 120],
    ['plain total', { data: [], total: 7 }, 2, 7],
    ['what arrived', { data: [] }, 2, 2],
    ['a plain list', [], 4, 4],
  ])('counts the total from %s', (_label, answer, received, expected) => {
    expect(listTotal(answer, received)).toBe(expected);
  });

  it('disables Next once the page reaches the total', () => {
    expect(nextPageDisabled(1, 50)).toBe(true);
    expect(nextPageDisabled(1, 51)).toBe(false);
    expect(nextPageDisabled(2, 100)).toBe(true);
  });
});

describe('tables and orders', () => {
  it.each([
    ['one order opens it', [{ id: 'o1' }], { open: 'o1' }],
    ['several orders ask which', [{ id: 'o1' }, { id: 'o2' }], { choose: true }],
    ['no order does nothing', [], null],
  ])('%s', (_label, orders, expected) => {
    expect(tablePress({ id: 't', orders })).toEqual(expected);
  });

  it.each([
    ['OPEN', true], ['SENT_TO_KITCHEN', true], ['PARTIALLY_PAID', true], ['SERVED', true],
    ['SETTLED', false], ['SETTLING', false], ['VOIDED', false], ['CANCELLED', false],
  ])('offers payment for an order %s: %s', (status, expected) => {
    expect(isPayable({ status })).toBe(expected);
  });

  it('keeps ticked items in ticking order and unticks on a second press', () => {
    let ticked = toggleTicked([], 'b');
    ticked = toggleTicked(ticked, 'a');
    expect(ticked).toEqual(['b', 'a']);
    expect(toggleTicked(ticked, 'b')).toEqual(['a']);
  });
});

describe('order actions', () => {
  const order = { version: 4 };

  it.each([
    ['void', { reason: 'Guest left' }, [], { version: 4, reason: 'Guest left' }],
    ['transfer', { tableId: 'tbl_2' }, [], { version: 4, tableId: 'tbl_2' }],
    ['split', {}, ['i2', 'i1'], { version: 4, itemIds: ['i2', 'i1'] }],
    ['fire', { courseNo: 2 }, [], { version: 4, courseNo: 2 }],
    ['fire', { courseNo: '' }, [], { version: 4 }],
    ['fire', { courseNo: 0 }, [], { version: 4 }],
  ] as const)('%s with %j sends its body', (action, fields, ticked, expected) => {
    expect(orderActionBody(action, order, { ...emptyActionForm(), ...fields }, ticked)).toEqual(expected);
  });

  it('merges with the source order as read just before', () => {
    const body = orderActionBody('merge', order, { ...emptyActionForm(), sourceOrderId: 'o9' }, [], { id: 'o9', version: 7 });
    expect(body).toEqual({ version: 4, sourceOrderId: 'o9', sourceVersion: 7 });
  });

  it.each([
    ['void', { reason: 'no' }, [], false],
    ['void', { reason: 'Guest left' }, [], true],
    ['void', { reason: 'x'.repeat(501) }, [], false],
    ['split', {}, [], false],
    ['split', {}, ['i1'], true],
    ['transfer', {}, [], false],
    ['merge', { sourceOrderId: 'o2' }, [], true],
    ['fire', { courseNo: 21 }, [], false],
    ['fire', { courseNo: 1.5 }, [], false],
    ['fire', { courseNo: '' }, [], true],
  ] as const)('%s with %j can be submitted: %s', (action, fields, ticked, expected) => {
    expect(canSubmitAction(action, { ...emptyActionForm(), ...fields }, ticked)).toBe(expected);
  });
});

describe('recalling an order into the cart', () => {
  const order: RestaurantOrder = {
    id: 'ord_7', version: 3, orderType: 'DINE_IN', tableId: 'tbl_1', guestCount: 2,
    clientId: 'cli_1', client: { firstName: 'Sara', lastName: ' ', phone: '0500' }, customerName: 'Walk in',
    items: [
      { id: 'i1', quantity: 2, name: 'Karak', nameAr: 'كرك', productId: 'p1', unitPrice: '4.50', taxRate: null, courseNo: null, firedAt: '2026-12-16T10:00:00Z',
        modifiers: [{ modifierId: 'm1', name: 'Extra', priceDelta: '1.25' }, { modifierId: 'm2', name: 'No sugar' }] },
      { id: 'i2', quantity: 1, name: 'Gone', isVoided: true },
      { id: 'i3', quantity: 1, name: 'Also gone', status: 'VOIDED' },
      { id: 'i4', quantity: 1, name: 'Breakfast', comboId: 'cmb', comboSizeId: 'sz', unitPrice: 20, taxRate: 15, courseNo: 2,
        comboSelections: [{ optionId: 'opt', productName: 'Latte' }] },
    ],
  };
  let n = 0;
  const cart = cartFromOrder(createCart(context), order, () => `line-${++n}`);

  it('carries the order as the fulfilment and the client as the customer', () => {
    expect(cart.fulfilment).toEqual({ orderId: 'ord_7', orderVersion: 3, type: 'DINE_IN', tableId: 'tbl_1', guestCount: 2 });
    expect(cart.customer).toEqual({ id: 'cli_1', name: 'Sara', phone: '0500' });
  });

  it('leaves voided items out and keeps course, fire and combo markers', () => {
    expect(cart.lines.map((line) => line.sourceLineId)).toEqual(['i1', 'i4']);
    const [karak, combo] = cart.lines;
    expect(karak).toMatchObject({ quantity: 2, unitPrice: 4.5, taxRate: 0, identity: { kind: 'PRODUCT', productId: 'p1' } });
    expect(karak.extensions[0]).toEqual({
      type: 'RESTAURANT', courseNo: 1, fired: true, comboChoices: [], modifierTotalDelta: 1.25,
      modifiers: [{ modifierId: 'm1', name: 'Extra', priceDelta: 1.25 }, { modifierId: 'm2', name: 'No sugar', priceDelta: 0 }],
    });
    expect(combo.identity).toEqual({ kind: 'COMBO', productId: undefined, variantId: undefined, comboId: 'cmb', comboSizeId: 'sz' });
    expect(combo.extensions[0]).toMatchObject({ courseNo: 2, fired: false, comboChoices: [{ optionId: 'opt', name: 'Latte' }] });
  });

  it('names a customer from the order when the client has no name, and none without a client', () => {
    const named = cartFromOrder(createCart(context), { ...order, client: null }, () => 'x');
    expect(named.customer).toEqual({ id: 'cli_1', name: 'Walk in', phone: undefined });
    expect(cartFromOrder(createCart(context), { ...order, clientId: null }, () => 'x').customer).toBeNull();
  });
});
