// @vitest-environment node
import { describe, expect, it } from 'vitest';
// @ts-expect-error plain JavaScript module without type declarations
import { Business } from './business.mjs';
// @ts-expect-error plain JavaScript module without type declarations
import { BIG_PRICE, LONG, shapeRestaurant } from './data.mjs';
// @ts-expect-error plain JavaScript module without type declarations
import { seedRestaurant } from './routes/orders.mjs';

const length = (text: string) => [...text].length;
const restaurantOf = (b: any) => {
  const state = seedRestaurant(b.locations);
  shapeRestaurant(state, b.data);
  return state;
};

describe('seeds other than the normal one', () => {
  it('leaves the normal seed as it is by default', () => {
    const plain = new Business();
    const named = new Business({ data: 'normal' });
    expect(plain.data).toBe('normal');
    expect(named.describe()).toEqual(plain.describe());
    expect(plain.catalogue.products.map((p: any) => p.id)).toEqual(['prd_karak', 'prd_latte', 'prd_croissant', 'prd_dates', 'prd_water']);
  });

  it.each([
    ['one', 1, 1],
    ['large', 10000, 11],
    ['empty', 0, 0],
  ])('%s: %i products in %i categories, kept over a reset', (data, products, categories) => {
    const b = new Business({ data });
    b.useLargeCatalogue({ count: 3 });
    b.reset();
    expect(b.catalogue.products.filter((p: any) => !p.id.startsWith('prd_gen_') || data === 'large')).toHaveLength(products);
    expect(b.catalogue.categories).toHaveLength(categories);
  });

  it('empty: no past sales, orders, tables or printers', () => {
    const b = new Business({ data: 'empty' });
    expect(b.sales).toEqual([]);
    expect(b.printerConfigurations.reg_olaya_1.printers).toEqual([]);
    expect(restaurantOf(b)).toMatchObject({ tables: [], orders: [] });
  });

  it('long: 60-character names in both scripts and 7-digit figures where the screens show them', () => {
    const b = new Business({ data: 'long' });
    const product = b.catalogue.products[0];
    const names = [
      product.name, product.nameAr,
      b.catalogue.categories.find((c: any) => c.id === product.categoryId).nameAr,
      b.locations[0].name, b.registers[0].nameAr,
      ...b.printerConfigurations.reg_olaya_1.printers.map((p: any) => p.name),
      ...b.clients.slice(0, 2).map((c: any) => `${c.firstName} ${c.lastName}`),
    ];
    for (const name of names) expect(length(name)).toBe(60);
    expect(/[\u0600-\u06ff]/.test(product.nameAr)).toBe(true);
    expect(product.price).toBe(BIG_PRICE);
    expect(b.catalogue.products.every((p: any) => (p.price ?? p.sellingPrice) >= 1000000)).toBe(true);

    const sale = b.sales.find((s: any) => s.cashSessionId === 'cs_long');
    expect(sale.totalAmount).toBeGreaterThan(1000000);
    expect(sale.payments[0].amount).toBe(sale.totalAmount);
    const session = b.cashSessions.find((s: any) => s.id === 'cs_long');
    expect(session).toMatchObject({ status: 'OPEN', posDeviceId: 'reg_olaya_1', openingBalance: BIG_PRICE });
    expect(session.totals.expected).toBe(Math.round((BIG_PRICE + 2500000.5 + sale.totalAmount) * 100) / 100);

    const restaurant = restaurantOf(b);
    expect(restaurant.tables.map((t: any) => t.name)).toEqual(expect.arrayContaining(LONG.table));
    expect(restaurant.orders.some((o: any) => o.items.some((i: any) => i.nameAr === LONG.product[1]))).toBe(true);
  });

  it('refuses a seed it does not know', () => {
    expect(() => new Business({ data: 'huge' })).toThrow(/Unknown data "huge"/);
  });
});
