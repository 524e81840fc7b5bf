import { describe, expect, it } from 'vitest';
import type { CartLine, CatalogueItem } from './cartModel';
import {
  catalogueEmptyKey,
  categoryTileImage,
  checkItemChoices,
  findByBarcode,
  giftCardExtension,
  groupsFromLinks,
  hasNextPage,
  itemImageAddress,
  itemPrice,
  itemTapAction,
  linksOfAnswer,
  pageCount,
  quantitiesInCart,
  quantityInCart,
  restaurantExtension,
  showCategoryControls,
  showCategoryTiles,
  visibleKindTabs,
  type ItemChoices,
  type ModifierGroup,
} from './catalogueRules';

const latte: CatalogueItem = {
  id: 'latte',
  name: 'Latte',
  barcode: '100',
  price: 16.5,
  variants: [
    { id: 'small', name: 'Small', price: 14, barcode: '101' },
    { id: 'large', name: 'Large', price: 19.5, barcode: '102' },
  ],
};
const tea: CatalogueItem = { id: 'tea', name: 'Tea', barcode: '200', price: 5 };

describe('kind tabs', () => {
  it.each([
    [['products'], ['PRODUCT']],
    [['combos', 'products', 'giftCards'], ['PRODUCT', 'GIFT_CARD', 'COMBO']],
    [[], []],
  ])('capabilities %j give tabs %j in the fixed order', (on, kinds) => {
    expect(visibleKindTabs((name) => on.includes(name)).map((t) => t.kind)).toEqual(kinds);
  });
});

describe('tile facts', () => {
  it.each([
    [{ price: 3, sellingPrice: 4 }, 3],
    [{ price: null, sellingPrice: '4.50' }, 4.5],
    [{ fixedAmount: 100, minAmount: 20 }, 100],
    [{ minAmount: 20 }, 20],
    [{}, 0],
  ])('price of %j is %d', (fields, price) => {
    expect(itemPrice({ id: 'x', name: 'x', ...fields } as CatalogueItem)).toBe(price);
  });

  it.each([
    [{ images: [{ url: 'a.png' }], imageUrl: 'b.png' }, 'a.png'],
    [{ images: [], imageUrl: 'b.png', image: 'c.png' }, 'b.png'],
    [{ image: 'c.png' }, 'c.png'],
    [{}, null],
  ])('image address of %j is %j', (fields, address) => {
    expect(itemImageAddress(fields)).toBe(address);
  });

  it('counts product and combo lines of the item, not services of the same id', () => {
    const lines = [
      { identity: { kind: 'PRODUCT', productId: 'a' }, quantity: 2 },
      { identity: { kind: 'PRODUCT', productId: 'a', variantId: 'v' }, quantity: 1 },
      { identity: { kind: 'COMBO', comboId: 'a' }, quantity: 4 },
      { identity: { kind: 'SERVICE', serviceId: 'a' }, quantity: 9 },
    ] as unknown as CartLine[];
    expect(quantityInCart(lines, 'a')).toBe(7);
    expect(quantityInCart(lines, 'b')).toBe(0);
    expect(quantitiesInCart(lines).get('a')).toBe(7);
    expect(quantitiesInCart(lines).get('b')).toBeUndefined();
  });

  it.each([
    [0, 1, 1, false],
    [100, 1, 1, false],
    [101, 1, 2, true],
    [250, 2, 3, true],
    [250, 3, 3, false],
  ])('total %d on page %d: %d pages, next %s', (total, page, pages, next) => {
    expect(pageCount(total)).toBe(pages);
    expect(hasNextPage(page, total)).toBe(next);
  });

  it('takes a category tile picture from the first of its items with a usable address', () => {
    const items = [
      { id: '1', categoryId: 'c', image: 'javascript:alert(1)' },
      { id: '2', categoryId: 'd', image: 'https://x/d.png' },
      { id: '3', categoryId: 'c', image: 'https://x/c.png' },
    ];
    const sanitize = (a: unknown) => (typeof a === 'string' && a.startsWith('https:') ? a : null);
    expect(categoryTileImage(items, 'c', sanitize)).toBe('https://x/c.png');
    expect(categoryTileImage(items, 'e', sanitize)).toBeNull();
  });

  it.each([
    [true, 'PRODUCT', true, '', true, true],
    [true, 'PRODUCT', true, 'lat', false, true],
    [true, 'PRODUCT', false, '', false, true],
    [true, 'COMBO', true, '', false, false],
    [false, 'PRODUCT', true, '', false, true],
  ])('restaurant %s, kind %s, tiles %s, search %j: tiles %s, categories %s', (restaurant, kind, tiles, search, showTiles, controls) => {
    expect(showCategoryTiles(restaurant, kind, tiles, search)).toBe(showTiles);
    expect(showCategoryControls(restaurant, kind)).toBe(controls);
  });

  it.each([
    ['', '', 'emptyCatalogue'],
    ['', 'cat_drinks', 'emptyCategory'],
    ['latte', 'cat_drinks', 'noSearchMatch'],
    ['  ', '', 'emptyCatalogue'],
  ])('an empty result with search %j in category %j says %s', (search, categoryId, key) => {
    expect(catalogueEmptyKey(search, categoryId)).toBe(key);
  });
});

