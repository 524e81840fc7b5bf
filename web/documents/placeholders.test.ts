import { describe, expect, it } from 'vitest';
import {
  defaultFormatterFor,
  formatPlaceholderValue,
  placeholderCatalogue,
  renderPlaceholders,
  resolveLocale,
  resolvePath,
  toFiniteNumber,
  toValidDate,
} from './placeholders';

// Intl separates currency and amount with a no-break space; compare with ordinary spaces.
const spaced = (text: string) => text.replace(/\u00a0/g, ' ');

const context = {
  kind: 'sale',
  doc: { number: 'INV-7', currency: 'SAR', issueDate: '2026-05-02T10:30:00Z', taxInvoiceType: 'simplified', zero: 0, empty: '', nothing: null },
  tenant: { name: 'Dune Goods', email: 'a@example.com', phone: null, address: { city: 'Riyadh' } },
  client: { fullName: 'Sara' },
  totals: { total: 390, tax: 'abc' },
  items: [{ name: 'one' }],
};

describe('placeholder grammar', () => {
  it.each([
    ['tight', '{{doc.number}}', 'INV-7'],
    ['spaces inside the braces', '{{  doc.number  }}', 'INV-7'],
    ['tab and line breaks', '{{\tdoc.number\r\n}}', 'INV-7'],
    ['text formatter with spaces around the bar', '{{ doc.number | text }}', 'INV-7'],
    ['formatter without spaces', '{{doc.number|text}}', 'INV-7'],
    ['triple braces keep the outer pair', '{{{doc.number}}}', '{INV-7}'],
    ['a space inside the path stays as written', '{{doc. number}}', '{{doc. number}}'],
    ['a bar with no formatter stays as written', '{{doc.number | }}', '{{doc.number | }}'],
    ['a single brace stays', '{doc.number}', '{doc.number}'],
    ['a non-breaking space is not white space', '{{\u00a0doc.number}}', '{{\u00a0doc.number}}'],
    ['a form feed is not white space', '{{\fdoc.number}}', '{{\fdoc.number}}'],
    ['a formatter with digits is not a formatter name', '{{doc.number | text2}}', '{{doc.number | text2}}'],
    ['several tokens, each replaced', '{{tenant.email}} · {{doc.number}}', 'a@example.com · INV-7'],
    ['missing values leave the separator', '{{tenant.website}} · {{tenant.phone}}', ' · '],
    ['replacement is not rescanned', '{{client.fullName}}', 'Sara'],
  ])('%s', (_name, template, expected) => {
    expect(renderPlaceholders(template, context, { locale: 'en' })).toBe(expected);
  });

  it('does not rescan a value that itself looks like a token', () => {
    const tricky = { doc: { number: '{{doc.secret}}', secret: 'leak' } };
    expect(renderPlaceholders('{{doc.number}}', tricky)).toBe('{{doc.secret}}');
  });

  it('renders the empty text for an empty or absent template', () => {
    expect(renderPlaceholders('', context)).toBe('');
    expect(renderPlaceholders(undefined, context)).toBe('');
    expect(renderPlaceholders(42 as unknown as string, context)).toBe('');
  });
});

describe('renderPlaceholders values and fallbacks', () => {
  it.each([
    ['zero renders the formatted zero', '{{doc.zero}}', '0'],
    ['the empty text renders the fallback', '{{doc.empty}}', '–'],
    ['null renders the fallback', '{{doc.nothing}}', '–'],
    ['a missing path renders the fallback', '{{doc.nowhere.deep}}', '–'],
    ['a record renders the empty text', '{{client}}', ''],
    ['a list renders the empty text', '{{items}}', ''],
    ['an unknown formatter is plain text', '{{doc.number | shout}}', 'INV-7'],
    ['a non-numeric amount is plain text', '{{totals.tax | currency}}', 'abc'],
    ['an unparseable date is plain text', '{{client.fullName | date}}', 'Sara'],
  ])('%s', (_name, template, expected) => {
    expect(renderPlaceholders(template, context, { fallback: '–', locale: 'en' })).toBe(expected);
  });

  it('formats totals as currency by default, in the document currency', () => {
    expect(spaced(renderPlaceholders('{{totals.total}}', context, { locale: 'en' }))).toBe('SAR 390.00');
    expect(renderPlaceholders('{{totals.total | text}}', context, { locale: 'en' })).toBe('390');
    expect(renderPlaceholders('{{totals.total}}', context, { locale: 'en', currency: 'USD' })).toBe('$390.00');
  });

  it('shows the issue date as a date by default and with the time on request', () => {
    const date = renderPlaceholders('{{doc.issueDate}}', context, { locale: 'en' });
    const dateTime = renderPlaceholders('{{doc.issueDate | datetime}}', context, { locale: 'en' });
    expect(date).toMatch(/^May \d{2}, 2026$/);
    expect(dateTime.startsWith(date)).toBe(true);
    expect(dateTime).toMatch(/\d{2}:\d{2}/);
  });

  it('formats print.* from the given moment and ignores any formatter', () => {
    const now = new Date(2026, 4, 2, 9, 7);
    expect(renderPlaceholders('{{print.time | currency}}', null, { locale: 'en-GB', now })).toBe('09:07');
    expect(renderPlaceholders('{{print.date}}', null, { locale: 'en-GB', now })).toBe('2 May 2026');
  });

  it.each([
    ['no context gives the standard English title', null, {}, 'Tax Invoice'],
    ['simplified in Arabic', { doc: { taxInvoiceType: 'simplified' } }, { language: 'ar' }, 'فاتورة ضريبية مبسطة'],
    ['standard in Arabic', { doc: { taxInvoiceType: 'standard' } }, { language: 'ar' }, 'فاتورة ضريبية'],
    ['an own title wins in either language', { doc: { taxInvoiceTitle: 'Receipt', taxInvoiceType: 'simplified' } }, { language: 'ar' }, 'Receipt'],
    ['a guest check is titled as a check', { kind: 'check', doc: { taxInvoiceType: null } }, { language: 'en' }, 'Guest check'],
    ['a formatter on the title is ignored', { doc: { taxInvoiceType: 'simplified' } }, {}, 'Simplified Tax Invoice'],
  ])('tax-invoice title: %s', (_name, ctx, options, expected) => {
    const token = _name.includes('formatter') ? '{{doc.taxInvoiceTitle | date}}' : '{{doc.taxInvoiceTitle}}';
    expect(renderPlaceholders(token, ctx, options)).toBe(expected);
  });
});

