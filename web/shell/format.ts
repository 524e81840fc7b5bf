// Owns how values reach the screen: money in the tenant's currency, dates in the tenant's zone
// (always Latin digits), localized names, enumeration labels and keyed notices. Values from the
// server may be malformed (an unknown currency code or time zone); formatting falls back rather
// than break the view that shows them.
import { appState, getCurrency, getTenantTimezone, type KeyedNotice } from './state';
import { resolveErrorMessage, translate } from './i18n';
import { sanitizeUrl } from '../services/api';

export const RIYAL_SIGN = '\u20C1';

const numberFormats = new Map<string, Intl.NumberFormat | null>();

function moneyFormat(locale: string, currency: string): Intl.NumberFormat | null {
  const cacheKey = `${locale}|${currency}`;
  if (numberFormats.has(cacheKey)) return numberFormats.get(cacheKey)!;
  let format: Intl.NumberFormat | null = null;
  try {
    const own = new Intl.NumberFormat('en-US', { style: 'currency', currency }).resolvedOptions().maximumFractionDigits ?? 2;
    format = new Intl.NumberFormat(locale, {
      style: 'currency',
      currency,
      minimumFractionDigits: 2,
      maximumFractionDigits: Math.max(2, own),
    });
  } catch {
    format = null; // not a currency code the formatter knows
  }
  numberFormats.set(cacheKey, format);
  return format;
}

function plainFormat(locale: string): Intl.NumberFormat {
  const cacheKey = `${locale}|`;
  let format = numberFormats.get(cacheKey);
  if (!format) {
    format = new Intl.NumberFormat(locale, { minimumFractionDigits: 2, maximumFractionDigits: 2 });
    numberFormats.set(cacheKey, format);
  }
  return format;
}

function amountOf(value: unknown): number {
  if (value === undefined || value === null || value === '') return 0;
  const amount = Number(value);
  // A non-numeric amount would print "NaN" next to a currency sign; show 0 like an absent one.
  return Number.isFinite(amount) ? amount : 0;
}

export function formatMoney(amount: unknown, currency: string = getCurrency()): string {
  const locale = appState.language === 'ar' ? 'ar-SA-u-nu-latn' : 'en-US';
  const value = amountOf(amount);
  const code = typeof currency === 'string' ? currency.trim() : '';
  const format = code ? moneyFormat(locale, code) : null;
  if (!format) {
    const number = plainFormat(locale).format(value);
    const label = code.replace(/[^A-Za-z]/g, '').slice(0, 8).toUpperCase();
    return label ? `${number} ${label}` : number;
  }
  if (code.toUpperCase() !== 'SAR') return format.format(value);
  // The minus stays against the figure ("⃁ -2.50"), as the Arabic form already has it: a minus
  // before the sign leaves a line free to break between them.
  const parts = format.formatToParts(value);
  const minus = parts.findIndex((part) => part.type === 'minusSign');
  const figure = parts.findIndex((part) => part.type === 'integer');
  if (minus >= 0 && figure > minus + 1) parts.splice(figure - 1, 0, ...parts.splice(minus, 1));
  // In a right-to-left line a bare minus takes the line's direction and is drawn after the
  // figure ("2.50-"); a left-to-right mark before it keeps "-2.50" as one left-to-right run, so a
  // negative reads the same in both languages whatever marks the formatter's data put there.
  const rtl = appState.language === 'ar';
  return parts
    .map((part) => {
      if (part.type === 'currency') return RIYAL_SIGN;
      if (part.type === 'minusSign' && rtl) return `\u200E${part.value.replace(/[\u061C\u200E\u200F]/g, '')}`;
      return part.value;
    })
    .join('');
}