describe('findByBarcode', () => {
  it.each([
    ['101', 'latte', 'small'],
    ['100', 'latte', null],
    ['200', 'tea', null],
    ['10', null, null],
    ['', null, null],
  ])('code %j finds item %j and variant %j', (code, itemId, variantId) => {
    const found = findByBarcode([latte, tea], code);
    expect(found?.item.id ?? null).toBe(itemId);
    expect(found?.variant?.id ?? null).toBe(variantId);
  });
});

describe('item tap', () => {
  it.each([
    [tea, 'GIFT_CARD', false, false, 'giftCard'],
    [tea, 'COMBO', false, false, 'dialog'],
    [latte, 'PRODUCT', false, false, 'dialog'],
    [tea, 'PRODUCT', true, true, 'dialog'],
    [tea, 'PRODUCT', true, false, 'add'],
    [tea, 'PRODUCT', false, true, 'add'],
  ])('%j of kind %s (restaurant %s, modifiers %s) -> %s', (item, kind, restaurant, modifiers, action) => {
    expect(itemTapAction(item, kind, restaurant, modifiers)).toBe(action);
  });
});

const milk: ModifierGroup = {
  id: 'milk',
  name: 'Milk',
  minChoices: 0,
  maxChoices: 1,
  modifiers: [
    { id: 'oat', name: 'Oat', priceDelta: 2 },
    { id: 'soy', name: 'Soy', priceDelta: '1.5' },
  ],
};
const extras: ModifierGroup = { id: 'extras', name: 'Extras', modifiers: [{ id: 'shot', name: 'Shot', priceDelta: 3 }] };

describe('modifier links', () => {
  it.each([
    ['the link bounds win', { isRequired: true, minChoices: 2, maxChoices: 3 }, 2, 3],
    ['required without a minimum needs one', { isRequired: true }, 1, 1],
    ['the group bounds otherwise', {}, 0, 1],
  ])('%s', (_name, link, min, max) => {
    const [group] = groupsFromLinks([{ productId: 'p', isActive: true, group: milk, ...link }]);
    expect(group).toMatchObject({ id: 'milk', minChoices: min, maxChoices: max });
  });

  it('drops inactive links and links without a group', () => {
    expect(groupsFromLinks([{ isActive: false, group: milk }, { isActive: true, group: null }, { group: extras }]).map((g) => g.id)).toEqual([
      'extras',
    ]);
  });

  it.each([
    [[{ group: milk }], 1],
    [{ links: [{ group: milk }] }, 1],
    [{ data: [{ group: milk }, { group: extras }] }, 2],
    [{ other: [] }, 0],
    [null, 0],
  ])('reads the links of %j', (answer, n) => {
    expect(linksOfAnswer(answer)).toHaveLength(n);
  });
});

const combo: CatalogueItem = {
  id: 'combo',
  name: 'Breakfast',
  sizes: [
    { id: 'reg', name: 'Regular', price: 20, isActive: true, isDefault: true },
    { id: 'old', name: 'Old', price: 10, isActive: false },
  ],
  choiceGroups: [
    {
      id: 'sides',
      name: 'Sides',
      minChoices: 2,
      maxChoices: 2,
      options: [
        { id: 'fries', product: { name: 'Fries' }, priceDelta: 1 },
        { id: 'salad', product: { name: 'Salad' }, priceDelta: 0 },
        { id: 'soup', product: { name: 'Soup' }, priceDelta: 2 },
      ],
    },
  ],
};

function choices(over: Partial<ItemChoices>): ItemChoices {
  return { item: tea, kind: 'PRODUCT', loadState: '', variant: null, groups: [], chosenModifiers: [], chosenOptions: [], ...over };
}

