import { describe, expect, it } from 'vitest';
import { formatTemplateDate, formatTemplateMoney, monthName, RIYAL_SIGN } from './templateFormat';

const spaced = (text: string) => text.replace(/[\u00a0\u202f]/g, ' ');

describe('formatTemplateMoney', () => {
  it('puts the riyal sign in place of the currency code in English', () => {
    expect(spaced(formatTemplateMoney(1234.5, 'SAR', null, 'en'))).toBe(`${RIYAL_SIGN} 1,234.50`);
  });

  it('keeps Latin digits and the Arabic placement, with the riyal sign, in Arabic', () => {
    const text = formatTemplateMoney(1234.5, 'SAR', null, 'ar');
    expect(text).toContain(RIYAL_SIGN);
    expect(text).toContain('1,234.50');
    expect(text).not.toMatch(/[٠-٩]|ر\.س/);
    expect(text.indexOf(RIYAL_SIGN)).toBeGreaterThan(text.indexOf('1'));
  });

  it.each([
    ['another currency keeps its symbol with two decimals', 5, 'USD', null, '$5.00'],
    ['the tenant currency when none is given', 5, '', { currency: 'USD' }, '$5.00'],
    ['a currency with three decimals keeps them', 5, 'KWD', null, 'KWD 5.000'],
    ['an unknown code falls back to the number and the code', 5, 'XX1', null, '5.00 XX'],
    ['a non-numeric amount counts as zero', 'abc', 'USD', null, '$0.00'],
  ])('%s', (_name, amount, currency, tenant, expected) => {
    expect(spaced(formatTemplateMoney(amount, currency, tenant, 'en'))).toBe(expected);
  });
});

describe('formatTemplateDate', () => {
  const moment = '2026-05-01T22:30:00Z';

  it.each([
    ['default format in the business zone', { timezone: 'Asia/Riyadh' }, 'en', '02/05/2026'],
    ['short month name first', { timezone: 'Asia/Riyadh', dateFormat: 'MMM DD, YYYY' }, 'en', 'May 02, 2026'],
    ['in UTC without a zone', {}, 'en', '01/05/2026'],
    ['an unknown zone counts as UTC', { timezone: 'Mars/Olympus' }, 'en', '01/05/2026'],
    ['two-digit year', { timezone: 'Asia/Riyadh', dateFormat: 'DD/MM/YY' }, 'en', '02/05/26'],
    ['month first', { timezone: 'Asia/Riyadh', dateFormat: 'MM/DD/YYYY' }, 'en', '05/02/2026'],
    ['ISO order', { timezone: 'Asia/Riyadh', dateFormat: 'YYYY-MM-DD' }, 'en', '2026-05-02'],
    ['dots', { timezone: 'Asia/Riyadh', dateFormat: 'DD.MM.YYYY' }, 'en', '02.05.2026'],
    ['long month name', { timezone: 'Asia/Riyadh', dateFormat: 'MMMM DD, YYYY' }, 'en', 'May 02, 2026'],
    ['the Arabic Gregorian month', { timezone: 'Asia/Riyadh', dateFormat: 'DD MMMM YYYY' }, 'ar', '02 مايو 2026'],
    ['year, month and day characters', { timezone: 'Asia/Riyadh', dateFormat: 'YYYY年MM月DD日' }, 'en', '2026年05月02日'],
    ['an unknown format gives the default', { timezone: 'Asia/Riyadh', dateFormat: 'D/M' }, 'en', '02/05/2026'],
  ])('%s', (_name, tenant, language, expected) => {
    expect(formatTemplateDate(moment, tenant, null, language)).toBe(expected);
  });

  it('takes the store tenant zone when the receipt tenant has none', () => {
    expect(formatTemplateDate(moment, {}, { timezone: 'Asia/Riyadh' }, 'en')).toBe('02/05/2026');
  });

  it.each([['not a date'], [null], [{}], ['']])('an invalid date %j shows a dash', (value) => {
    expect(formatTemplateDate(value, {}, null, 'en')).toBe('–');
  });

  it('names every month in both languages', () => {
    for (let month = 1; month <= 12; month += 1) {
      expect(monthName(month, 'short', 'en')).toMatch(/^[A-Z][a-z]{2}$/);
      expect(monthName(month, 'long', 'ar')).toMatch(/^[\u0600-\u06ff ]+$/);
    }
  });
});