describe('renderPlaceholders never fails on hostile input', () => {
  it.each([
    ['a prototype member', '{{doc.constructor}}'],
    ['the prototype itself', '{{doc.__proto__}}'],
    ['an inherited method', '{{doc.toString}}'],
    ['a method of a text value', '{{doc.number.toUpperCase}}'],
    ['a member of the global object', '{{constructor.name}}'],
  ])('%s renders nothing', (_name, template) => {
    expect(renderPlaceholders(template, context)).toBe('');
  });

  it.each([
    ['an unknown currency code', { currency: 'NOT-A-CODE' }, '390.00 NOTACODE'],
    ['an invalid locale tag', { locale: 'en_US!!' }, 'SAR 390.00'],
  ])('%s falls back and goes on', (_name, options, expected) => {
    expect(spaced(renderPlaceholders('{{totals.total}}', context, options))).toBe(expected);
  });

  it('renders a long text with many tokens', () => {
    const template = '{{doc.number}} '.repeat(5000);
    expect(renderPlaceholders(template, context)).toBe('INV-7 '.repeat(5000));
  });
});

describe('locales', () => {
  it.each([
    ['ar', 'ar-SA-u-ca-gregory-nu-latn'],
    ['AR-EG', 'ar-SA-u-ca-gregory-nu-latn'],
    ['arn', 'arn'],
    ['en-GB', 'en-GB'],
    ['not a tag', 'en'],
  ])('%s', (locale, expected) => {
    expect(resolveLocale(locale)).toBe(expected);
  });

  it('an Arabic locale keeps Latin digits', () => {
    expect(renderPlaceholders('{{totals.total | number}}', { totals: { total: 1234.5 } }, { locale: 'ar' })).toMatch(/1,?٬?234\.?٫?5/);
    expect(renderPlaceholders('{{totals.total | number}}', { totals: { total: 1234.5 } }, { locale: 'ar' })).not.toMatch(/[٠-٩]/);
  });
});

describe('formatters and coercions', () => {
  it.each([
    [15, 'percent', '15%'],
    [12.345, 'percent', '12.35%'],
    [1234.5678, 'number', '1,234.568'],
    ['  ', 'number', '0'],
    [true, 'text', 'true'],
    [false, 'currency', 'false'],
    [{ a: 1 }, 'text', ''],
    [[1, 2], 'currency', ''],
  ])('%j as %s', (value, formatter, expected) => {
    expect(formatPlaceholderValue(value, formatter, 'SAR', 'en')).toBe(expected);
  });

  it.each([
    [12, 12],
    ['12.5', 12.5],
    ['  ', 0],
    ['1e3', 1000],
    ['12abc', null],
    [Number.NaN, null],
    [Number.POSITIVE_INFINITY, null],
    [null, null],
    [true, null],
  ])('toFiniteNumber(%j)', (value, expected) => {
    expect(toFiniteNumber(value)).toBe(expected);
  });

  it.each([
    ['2026-05-02', true],
    [0, true],
    [new Date('nope'), false],
    ['yesterday', false],
    [null, false],
    [{}, false],
  ])('toValidDate(%j)', (value, valid) => {
    expect(toValidDate(value) !== null).toBe(valid);
  });
});

describe('placeholder catalogue', () => {
  it('has the four groups with 53 paths, each token matching its path', () => {
    expect(placeholderCatalogue.map((g) => [g.id, g.entries.length])).toEqual([
      ['document', 16],
      ['tenant', 15],
      ['client', 13],
      ['totals', 9],
    ]);
    for (const group of placeholderCatalogue) {
      for (const entry of group.entries) expect(entry.token).toBe(`{{${entry.path}}}`);
    }
  });

  it.each([
    ['doc.issueDate', 'date'],
    ['doc.expiryDate', 'date'],
    ['totals.change', 'currency'],
    ['totals.shipping', 'currency'],
    ['doc.number', undefined],
    ['tenant.logo', undefined],
  ])('default formatter of %s', (path, expected) => {
    expect(defaultFormatterFor(path)).toBe(expected);
  });

  it('resolves own members through records and lists', () => {
    expect(resolvePath({ a: { b: [{ c: 3 }] } }, 'a.b.0.c')).toBe(3);
    expect(resolvePath({ a: null }, 'a.b')).toBeUndefined();
    expect(resolvePath(null, 'a')).toBeUndefined();
  });
});