/** The mark beside a field where an amount is typed: the riyal sign, else the currency's own symbol. */
export function currencyMark(currency: string = getCurrency()): string {
  const code = typeof currency === 'string' ? currency.trim().toUpperCase() : '';
  if (code === 'SAR') return RIYAL_SIGN;
  if (!/^[A-Z]{3}$/.test(code)) return '';
  try {
    const parts = new Intl.NumberFormat('en-US', { style: 'currency', currency: code, currencyDisplay: 'narrowSymbol' }).formatToParts(0);
    return parts.find((part) => part.type === 'currency')?.value ?? code;
  } catch {
    return code;
  }
}

const dateFormats = new Map<string, Intl.DateTimeFormat | null>();

function dateFormat(locale: string, timeZone: string | undefined): Intl.DateTimeFormat | null {
  const cacheKey = `${locale}|${timeZone ?? ''}`;
  if (dateFormats.has(cacheKey)) return dateFormats.get(cacheKey)!;
  let format: Intl.DateTimeFormat | null = null;
  try {
    format = new Intl.DateTimeFormat(locale, {
      year: 'numeric',
      month: '2-digit',
      day: '2-digit',
      hour: '2-digit',
      minute: '2-digit',
      numberingSystem: 'latn',
      calendar: 'gregory',
      ...(timeZone ? { timeZone } : {}),
    });
  } catch {
    format = null; // the zone name is not one the formatter accepts
  }
  dateFormats.set(cacheKey, format);
  return format;
}

export interface DateTimeOptions {
  timeZone?: string | null;
  language?: string;
}

export function formatDateTime(value: unknown, options: DateTimeOptions = {}): string {
  if (value === undefined || value === null || value === '') return '';
  let date: Date;
  if (value instanceof Date) date = value;
  else if (typeof value === 'number' || typeof value === 'string') date = new Date(value);
  else return '';
  if (Number.isNaN(date.getTime())) return '';
  const locale = options.language === 'ar' ? 'ar-SA' : 'en-GB';
  const zone = typeof options.timeZone === 'string' && options.timeZone ? options.timeZone : undefined;
  const format = dateFormat(locale, zone) ?? dateFormat(locale, undefined);
  return format ? format.format(date) : date.toISOString();
}

export function formatTenantDateTime(value: unknown): string {
  return formatDateTime(value, { timeZone: getTenantTimezone(), language: appState.language });
}

export function formatNotice(notice: KeyedNotice): string {
  const params: Record<string, unknown> = { ...(notice.params ?? {}) };
  for (const name of notice.dates ?? []) {
    if (Object.prototype.hasOwnProperty.call(params, name)) params[name] = formatTenantDateTime(params[name]);
  }
  return resolveErrorMessage(notice.key, params, appState.language);
}

export function pickLocalizedName(item: { name?: unknown; nameAr?: unknown } | null | undefined, language: string = appState.language): string {
  if (!item) return '';
  const name = typeof item.name === 'string' ? item.name : '';
  const nameAr = typeof item.nameAr === 'string' ? item.nameAr : '';
  if (language === 'ar' && nameAr) return nameAr;
  return name || nameAr || '';
}

export function humanizeValue(value: unknown): string {
  if (value === undefined || value === null) return '';
  const words = String(value).replace(/[_-]+/g, ' ').trim().toLowerCase();
  return words ? words.charAt(0).toUpperCase() + words.slice(1) : '';
}

export function labelEnum(prefix: string, value: unknown): string {
  if (value === undefined || value === null || value === '') return '';
  const key = prefix + String(value);
  const text = translate(key);
  return text !== key ? text : humanizeValue(value);
}

export const labelOrderStatus = (value: unknown) => labelEnum('orderStatus', value);
export const labelOrderType = (value: unknown) => labelEnum('orderType', value);
export const labelSaleStatus = (value: unknown) => labelEnum('saleStatus', value);
export const labelPrintKind = (value: unknown) => labelEnum('printKind', value);
export const labelPrintStatus = (value: unknown) => labelEnum('printStatus', value);
export const labelMethod = (value: unknown) => labelEnum('method', value);

export function getTenantLogo(): string | null {
  return sanitizeUrl(appState.tenant?.logo);
}
