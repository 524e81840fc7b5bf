// Placeholders in template text: `{{path}}` or `{{path | formatter}}`, replaced by values of the
// document context. Templates come from the business server as well as from the page, so the
// renderer treats both the text and the context as untrusted: it reads only own members of the
// context, never throws, and falls back to plain text whenever a value, a currency code, a locale
// or a time zone does not suit the formatter.
import { GUEST_CHECK_KIND, guestCheckTitles, taxInvoiceTitles } from './templateModel';

export type FormatterName = 'text' | 'currency' | 'number' | 'percent' | 'date' | 'datetime';

export interface PlaceholderEntry {
  token: string;
  path: string;
  label: string;
  sample: string;
  defaultFormatter?: FormatterName;
}

export interface PlaceholderGroup {
  id: 'document' | 'tenant' | 'client' | 'totals';
  label: string;
  entries: PlaceholderEntry[];
}

export interface RenderOptions {
  fallback?: string;
  currency?: string;
  locale?: string;
  language?: string;
  now?: Date | number | string;
}

function entry(path: string, label: string, sample: string, defaultFormatter?: FormatterName): PlaceholderEntry {
  return defaultFormatter
    ? { token: `{{${path}}}`, path, label, sample, defaultFormatter }
    : { token: `{{${path}}}`, path, label, sample };
}

// Samples are made-up display material for a placeholder picker; they name no real business.
export const placeholderCatalogue: readonly PlaceholderGroup[] = [
  {
    id: 'document',
    label: 'Document',
    entries: [
      entry('doc.number', 'Number', 'INV-000123'),
      entry('doc.taxInvoiceTitle', 'Tax invoice title (ZATCA)', 'Simplified Tax Invoice'),
      entry('doc.status', 'Status', 'COMPLETED'),
      entry('print.date', 'Printed on (date)', '2 May 2026'),
      entry('print.time', 'Printed at (time)', '14:05'),
      entry('print.datetime', 'Printed on (date & time)', '2 May 2026, 14:05'),
      entry('doc.cashierName', 'Cashier', 'Sample Cashier'),
      entry('doc.issueDate', 'Issue date', '2026-05-02', 'date'),
      entry('doc.dueDate', 'Due date', '2026-05-16', 'date'),
      entry('doc.expiryDate', 'Expiry date', '2026-05-30', 'date'),
      entry('doc.currency', 'Currency', 'SAR'),
      entry('doc.poNumber', 'PO number', 'PO-0042'),
      entry('doc.notes', 'Notes', 'Sample note'),
      entry('doc.terms', 'Terms', 'Payment due within 14 days'),
      entry('doc.project', 'Project', 'Sample project'),
      entry('doc.analyticAccount', 'Analytic account', 'AA-100'),
    ],
  },
  {
    id: 'tenant',
    label: 'Business',
    entries: [
      entry('tenant.name', 'Business name', 'Sample Trading'),
      entry('tenant.legalNameAr', 'Legal name (Arabic)', 'مؤسسة تجريبية'),
      entry('tenant.legalNameEn', 'Legal name (English)', 'Sample Trading Est.'),
      entry('tenant.crNumber', 'CR number', '0000000000'),
      entry('tenant.email', 'Email', 'shop@example.com'),
      entry('tenant.phone', 'Phone', '+966 5 0000 0000'),
      entry('tenant.website', 'Website', 'www.example.com'),
      entry('tenant.vatNumber', 'VAT number', '300000000000003'),
      entry('tenant.address.buildingNumber', 'Building number', '1234'),
      entry('tenant.address.street', 'Street', 'Sample Street'),
      entry('tenant.address.district', 'District', 'Sample District'),
      entry('tenant.address.city', 'City', 'Sample City'),
      entry('tenant.address.state', 'Region', 'Sample Region'),
      entry('tenant.address.postalCode', 'Postal code', '00000'),
      entry('tenant.address.country', 'Country', 'SA'),
    ],
  },
  {
    id: 'client',
    label: 'Client',
    entries: [
      entry('client.fullName', 'Full name', 'Sample Customer'),
      entry('client.firstName', 'First name', 'Sample'),
      entry('client.lastName', 'Last name', 'Customer'),
      entry('client.businessName', 'Business name', 'Sample Customer Co.'),
      entry('client.email', 'Email', 'customer@example.com'),
      entry('client.phone', 'Phone', '+966 5 1111 1111'),
      entry('client.vatNumber', 'VAT number', '300000000000013'),
      entry('client.address.formatted', 'Address (national)', '1234، Sample Street، Sample City'),
      entry('client.address.buildingNumber', 'Building number', '1234'),
      entry('client.address.street', 'Street', 'Sample Street'),
      entry('client.address.district', 'District', 'Sample District'),
      entry('client.address.city', 'City', 'Sample City'),
      entry('client.address.postalCode', 'Postal code', '00000'),
    ],
  },
  {
    id: 'totals',
    label: 'Totals',
    entries: [
      entry('totals.subtotal', 'Subtotal', '339.13', 'currency'),
      entry('totals.discount', 'Discount', '0', 'currency'),
      entry('totals.shipping', 'Delivery', '0', 'currency'),
      entry('totals.tax', 'Tax', '50.87', 'currency'),
      entry('totals.total', 'Total', '390', 'currency'),
      entry('totals.paid', 'Paid', '390', 'currency'),
      entry('totals.balanceDue', 'Balance due', '0', 'currency'),
      entry('totals.cashTendered', 'Cash received', '400', 'currency'),
      entry('totals.change', 'Change', '10', 'currency'),
    ],
  },
];

