import { describe, expect, it } from 'vitest';
import { answerTotal, buildCatalogueQuery, cachedPage, catalogueListPath, filterCachedItems } from './catalogueQuery';

describe('catalogue query', () => {
  it.each([
    ['PRODUCT', '', 'locationId=l1&search=&page=1&limit=100&status=active&retail=1'],
    ['SERVICE', '', 'locationId=l1&search=&page=1&limit=100&status=active'],
    ['PRODUCT', 'c9', 'locationId=l1&search=&page=1&limit=100&status=active&categoryId=c9&retail=1'],
    ['COMBO', 'c9', 'locationId=l1&search=&page=1&limit=100&status=active&categoryId=c9'],
  ])('%s with category "%s"', (kind, categoryId, expected) => {
    expect(buildCatalogueQuery({ locationId: 'l1', search: '', page: 1, categoryId, kind })).toBe(expected);
  });

  it('form-encodes the search text', () => {
    expect(buildCatalogueQuery({ locationId: 'l1', search: 'tea & milk', page: 3, categoryId: '', kind: 'SERVICE' })).toBe(
      'locationId=l1&search=tea+%26+milk&page=3&limit=100&status=active',
    );
  });

  it.each([
    ['PRODUCT', '/catalogue/products'],
    ['SERVICE', '/catalogue/services'],
    ['MEMBERSHIP', '/catalogue/memberships'],
    ['PACKAGE', '/catalogue/packages'],
    ['GIFT_CARD', '/gift-card-products'],
    ['COMBO', '/fnb/combos'],
    ['SOMETHING', '/catalogue/products'],
  ])('%s is listed under %s', (kind, path) => {
    expect(catalogueListPath(kind)).toBe(path);
  });

  it('reads the total from the answer, its pagination, else the item count', () => {
    expect(answerTotal({ data: [], total: 7 }, 2)).toBe(7);
    expect(answerTotal({ data: [], pagination: { total: 9 } }, 2)).toBe(9);
    expect(answerTotal([1, 2], 2)).toBe(2);
  });
});

describe('cached catalogue search', () => {
  const items = [
    { id: '1', name: 'Espresso', nameAr: 'إسبريسو', categoryId: 'hot', barcode: 'abc123' },
    { id: '2', name: 'Iced tea', categoryId: 'cold' },
    { id: '3', name: 'Latte', categoryId: 'hot', barcode: null, variants: [{ id: 'v', name: 'Large', barcode: 'LG-77' }] },
  ];

  it('filters by category and by name, Arabic name or barcode without case', () => {
    expect(filterCachedItems(items, 'hot', '').map((i) => i.id)).toEqual(['1', '3']);
    expect(filterCachedItems(items, '', 'ABC').map((i) => i.id)).toEqual(['1']);
    expect(filterCachedItems(items, '', 'إسب').map((i) => i.id)).toEqual(['1']);
    expect(filterCachedItems(items, 'cold', 'latte')).toEqual([]);
    expect(filterCachedItems(items, '', 'null')).toEqual([]);
    expect(filterCachedItems(items, '', 'lg-77').map((i) => i.id)).toEqual(['3']);
  });

  // One list asked in turn, as a cashier types, deletes, changes category and pages: each answer
  // must be what a fresh look over the whole list finds, whatever was asked of the list before.
  it('answers each query in a sequence as a fresh filter would', () => {
    const list = Array.from({ length: 60 }, (_, i) => ({
      id: String(i),
      name: `${['Tea', 'Taro', 'Toast'][i % 3]} ${i}`,
      categoryId: i % 4 === 0 ? null : `c${i % 4}`,
      barcode: i % 5 === 0 ? `62${i}` : undefined,
    }));
    const fresh = (categoryId: string, search: string) =>
      list.filter(
        (item) =>
          (!categoryId || item.categoryId === categoryId) &&
          `${item.name} ${item.barcode ?? ''}`.toLowerCase().includes(search.toLowerCase()),
      );
    const steps: Array<[string, string]> = [
      ['', 't'],
      ['', 'ta'],
      ['', 'tar'],
      ['', 'ta'],
      ['', ''],
      ['c1', ''],
      ['c1', ''],
      ['c1', 'toast'],
      ['c2', 'toast'],
      ['', 'toast'],
      ['', 'toast 1'],
      ['', '62'],
      ['c3', '62'],
      ['nowhere', ''],
      ['', 'TEA'],
    ];
    for (const [categoryId, search] of steps) {
      expect(filterCachedItems(list, categoryId, search).map((i) => i.id), `${categoryId} / ${search}`).toEqual(
        fresh(categoryId, search).map((i) => i.id),
      );
    }
    // A new list (a catalogue loaded again) is searched afresh, not through the old one's keys.
    const renamed = list.map((item) => ({ ...item, name: item.name.replace('Tea', 'Chai') }));
    expect(filterCachedItems(renamed, '', 'chai')).toHaveLength(20);
    expect(filterCachedItems(list, '', 'chai')).toEqual([]);
  });

  it('returns every match, unpaged', () => {
    const many = Array.from({ length: 250 }, (_, i) => ({ id: String(i), name: `Item ${i}` }));
    expect(filterCachedItems(many, '', '')).toHaveLength(250);
  });

  it.each([
    [1, 100, '0'],
    [3, 50, '200'],
    [4, 0, undefined],
    [0, 100, '0'],
  ])('page %d of 250 matches holds %d, from %j', (page, n, first) => {
    const many = Array.from({ length: 250 }, (_, i) => ({ id: String(i) }));
    const shown = cachedPage(many, page);
    expect(shown).toHaveLength(n);
    expect(shown[0]?.id).toBe(first);
  });
});
