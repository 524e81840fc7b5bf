import { describe, expect, it } from 'vitest';
import { joinList } from './listRules';

describe('joinList', () => {
  it.each([
    ['English names', ['Latte', 'Croissant'], 'en', 'Latte, Croissant'],
    ['Arabic names', ['لاتيه', 'كرواسون'], 'ar', 'لاتيه، كرواسون'],
    ['Latin names on an Arabic screen', ['Latte', 'كرواسون'], 'ar', '\u2068Latte\u2069، كرواسون'],
    ['lines with quantities', ['2 × لاتيه', '1 × Croissant'], 'ar', '\u20682 × لاتيه\u2069، \u20681 × Croissant\u2069'],
    ['empty items left out', ['', 'نقد', ''], 'ar', 'نقد'],
    ['nothing', [], 'ar', ''],
  ])('%s', (_label, items, language, expected) => {
    expect(joinList(items, language)).toBe(expected);
  });
});