const defaultFormatters: ReadonlyMap<string, FormatterName> = new Map(
  placeholderCatalogue.flatMap((group) =>
    group.entries.filter((e) => e.defaultFormatter).map((e) => [e.path, e.defaultFormatter!] as const),
  ),
);

/** Only space, tab and line breaks count as white space inside a token. */
export const placeholderPattern = /\{\{[ \t\r\n]*([A-Za-z0-9_.]+)(?:[ \t\r\n]*\|[ \t\r\n]*([A-Za-z]+))?[ \t\r\n]*\}\}/g;

const hasOwn = (value: object, key: string) => Object.prototype.hasOwnProperty.call(value, key);

/**
 * The value at a dotted path. Only the context's own members are followed, so a template cannot
 * reach prototypes or functions (`doc.constructor`, `doc.__proto__`).
 */
export function resolvePath(context: unknown, path: string): unknown {
  if (context === null || context === undefined || typeof path !== 'string') return undefined;
  let current: unknown = context;
  for (const segment of path.split('.')) {
    if (current === null || current === undefined) return undefined;
    if (typeof current !== 'object' && typeof current !== 'string') return undefined;
    if (!hasOwn(Object(current), segment)) return undefined;
    current = (current as Record<string, unknown>)[segment];
  }
  return typeof current === 'function' ? undefined : current;
}

export function defaultFormatterFor(path: string): FormatterName | undefined {
  return defaultFormatters.get(path);
}

export function toFiniteNumber(value: unknown): number | null {
  if (typeof value === 'number') return Number.isFinite(value) ? value : null;
  if (typeof value === 'string') {
    const number = Number(value);
    return Number.isFinite(number) ? number : null;
  }
  return null;
}

export function toValidDate(value: unknown): Date | null {
  if (value instanceof Date) return Number.isNaN(value.getTime()) ? null : value;
  if (typeof value === 'string' || typeof value === 'number') {
    const date = new Date(value);
    return Number.isNaN(date.getTime()) ? null : date;
  }
  return null;
}

const ARABIC_LOCALE = 'ar-SA-u-ca-gregory-nu-latn';

/** A locale the formatters accept; Arabic in any form becomes Saudi Arabic with Latin digits. */
export function resolveLocale(locale: unknown): string {
  let chosen = typeof locale === 'string' && locale ? locale : '';
  if (!chosen) {
    const nav = globalThis.navigator as Navigator | undefined;
    chosen = (nav && typeof nav.language === 'string' && nav.language) || 'en';
  }
  if (chosen.split('-')[0].toLowerCase() === 'ar') return ARABIC_LOCALE;
  let known = canonicalLocales.get(chosen);
  if (known === undefined) {
    try {
      known = Intl.getCanonicalLocales(chosen)[0] ?? 'en';
    } catch {
      known = 'en'; // not a language tag: format in English rather than fail
    }
    if (canonicalLocales.size > 100) canonicalLocales.clear();
    canonicalLocales.set(chosen, known);
  }
  return known;
}

const canonicalLocales = new Map<string, string>();

const formatCache = new Map<string, Intl.NumberFormat | Intl.DateTimeFormat | null>();

function cached<T extends Intl.NumberFormat | Intl.DateTimeFormat>(key: string, make: () => T): T | null {
  if (formatCache.has(key)) return formatCache.get(key) as T | null;
  let format: T | null = null;
  try {
    format = make();
  } catch {
    format = null;
  }
  if (formatCache.size > 500) formatCache.clear();
  formatCache.set(key, format);
  return format;
}

function plainText(value: unknown): string {
  if (value === null || value === undefined) return '';
  if (value instanceof Date) return Number.isNaN(value.getTime()) ? '' : value.toISOString();
  if (typeof value === 'object' || typeof value === 'function' || typeof value === 'symbol') return '';
  return String(value);
}

function currencyFormat(locale: string, currency: string): Intl.NumberFormat | null {
  return cached(`c|${locale}|${currency}`, () => new Intl.NumberFormat(locale, { style: 'currency', currency }));
}