describe('checkItemChoices', () => {
  it.each([
    ['still loading', choices({ loadState: 'loading' }), 'loading', undefined],
    ['load failed', choices({ loadState: 'error' }), 'modifiersLoadFailed', undefined],
    ['variant missing', choices({ item: latte }), 'chooseVariantFirst', undefined],
    ['variant chosen', choices({ item: latte, variant: { id: 'small' } }), null, undefined],
    ['two in a group of at most one', choices({ groups: [milk], chosenModifiers: ['oat', 'soy'] }), 'checkSelections', 'milk'],
    ['required group empty', choices({ groups: [{ ...extras, minChoices: 1 }] }), 'checkSelections', 'extras'],
    ['no maximum allows many', choices({ groups: [extras], chosenModifiers: ['shot'] }), null, undefined],
    ['combo without size', choices({ item: combo, kind: 'COMBO', chosenOptions: ['fries', 'salad'] }), 'chooseSizeFirst', undefined],
    ['combo with one of two required', choices({ item: combo, kind: 'COMBO', variant: { id: 'reg' }, chosenOptions: ['fries'] }), 'checkSelections', 'sides'],
    ['combo with three of at most two', choices({ item: combo, kind: 'COMBO', variant: { id: 'reg' }, chosenOptions: ['fries', 'salad', 'soup'] }), 'checkSelections', 'sides'],
    ['combo complete', choices({ item: combo, kind: 'COMBO', variant: { id: 'reg' }, chosenOptions: ['salad', 'fries'] }), null, undefined],
  ])('%s', (_name, c, key, groupId) => {
    const refusal = checkItemChoices(c);
    expect(refusal?.key ?? null).toBe(key);
    expect((refusal?.group as { id?: string } | undefined)?.id).toBe(groupId);
  });
});

describe('restaurantExtension', () => {
  it('lists modifiers in group order with their deltas and total', () => {
    const [ext] = restaurantExtension(choices({ groups: [milk, extras], chosenModifiers: ['shot', 'soy'] }));
    expect(ext).toEqual({
      type: 'RESTAURANT',
      modifiers: [
        { modifierId: 'soy', name: 'Soy', priceDelta: 1.5 },
        { modifierId: 'shot', name: 'Shot', priceDelta: 3 },
      ],
      modifierTotalDelta: 4.5,
      comboChoices: [],
      courseNo: 1,
    });
  });

  // The total is rounded as every other amount of the sale: half a cent stored a hair low still
  // goes up, and a total that rounds to nothing is a plain zero, never "-0.00".
  it.each([
    [[1.005], 1.01],
    [[0.1, 0.2], 0.3],
    [[-0.004], 0],
    [[2.675, -1], 1.68],
  ])('deltas %j total %d', (deltas, total) => {
    const group: ModifierGroup = { id: 'g', name: 'G', maxChoices: deltas.length, modifiers: deltas.map((priceDelta, i) => ({ id: `m${i}`, name: `M${i}`, priceDelta })) };
    const [ext] = restaurantExtension(choices({ groups: [group], chosenModifiers: deltas.map((_d, i) => `m${i}`) }));
    // toBe tells -0 from 0.
    expect((ext as { modifierTotalDelta: number }).modifierTotalDelta).toBe(total);
  });

  it('gives nothing for a plain item without modifiers, and a combo its choices in option order', () => {
    expect(restaurantExtension(choices({ groups: [milk] }))).toEqual([]);
    const [ext] = restaurantExtension(choices({ item: combo, kind: 'COMBO', variant: { id: 'reg' }, chosenOptions: ['soup', 'fries'] }));
    expect(ext).toMatchObject({ modifiers: [], modifierTotalDelta: 0, comboChoices: [{ optionId: 'fries', name: 'Fries' }, { optionId: 'soup', name: 'Soup' }] });
  });
});

describe('giftCardExtension', () => {
  const fixed = { id: 'g1', name: 'Card 100', fixedAmount: 100 } as CatalogueItem;
  const ranged = { id: 'g2', name: 'Card', minAmount: 50, maxAmount: 500 } as CatalogueItem;
  const open = { id: 'g3', name: 'Open card' } as CatalogueItem;
  const form = (amount: unknown, extra: Record<string, string> = {}) => ({
    amount,
    recipientName: '',
    recipientEmail: '',
    recipientPhone: '',
    message: '',
    ...extra,
  });

  it.each([
    [fixed, 100, true],
    [fixed, 90, false],
    [ranged, 20, false],
    [ranged, 600, false],
    [ranged, 50, true],
    [ranged, '500', true],
    [ranged, '75.125', false],
    [ranged, 'abc', false],
    [ranged, '', false],
    [open, 0, false],
    [open, -5, false],
    [open, 0.01, true],
  ])('%j refuses or takes %j', (item, amount, ok) => {
    const ext = giftCardExtension(item, form(amount));
    expect(ext !== null).toBe(ok);
  });

  it('sends only the recipient fields that are not blank, untrimmed', () => {
    const ext = giftCardExtension(ranged, form(60, { recipientName: ' Sara ', recipientEmail: '   ', message: 'Enjoy' }));
    expect(ext).toEqual({ type: 'GIFT_CARD', amount: 60, recipientName: ' Sara ', message: 'Enjoy' });
  });
});
