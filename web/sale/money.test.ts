import { describe, expect, it } from 'vitest';
import { currencyDecimals, fromMinor, normalizeMoney, roundMoney, roundTo, toMinor, toMinorUnits } from './money';

describe('roundMoney', () => {
  it.each([
    [1.005, 1.01],
    [2.675, 2.68],
    [0.125, 0.13],
    [10.075, 10.07], // above 4 the nudge is below the spacing of doubles, so the stored value decides
    [2.5, 2.5],
    [-1.005, -1], // stored a hair below -1.005; halves go toward positive infinity
    [-0.005, 0],
    [29.97, 29.97],
  ])('roundMoney(%s) = %s', (value, expected) => {
    expect(roundMoney(value)).toBe(expected);
  });

  it('sends exact halves toward positive infinity and never gives negative zero', () => {
    expect(roundTo(2.5, 0)).toBe(3);
    expect(roundTo(-2.5, 0)).toBe(-2);
    expect(Object.is(roundMoney(-0.001), 0)).toBe(true);
  });
});

describe('minor units', () => {
  it.each<[unknown, number]>([
    [1.005, 101],
    [2.675, 268],
    [10.075, 1008],
    [-1.005, -101],
    [-0.005, -1],
    ['12.345', 1235],
    [0.1 + 0.2, 30],
    [100, 10000],
    [0, 0],
    // Compared with Object.is: a tiny negative amount is 0, never -0.
    [-0.001, 0],
    [-0, 0],
  ])('toMinor(%s) = %s', (value, expected) => {
    expect(toMinor(value)).toBe(expected);
  });

  it.each<[unknown]>([[''], [null], [undefined], ['abc'], [Number.POSITIVE_INFINITY], [Number.NaN]])(
    'toMinor(%s) is NaN',
    (value) => {
      expect(toMinor(value)).toBeNaN();
    },
  );

  it('works in hundredths for every currency', () => {
    expect(currencyDecimals('KWD')).toBe(2);
    expect(toMinorUnits(1.5, 3)).toBe(1500);
    expect(fromMinor(1050, 'USD')).toBe(10.5);
    expect(fromMinor(Number.NaN)).toBeNaN();
  });

  it('normalizeMoney cuts a value to whole minor units', () => {
    expect(normalizeMoney(23.499999999)).toBe(23.5);
    expect(normalizeMoney('15.25')).toBe(15.25);
    expect(normalizeMoney('')).toBeNaN();
  });

  it('rounding to money and to minor units are separate rules', () => {
    // A half-cent value near 2.135 is handled differently by the two; each follows its own rule.
    expect(roundMoney(2.135)).toBe(2.13);
    expect(toMinor(2.135)).toBe(214);
  });
});
