import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  RIYAL_SIGN,
  currencyMark,
  formatDateTime,
  formatMoney,
  formatNotice,
  getTenantLogo,
  humanizeValue,
  labelEnum,
  labelMethod,
  labelOrderStatus,
  pickLocalizedName,
} from './format';
import { appState, resetAppState } from './state';
import { setServerOrigin } from '../services/api';

afterEach(() => {
  vi.restoreAllMocks();
  resetAppState();
  appState.language = 'en';
});

const arabicDigits = /[\u0660-\u0669\u06f0-\u06f9]/;

describe('formatMoney', () => {
  it('puts the riyal sign where English puts the code, with two decimals', () => {
    const text = formatMoney(12.5, 'SAR');
    expect(text.startsWith(RIYAL_SIGN)).toBe(true);
    expect(text).toMatch(/12\.50$/);
    expect(text).not.toContain('SAR');
  });

  it('keeps Latin digits and the riyal sign in Arabic', () => {
    appState.language = 'ar';
    const text = formatMoney(1234.5, 'SAR');
    expect(text).toContain('1,234.50');
    expect(text).toContain(RIYAL_SIGN);
    expect(text).not.toMatch(arabicDigits);
    expect(text).not.toContain('ر.س');
  });

  // The minus sits against the figure with no place to break between them, in both languages.
  it.each([
    ['en', `${RIYAL_SIGN}\u00a0-2.50`],
    ['ar', '-2.50'],
  ])('keeps the minus of a negative amount against its figure (%s)', (language, part) => {
    appState.language = language as 'en';
    const text = formatMoney(-2.5, 'SAR');
    expect(text).toContain(part);
    expect(text).toContain(RIYAL_SIGN);
    expect(text.match(/-/g)).toHaveLength(1);
  });

  it('marks an Arabic negative left to right so its minus is drawn before the figure', () => {
    appState.language = 'ar';
    const text = formatMoney(-2.5, 'SAR');
    expect(text).toContain('\u200E-2.50');
    expect(text).not.toMatch(/[\u061C\u200F]-/);
  });

  // Whatever direction mark the formatter's data puts in its minus, and wherever it puts the minus,
  // the Arabic amount shows one left-to-right mark and the minus against the figure.
  it.each([
    ['a right-to-left mark', '\u200F-'],
    ['an Arabic letter mark', '\u061C-'],
    ['a left-to-right mark', '\u200E-'],
    ['marks on both sides', '\u061C-\u200F'],
  ])('places an Arabic minus carrying %s before the figure', (_label, minus) => {
    appState.language = 'ar';
    vi.spyOn(Intl.NumberFormat.prototype, 'formatToParts').mockReturnValue([
      { type: 'minusSign', value: minus },
      { type: 'currency', value: 'ر.س.' },
      { type: 'literal', value: '\u00a0' },
      { type: 'integer', value: '2' },
      { type: 'decimal', value: '.' },
      { type: 'fraction', value: '50' },
    ]);
    expect(formatMoney(-2.5, 'SAR')).toBe(`${RIYAL_SIGN}\u00a0\u200E-2.50`);
  });

  // The currency code is read as the server may write it.
  it.each([
    ['en', 'sar'],
    ['en', ' SAR '],
    ['ar', 'sar'],
    ['ar', ' SAR '],
  ])('formats %s amounts in %j as in SAR, with the riyal sign', (language, currency) => {
    appState.language = language as 'en';
    const text = formatMoney(-2.5, currency);
    expect(text).toBe(formatMoney(-2.5, 'SAR'));
    expect(text).toContain(RIYAL_SIGN);
    if (language === 'en') expect(text).toBe(`${RIYAL_SIGN}\u00a0-2.50`);
    else expect(text).toContain('\u200E-2.50');
  });

  it.each([
    ['en', 'USD', 12.5, '$12.50'],
    ['en', 'EUR', 3, '€3.00'],
    ['en', 'KWD', 1.2345, 'KWD\u00a01.235'],
  ])('keeps the locale text of other currencies (%s %s)', (language, currency, amount, expected) => {
    appState.language = language as 'en';
    expect(formatMoney(amount, currency)).toBe(expected);
  });

  it.each([[null], [undefined], [''], ['abc'], [Number.NaN]])('formats %j as 0', (amount) => {
    expect(formatMoney(amount, 'USD')).toBe('$0.00');
  });

  it('reads numeric text as a number and uses the tenant currency by default', () => {
    expect(formatMoney('7.1')).toBe(`${RIYAL_SIGN}\u00a07.10`);
    appState.tenant = { id: 't', currency: 'USD' };
    expect(formatMoney(7)).toBe('$7.00');
  });

  it.each([['RIYAL'], ['S A R'], ['<b>'], ['']])('falls back for the malformed currency code %j', (currency) => {
    const text = formatMoney(5, currency);
    expect(text).toMatch(/^5\.00/);
    expect(text).not.toMatch(/[<>\s]{2}/);
  });
});

