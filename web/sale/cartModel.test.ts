import { describe, expect, it } from 'vitest';
import {
  computeCartTotals,
  createCart,
  createCartLine,
  estimateCartTotals,
  lineModifierDelta,
  restaurantLineTotals,
  retailLineTotals,
  type Cart,
  type CartContext,
  type CartLine,
} from './cartModel';

const context = (profile = 'RETAIL', pricesTaxInclusive = true): CartContext => ({
  tenantId: 't1',
  locationId: 'l1',
  deviceId: 'd1',
  operatorId: 'm1',
  profile,
  currency: 'SAR',
  pricesTaxInclusive,
});

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

describe('line totals', () => {
  it.each([
    // formula, unit price, quantity, rate, modifier delta, inclusive -> subtotal, tax, total
    ['retail', 12, 2, 15, 0, true, 20.86, 3.14, 24],
    ['retail', 9.99, 3, 15, 0, true, 26.07, 3.9, 29.97],
    ['restaurant', 9.99, 3, 15, 0, true, 26.06, 3.91, 29.97],
    ['retail', 9.99, 3, 15, 0, false, 29.97, 4.5, 34.47],
    ['restaurant', 9.99, 3, 15, 0, false, 29.97, 4.5, 34.47],
    ['restaurant', 12, 2, 15, 3.5, true, 26.96, 4.04, 31],
    ['restaurant', 12, 2, 15, 3.5, false, 31, 4.65, 35.65],
    ['restaurant', 5, 2, 15, -7, true, 0, 0, 0],
    ['restaurant', 5, 2, 15, -7, false, 0, 0, 0],
    ['retail', 12, 2, 0, 0, true, 24, 0, 24],
    ['restaurant', 12, 2, 0, 0, true, 24, 0, 24],
    ['retail', 0, 3, 15, 0, true, 0, 0, 0],
  ] as const)('%s: %s x %s at %s%%, modifiers %s, inclusive %s', (formula, unitPrice, quantity, taxRate, delta, inclusive, subtotal, tax, total) => {
    const line = { unitPrice, quantity, taxRate, modifierDelta: delta };
    const got = formula === 'retail' ? retailLineTotals(line, inclusive) : restaurantLineTotals(line, inclusive);
    expect(got).toEqual({ subtotal, tax, total });
  });

  it('counts a missing, empty or non-numeric rate as 0', () => {
    for (const taxRate of [undefined, '', 'abc', null]) {
      expect(retailLineTotals({ unitPrice: 10, quantity: 1, taxRate: taxRate as unknown as number }, true)).toEqual({
        subtotal: 10,
        tax: 0,
        total: 10,
      });
    }
  });

  it('reads the modifier delta from the restaurant extension only', () => {
    expect(lineModifierDelta({ extensions: [] })).toBe(0);
    expect(
      lineModifierDelta({
        extensions: [{ type: 'RESTAURANT', modifiers: [], modifierTotalDelta: 3.5, comboChoices: [], courseNo: 1 }],
      }),
    ).toBe(3.5);
  });
});

describe('cart totals', () => {
  const line = (unitPrice: number, quantity: number, extra: Partial<CartLine> = {}): CartLine => ({
    ...createCartLine({ id: 'p', name: 'P', price: unitPrice, taxRate: 15 }),
    quantity,
    ...extra,
  });

  it('picks the formula by the cart source and sums unrounded line values', () => {
    const retail: Cart = { ...createCart(context()), lines: [line(9.99, 3), line(9.99, 1)] };
    const t = computeCartTotals(retail);
    expect(t).toMatchObject({ subtotal: 34.76, tax: 5.2, discount: 0, total: 39.96 });
    expect(t.lines.map((l) => l.clientLineId)).toEqual(retail.lines.map((l) => l.clientLineId));

    // Same lines, but the cart was made in a restaurant profile.
    const restaurant: Cart = { ...retail, source: 'RESTAURANT' };
    expect(estimateCartTotals(restaurant)).toEqual({ subtotal: 34.75, tax: 5.21, discount: 0, total: 39.96 });
  });

  it('ignores discounts, coupons and tips: the server applies them', () => {
    const cart: Cart = {
      ...createCart(context()),
      lines: [line(10, 1)],
      pricing: { cartDiscount: { type: 'FIXED', value: 5 }, discountCodes: ['X'], tip: { type: 'FIXED', value: 2 } },
    };
    expect(estimateCartTotals(cart)).toEqual({ subtotal: 8.7, tax: 1.3, discount: 0, total: 10 });
  });

  it('treats an absent tax-inclusive flag as exclusive', () => {
    const cart = { ...createCart(context()), lines: [line(10, 1)] };
    delete (cart.context as Partial<CartContext>).pricesTaxInclusive;
    expect(estimateCartTotals(cart).total).toBe(11.5);
  });
});

