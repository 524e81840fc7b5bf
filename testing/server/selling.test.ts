// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { api, control, useTestServer } from './testClient';

useTestServer();

describe('restaurant menu', () => {
  it('answers the links of one product, or all of them for offline preparation', async () => {
    const latte = await api('GET', '/fnb/product-links?productId=prd_latte&locationId=loc_olaya&pos=1');
    expect(latte.body.data.map((l: any) => l.group.id)).toEqual(['mgr_milk', 'mgr_extras']);
    expect(latte.body.data[1].group.modifiers.length).toBeGreaterThan(2);
    const all = await api('GET', '/fnb/product-links?locationId=loc_olaya&pos=1');
    expect(all.body.data.length).toBeGreaterThan(latte.body.data.length);
  });

  it('lists a combo with a default size, required choices and its own modifier link', async () => {
    const combos = await api('GET', '/fnb/combos?page=1&limit=100&status=active');
    const combo = combos.body.items.find((c: any) => c.id === 'cmb_coffee_break');
    expect(combo.sizes.find((s: any) => s.isDefault).id).toBe('size_cb_regular');
    expect(combo.choiceGroups.map((g: any) => g.minChoices)).toEqual([1, 2]);
    expect(combo.modifierLinks[0].group.id).toBe('mgr_sugar');
  });

  it.each([
    ['a slow modifier request', { mode: 'delay', ms: 300 }, 200],
    ['a failing modifier request', { mode: 'respond', status: 503, body: { error: { code: 'UNAVAILABLE', message: 'Menu service down' } } }, 503],
  ])('%s is one fault switch away', async (_name, fault, status) => {
    await control('POST', '/faults', { path: '/fnb/product-links', times: 1, ...fault });
    expect((await api('GET', '/fnb/product-links?productId=prd_karak')).status).toBe(status);
    expect((await api('GET', '/fnb/product-links?productId=prd_karak')).status).toBe(200);
  });
});

describe('customers', () => {
  it.each([
    ['sara', ['cli_sara']],
    ['SAL', ['cli_omar']],
    ['ليلى', ['cli_layla']],
    ['0000', ['cli_sara', 'cli_omar', 'cli_layla']],
    ['nobody', []],
  ])('a search for %j finds %j', async (search, ids) => {
    const found = await api('GET', `/clients?search=${encodeURIComponent(search)}&limit=20`);
    expect(found.body.data.map((c: any) => c.id)).toEqual(ids);
  });

});

describe('large catalogue', () => {
  it('pages several hundred products and finds a variant barcode outside the first page', async () => {
    const sizes = await control('POST', '/catalogue/large', { count: 640 });
    expect(sizes.products).toBe(645);
    const third = await api('GET', '/catalogue/products?search=&page=3&limit=100&status=active&retail=1');
    expect([third.body.total, third.body.items.length]).toEqual([645, 100]);
    const last = await api('GET', '/catalogue/products?page=7&limit=100');
    expect(last.body.items).toHaveLength(45);

    const withVariants = third.body.items.find((p: any) => p.variants);
    const code = withVariants.variants[2].barcode;
    const found = await api('GET', `/catalogue/products?search=${code}&page=1&limit=100`);
    expect(found.body.items.map((p: any) => p.id)).toEqual([withVariants.id]);

    const barcodes = new Set<string>();
    for (let page = 1; page <= 7; page += 1) {
      for (const p of (await api('GET', `/catalogue/products?page=${page}&limit=100`)).body.items) {
        for (const code of [p.barcode, ...(p.variants ?? []).map((v: any) => v.barcode)]) {
          expect(barcodes.has(code)).toBe(false);
          barcodes.add(code);
        }
      }
    }
    const categories = await api('GET', '/catalogue/categories');
    expect(categories.body.data.length).toBe(11);
  });

  it('is gone after a reset', async () => {
    await control('POST', '/catalogue/large', {});
    await control('POST', '/reset');
    const { products } = (await control('GET', '/business')).catalogue;
    expect(products).toHaveLength(5);
  });
});