describe('formatDateTime', () => {
  const moment = Date.UTC(2026, 0, 2, 9, 5);
  it.each([
    ['a number in a zone', moment, { timeZone: 'Asia/Riyadh' }, '02/01/2026, 12:05'],
    ['a date text', '2026-01-02T09:05:00Z', { timeZone: 'UTC' }, '02/01/2026, 09:05'],
    ['a Date', new Date(moment), { timeZone: 'UTC' }, '02/01/2026, 09:05'],
    ['an empty text', '', {}, ''],
    ['an unparseable text', 'not a date', {}, ''],
    ['null', null, {}, ''],
  ])('%s', (_label, value, options, expected) => {
    expect(formatDateTime(value, options)).toBe(expected);
  });

  it('uses Latin digits in Arabic', () => {
    const text = formatDateTime(moment, { timeZone: 'Asia/Riyadh', language: 'ar' });
    expect(text).toContain('2026');
    expect(text).toContain('12:05');
    expect(text).not.toMatch(arabicDigits);
  });

  it('formats in the device zone when the zone name is not accepted', () => {
    expect(formatDateTime(moment, { timeZone: 'Mars/Olympus' })).toBe(formatDateTime(moment, {}));
    expect(formatDateTime(moment, { timeZone: 'Mars/Olympus' })).toMatch(/^\d{2}\/\d{2}\/2026, \d{2}:\d{2}$/);
  });
});

describe('notices and labels', () => {
  it('formats a keyed notice with its dates in the tenant zone and the current language', () => {
    appState.tenant = { id: 't', timezone: 'Asia/Riyadh' };
    expect(formatNotice({ key: 'noticeCachedCatalogue', params: { time: Date.UTC(2026, 0, 2, 9, 5) }, dates: ['time'] })).toBe(
      'Using cached catalogue from 02/01/2026, 12:05. Reconnect before confirming payment.',
    );
    appState.language = 'ar';
    expect(formatNotice({ key: 'noticeRecoveredSale', params: { number: 'S-9' } })).toBe('تمت استعادة البيع المكتمل \u2068S-9\u2069.');
  });

  it.each([
    [null, 'ar', ''],
    [{ name: 'Tea', nameAr: 'شاي' }, 'ar', 'شاي'],
    [{ name: 'Tea', nameAr: '' }, 'ar', 'Tea'],
    [{ name: 'Tea', nameAr: 'شاي' }, 'en', 'Tea'],
    [{ nameAr: 'شاي' }, 'en', 'شاي'],
    [{}, 'en', ''],
  ])('pickLocalizedName(%j, %s)', (item, language, expected) => {
    expect(pickLocalizedName(item, language)).toBe(expected);
  });

  it.each([
    ['OUT_FOR_DELIVERY', 'Out for delivery'],
    ['cash-in__drawer', 'Cash in drawer'],
    ['_-_', ''],
    [null, ''],
    [42, '42'],
  ])('humanizeValue(%j)', (value, expected) => {
    expect(humanizeValue(value)).toBe(expected);
  });

  it.each([
    ['orderStatus', 'READY', 'en', 'Ready'],
    ['orderStatus', 'ON_HOLD', 'en', 'On hold'],
    ['orderStatus', null, 'en', ''],
    ['orderStatus', '', 'en', ''],
    ['status', 'NEEDS_RECONCILIATION', 'en', 'Needs reconciliation'],
    ['method', 'GIFT_CARD', 'ar', 'بطاقة هدية'],
  ])('labelEnum(%s, %j) in %s', (prefix, value, language, expected) => {
    appState.language = language as 'en' | 'ar';
    expect(labelEnum(prefix, value)).toBe(expected);
  });

  it('labels through the wrappers', () => {
    expect(labelOrderStatus('SENT_TO_KITCHEN')).toBe('Sent to kitchen');
    expect(labelMethod('BNPL')).toBe('Buy now, pay later');
  });

  it('gives the tenant logo only as a safe absolute address', () => {
    setServerOrigin('https://shop.example.com');
    appState.tenant = { id: 't', logo: '/logo.png' };
    expect(getTenantLogo()).toBe('https://shop.example.com/logo.png');
    appState.tenant = { id: 't', logo: 'javascript:alert(1)' };
    expect(getTenantLogo()).toBeNull();
    setServerOrigin('');
  });
});

describe('currencyMark', () => {
  it.each([
    ['SAR', RIYAL_SIGN],
    [' sar ', RIYAL_SIGN],
    ['USD', '$'],
    ['', ''],
    ['riyal', ''],
  ])('marks a typed amount in %j as %j', (currency, mark) => {
    expect(currencyMark(currency)).toBe(mark);
  });
});