describe('createCart', () => {
  it('makes two independent random ids and fixes the source from the profile', () => {
    const a = createCart(context());
    const b = createCart(context('TABLE_SERVICE'));
    expect(a.cartId).toMatch(UUID);
    expect(a.idempotencyKey).toMatch(UUID);
    expect(new Set([a.cartId, a.idempotencyKey, b.cartId, b.idempotencyKey]).size).toBe(4);
    expect(a).toMatchObject({ version: 1, source: 'RETAIL', fulfilment: null, customer: null, notes: '', lines: [] });
    expect(b).toMatchObject({ source: 'RESTAURANT', fulfilment: { type: 'TAKEAWAY' } });
    expect(a.createdAt).toHaveLength(24);
    expect(a.updatedAt).toBe(a.createdAt);
  });

  it('copies the context', () => {
    const ctx = context();
    const cart = createCart(ctx);
    ctx.currency = 'USD';
    expect(cart.context.currency).toBe('SAR');
  });
});

describe('createCartLine', () => {
  it('takes the price from the variant, then price, then selling price, else 0', () => {
    expect(createCartLine({ id: 'p', name: 'P', price: '7.5', sellingPrice: 9 }).unitPrice).toBe(7.5);
    expect(createCartLine({ id: 'p', name: 'P', sellingPrice: 9 }).unitPrice).toBe(9);
    expect(createCartLine({ id: 'p', name: 'P' }).unitPrice).toBe(0);
    const withVariant = createCartLine({ id: 'p', name: 'Tea', price: 5 }, 'PRODUCT', { id: 'v', name: 'Large', price: 8 });
    expect(withVariant.unitPrice).toBe(8);
    expect(createCartLine({ id: 'p', name: 'Tea', price: 5 }, 'PRODUCT', { id: 'v', name: 'Large' }).unitPrice).toBe(5);
  });

  it('names a variant line after item and variant in both languages', () => {
    const plain = createCartLine({ id: 'p', name: 'Tea', price: 5 }, 'PRODUCT', { id: 'v', name: 'Large' });
    expect(plain.name).toBe('Tea · Large');
    expect(plain.nameAr).toBe('Tea · Large');
    expect(plain.identity).toEqual({ kind: 'PRODUCT', productId: 'p', variantId: 'v' });
    const arabic = createCartLine({ id: 'p', name: 'Tea', nameAr: 'شاي', price: 5 }, 'PRODUCT', {
      id: 'v',
      name: 'Large',
      nameAr: 'كبير',
    });
    expect(arabic.nameAr).toBe('شاي · كبير');
  });

  it('gives each kind its identity field and extension', () => {
    const item = { id: 'x', name: 'X', price: 50, taxRate: 15, taxCategory: 'Z' };
    expect(createCartLine(item, 'SERVICE')).toMatchObject({ identity: { kind: 'SERVICE', serviceId: 'x' }, extensions: [{ type: 'SERVICE' }] });
    expect(createCartLine(item, 'MEMBERSHIP').extensions).toEqual([{ type: 'MEMBERSHIP' }]);
    expect(createCartLine(item, 'GIFT_CARD')).toMatchObject({
      identity: { kind: 'GIFT_CARD', giftCardProductId: 'x' },
      extensions: [{ type: 'GIFT_CARD', amount: 50 }],
    });
    expect(createCartLine(item, 'COMBO', { id: 's', name: 'L', price: 60 })).toMatchObject({
      identity: { kind: 'COMBO', comboId: 'x', comboSizeId: 's' },
      extensions: [],
      unitPrice: 60,
    });
    expect(createCartLine(item)).toMatchObject({
      quantity: 1,
      taxRate: 15,
      taxCategory: 'Z',
      displayTotals: { subtotal: 50, discount: 0, tax: 0, total: 50 },
    });
    expect(createCartLine({ id: 'y', name: 'Y' })).toMatchObject({ taxRate: 0, taxCategory: 'S' });
  });
});