const dateOptions: Record<'date' | 'datetime' | 'print.date' | 'print.time' | 'print.datetime', Intl.DateTimeFormatOptions> = {
  date: { calendar: 'gregory', year: 'numeric', month: 'short', day: '2-digit' },
  datetime: { calendar: 'gregory', year: 'numeric', month: 'short', day: '2-digit', hour: '2-digit', minute: '2-digit' },
  'print.date': { year: 'numeric', month: 'short', day: 'numeric' },
  'print.time': { hour: '2-digit', minute: '2-digit' },
  'print.datetime': { year: 'numeric', month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' },
};

function dateFormat(locale: string, kind: keyof typeof dateOptions): Intl.DateTimeFormat | null {
  return cached(`d|${locale}|${kind}`, () => new Intl.DateTimeFormat(locale, dateOptions[kind]));
}

export function formatPlaceholderValue(value: unknown, formatter: string | undefined, currency: string, locale: string): string {
  if (value !== null && typeof value === 'object' && !(value instanceof Date)) return '';
  switch (formatter) {
    case 'currency': {
      const number = toFiniteNumber(value);
      if (number === null) return plainText(value);
      const format = currencyFormat(locale, currency);
      if (format) return format.format(number);
      // An unknown currency code: the amount with two decimals and the code as written.
      const plain = cached(`n2|${locale}`, () => new Intl.NumberFormat(locale, { minimumFractionDigits: 2, maximumFractionDigits: 2 }));
      const code = String(currency).replace(/[^A-Za-z]/g, '').slice(0, 8).toUpperCase();
      const text = plain ? plain.format(number) : number.toFixed(2);
      return code ? `${text} ${code}` : text;
    }
    case 'number': {
      const number = toFiniteNumber(value);
      if (number === null) return plainText(value);
      const format = cached(`n|${locale}`, () => new Intl.NumberFormat(locale, { maximumFractionDigits: 3 }));
      return format ? format.format(number) : String(number);
    }
    case 'percent': {
      const number = toFiniteNumber(value);
      if (number === null) return plainText(value);
      const format = cached(`p|${locale}`, () => new Intl.NumberFormat(locale, { style: 'percent', maximumFractionDigits: 2 }));
      return format ? format.format(number / 100) : `${number}%`;
    }
    case 'date':
    case 'datetime': {
      const date = toValidDate(value);
      if (!date) return plainText(value);
      const format = dateFormat(locale, formatter);
      return format ? format.format(date) : date.toISOString();
    }
    default:
      return plainText(value);
  }
}

function printMoment(now: RenderOptions['now']): Date {
  return toValidDate(now ?? Date.now()) ?? new Date();
}

function taxInvoiceTitle(context: unknown, language: unknown): string {
  const own = resolvePath(context, 'doc.taxInvoiceTitle');
  if (typeof own === 'string' && own) return own;
  const lang = language === 'ar' ? 'ar' : 'en';
  if (resolvePath(context, 'kind') === GUEST_CHECK_KIND) return guestCheckTitles[lang];
  const type = resolvePath(context, 'doc.taxInvoiceType');
  return type === 'simplified' ? taxInvoiceTitles[lang].simplified : taxInvoiceTitles[lang].standard;
}

/** Replaces every placeholder token, left to right, without rescanning what it put in. */
export function renderPlaceholders(template: unknown, context?: unknown, options: RenderOptions = {}): string {
  if (typeof template !== 'string' || !template) return '';
  if (!template.includes('{{')) return template;
  const fallback = typeof options.fallback === 'string' ? options.fallback : '';
  let locale: string | undefined;
  let currency: string | undefined;
  const localeOf = () => (locale ??= resolveLocale(options.locale));
  const currencyOf = () => {
    if (currency !== undefined) return currency;
    const docCurrency = resolvePath(context, 'doc.currency');
    currency =
      (typeof options.currency === 'string' && options.currency.trim()) ||
      (typeof docCurrency === 'string' && docCurrency.trim()) ||
      'SAR';
    return currency;
  };
  return template.replace(placeholderPattern, (_token, path: string, formatter: string | undefined) => {
    if (path === 'print.date' || path === 'print.time' || path === 'print.datetime') {
      const format = dateFormat(localeOf(), path);
      const moment = printMoment(options.now);
      return format ? format.format(moment) : moment.toISOString();
    }
    if (path === 'doc.taxInvoiceTitle') return taxInvoiceTitle(context, options.language);
    const value = resolvePath(context, path);
    if (value === null || value === undefined || value === '') return fallback;
    return formatPlaceholderValue(value, formatter ?? defaultFormatterFor(path) ?? 'text', currencyOf(), localeOf());
  });
}
