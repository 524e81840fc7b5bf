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

  // Searches of three characters or more look only through the keys that hold the rarest run of
  // three of them; the answer must still be every match, in list order.
  const shelf = [
    { id: 'rice', name: 'Basmati Rice 5kg', nameAr: 'أرز بسمتي', categoryId: 'dry', barcode: '6281000000017' },
    { id: 'tea', name: 'Green TEA', nameAr: 'شاي أخضر', categoryId: 'drinks', barcode: '6281000000024' },
    {
      id: 'shirt',
      name: 'Shirt',
      nameAr: 'قميص',
      categoryId: 'wear',
      barcode: null,
      variants: [
        { id: 's', name: 'S', barcode: '6299000000011' },
        { id: 'm', name: 'M', barcode: '6299000000028' },
      ],
    },
    { id: 'rice2', name: 'Rice cakes', categoryId: 'dry', barcode: '6281000000031' },
    { id: 'tray', name: 'Tea tray', nameAr: 'صينية شاي', categoryId: 'home' },
  ];
  it.each([
    ['a name, any case', '', 'RICE', ['rice', 'rice2']],
    ['a word inside a name', '', 'mati', ['rice']],
    ['an Arabic name', '', 'شاي', ['tea', 'tray']],
    ['an Arabic name, in a category', 'home', 'شاي', ['tray']],
    ['a whole barcode', '', '6281000000024', ['tea']],
    ['part of a barcode', '', '00000003', ['rice2']],
    ['a variant barcode', '', '6299000000028', ['shirt']],
    ['across a name and its Arabic name', '', 'tea شاي', ['tea']],
    ['a name in another category', 'drinks', 'rice', []],
    ['nothing', '', 'xyz', []],
    ['a name with a space before it', '', ' cakes', ['rice2']],
  ])('finds %s', (_, categoryId, search, ids) => {
    expect(filterCachedItems(shelf, categoryId, search).map((i) => i.id)).toEqual(ids);
  });

  it('narrows, widens again and clears as a fresh look would', () => {
    const steps: Array<[string, string, string[]]> = [
      ['', 'ric', ['rice', 'rice2']],
      ['', 'rice c', ['rice2']],
      ['', 'rice cx', []],
      ['', 'rice', ['rice', 'rice2']],
      ['dry', 'rice', ['rice', 'rice2']],
      ['dry', 'rice 5', ['rice']],
      ['', 'rice 5', ['rice']],
      ['', 'tea', ['tea', 'tray']],
      ['', '', ['rice', 'tea', 'shirt', 'rice2', 'tray']],
      ['dry', '', ['rice', 'rice2']],
    ];
    for (const [categoryId, search, ids] of steps) {
      expect(filterCachedItems(shelf, categoryId, search).map((i) => i.id), `${categoryId} / ${search}`).toEqual(ids);
    }
  });

  it('finds in a long list exactly what a look through every key finds', () => {
    const words = ['Rice', 'Lentils', 'Olive oil', 'Yogurt', 'Tahini'];
    const list = Array.from({ length: 3000 }, (_, i) => ({
      id: String(i),
      name: `${words[i % words.length]} ${i}`,
      nameAr: i % 3 === 0 ? `صنف ${i}` : null,
      categoryId: `c${i % 4}`,
      barcode: String(6290000000000 + i * 7),
      variants: i % 11 === 0 ? [{ id: `${i}v`, name: 'Small', barcode: `V${i}-X` }] : undefined,
    }));
    const keyOf = (item: (typeof list)[number]) =>
      `${item.name} ${item.nameAr ?? ''} ${item.barcode} ${item.variants?.map((v) => v.barcode).join(' ') ?? ''}`.toLowerCase();
    const searches = ['oil 1', 'صنف 29', '629000000700', 'v2200-x', 'yogurt 2999', 'tahini 30', 'zzz', 'il 12', 'ice', '0 صنف'];
    for (const item of [list[0], list[7], list[1234], list[2999]]) {
      const key = keyOf(item);
      for (let at = 0; at + 5 <= key.length; at += 4) searches.push(key.slice(at, at + 5));
    }
    for (const search of searches) {
      for (const categoryId of ['', 'c2']) {
        const expected = list.filter((item) => (!categoryId || item.categoryId === categoryId) && keyOf(item).includes(search));
        expect(filterCachedItems(list, categoryId, search), `${categoryId} / ${search}`).toEqual(expected);
      }
    }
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
