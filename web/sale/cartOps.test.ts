import { describe, expect, it } from 'vitest';
import { addLine, changeLineQuantity, type AddLineOptions } from './cartOps';
import type { CartLine, CatalogueItem, LineExtension } from './cartModel';

const retail: AddLineOptions = { kind: 'PRODUCT', restaurant: false, defaultRate: 15 };
const restaurant: AddLineOptions = { kind: 'PRODUCT', restaurant: true, defaultRate: 5 };
const tea: CatalogueItem = { id: 'tea', name: 'Tea', price: 5 };
const large = { id: 'lg', name: 'Large', price: 8 };
const gift: LineExtension = { type: 'GIFT_CARD', amount: 100, recipientName: 'Sara' };

function adds(steps: Array<[CatalogueItem, typeof large | null, LineExtension[], AddLineOptions]>): CartLine[] {
  const lines: CartLine[] = [];
  for (const [item, variant, ext, options] of steps) addLine(lines, item, variant, ext, options);
  return lines;
}

describe('addLine merge rules', () => {
  it.each([
    ['same plain product twice in retail', [[tea, null, [], retail], [tea, null, [], retail]], [2]],
    ['same product, once with a variant', [[tea, null, [], retail], [tea, large, [], retail]], [1, 1]],
    ['same variant twice', [[tea, large, [], retail], [tea, large, [], retail]], [2]],
    ['price changed between adds', [[tea, null, [], retail], [{ ...tea, price: 6 }, null, [], retail]], [1, 1]],
    ['gift card twice (always with its extension)', [[tea, null, [gift], { ...retail, kind: 'GIFT_CARD' }], [tea, null, [gift], { ...retail, kind: 'GIFT_CARD' }]], [1, 1]],
    ['same product twice in a restaurant', [[tea, null, [], restaurant], [tea, null, [], restaurant]], [1, 1]],
    ['same id under two kinds', [[tea, null, [], retail], [tea, null, [], { ...retail, kind: 'SERVICE' }]], [1, 1]],
    ['same service twice', [[tea, null, [], { ...retail, kind: 'SERVICE' }], [tea, null, [], { ...retail, kind: 'SERVICE' }]], [2]],
  ] as Array<[string, Array<[CatalogueItem, typeof large | null, LineExtension[], AddLineOptions]>, number[]]>)(
    '%s',
    (_name, steps, quantities) => {
      expect(adds(steps).map((l) => l.quantity)).toEqual(quantities);
    },
  );

  it('gives every restaurant line a default course-1 extension unless one is given', () => {
    const [plain] = adds([[tea, null, [], restaurant]]);
    expect(plain.extensions).toEqual([
      { type: 'RESTAURANT', modifiers: [], modifierTotalDelta: 0, comboChoices: [], courseNo: 1 },
    ]);
    const own: LineExtension = {
      type: 'RESTAURANT',
      modifiers: [{ modifierId: 'm', name: 'Milk', priceDelta: 1 }],
      modifierTotalDelta: 1,
      comboChoices: [],
      courseNo: 1,
    };
    const [withOwn] = adds([[tea, null, [own], restaurant]]);
    expect(withOwn.extensions).toEqual([own]);
  });

  it('takes the tax rate from the item, 0 included, else the default', () => {
    const [a, b, c] = adds([
      [{ ...tea, id: 'a' }, null, [], retail],
      [{ ...tea, id: 'b', taxRate: 0 }, null, [], retail],
      [{ ...tea, id: 'c' }, null, [], { ...retail, defaultRate: null }],
    ]);
    expect([a.taxRate, b.taxRate, c.taxRate]).toEqual([15, 0, 0]);
    expect(adds([[tea, null, [], restaurant]])[0].taxRate).toBe(5);
  });

  it('replaces the own extension of a type by the given one and prices a gift card by its amount', () => {
    const [line] = adds([[{ id: 'g', name: 'Gift', fixedAmount: 50 }, null, [gift], { ...retail, kind: 'GIFT_CARD' }]]);
    expect(line.extensions).toEqual([gift]);
    expect(line.unitPrice).toBe(100);
  });
});

describe('changeLineQuantity', () => {
  it('adds the delta, removes a line that reaches zero and ignores unknown ids', () => {
    const lines = adds([[tea, null, [], retail], [{ ...tea, id: 'b' }, null, [], retail]]);
    const [first, second] = lines;
    expect(changeLineQuantity(lines, first.clientLineId, 1)).toBe(true);
    expect(first.quantity).toBe(2);
    expect(changeLineQuantity(lines, second.clientLineId, -1)).toBe(true);
    expect(lines).toEqual([first]);
    expect(changeLineQuantity(lines, 'nope', -1)).toBe(false);
    expect(lines).toEqual([first]);
  });
});
