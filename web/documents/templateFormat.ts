// Money and dates on a drawn document: in the application's language, the business's currency,
// time zone and date format, with the riyal sign for SAR. Unlike placeholder formatting, which
// follows the web view's language, this is what the cashier's receipt shows. The business record
// comes from the server, so a currency code or time zone it names may be unknown here: the
// formatting falls back and the receipt still draws.
import { toValidDate } from './placeholders';
import { toAmount } from './documentContext';

export const RIYAL_SIGN = '\u20C1';
const ARABIC_LOCALE = 'ar-SA-u-ca-gregory-nu-latn';

export interface FormatTenant {
  currency?: unknown;
  timezone?: unknown;
  dateFormat?: unknown;
  [key: string]: unknown;
}

export function templateLocale(language: unknown): string {
  return language === 'ar' ? ARABIC_LOCALE : 'en-US';
}

const formats = new Map<string, Intl.NumberFormat | Intl.DateTimeFormat | null>();

function cached<T extends Intl.NumberFormat | Intl.DateTimeFormat>(key: string, make: () => T): T | null {
  if (formats.has(key)) return formats.get(key) as T | null;
  let format: T | null;
  try {
    format = make();
  } catch {
    format = null;
  }
  if (formats.size > 500) formats.clear();
  formats.set(key, format);
  return format;
}

function moneyFormat(locale: string, currency: string): Intl.NumberFormat | null {
  return cached(`m|${locale}|${currency}`, () => {
    const own = new Intl.NumberFormat('en-US', { style: 'currency', currency }).resolvedOptions().maximumFractionDigits ?? 2;
    const digits = Math.max(2, own);
    return new Intl.NumberFormat(locale, { style: 'currency', currency, minimumFractionDigits: digits, maximumFractionDigits: digits });
  });
}

function textOf(value: unknown): string {
  return typeof value === 'string' ? value.trim() : '';
}

// A receipt repeats the same few amounts (unit prices, totals); splitting a formatted amount into
// parts for the riyal sign is the costly step, so recent results are kept.
const formattedMoney = new Map<string, string>();

export function formatTemplateMoney(amount: unknown, currency: unknown, tenant: FormatTenant | null | undefined, language: unknown): string {
  const code = textOf(currency) || textOf(tenant?.currency) || 'SAR';
  const locale = templateLocale(language);
  const value = toAmount(amount);
  const key = `${locale}|${code}|${value}`;
  let text = formattedMoney.get(key);
  if (text === undefined) {
    text = formatMoneyNow(value, code, locale);
    if (formattedMoney.size > 2000) formattedMoney.clear();
    formattedMoney.set(key, text);
  }
  return text;
}

function formatMoneyNow(value: number, code: string, locale: string): string {
  const format = moneyFormat(locale, code);
  if (!format) {
    const plain = cached(`p|${locale}`, () => new Intl.NumberFormat(locale, { minimumFractionDigits: 2, maximumFractionDigits: 2 }));
    const label = code.replace(/[^A-Za-z]/g, '').slice(0, 8).toUpperCase();
    const number = plain ? plain.format(value) : value.toFixed(2);
    return label ? `${number} ${label}` : number;
  }
  if (code.toUpperCase() !== 'SAR') return format.format(value);
  return format
    .formatToParts(value)
    .map((part) => (part.type === 'currency' ? RIYAL_SIGN : part.value))
    .join('');
}

function zoneFormat(zone: string): Intl.DateTimeFormat | null {
  return cached(`z|${zone}`, () =>
    new Intl.DateTimeFormat('en-US', { timeZone: zone, calendar: 'gregory', numberingSystem: 'latn', year: 'numeric', month: 'numeric', day: 'numeric' }),
  );
}

/** Gregorian year, month and day of a moment in a zone; an unknown zone counts as UTC. */
export function calendarDay(date: Date, zone: string): { year: number; month: number; day: number } {
  const format = zoneFormat(zone) ?? zoneFormat('UTC');
  const parts = format ? format.formatToParts(date) : [];
  const pick = (type: string) => Number(parts.find((part) => part.type === type)?.value);
  const year = pick('year');
  const month = pick('month');
  const day = pick('day');
  if ([year, month, day].every(Number.isFinite)) return { year, month, day };
  return { year: date.getUTCFullYear(), month: date.getUTCMonth() + 1, day: date.getUTCDate() };
}

export function monthName(month: number, style: 'short' | 'long', language: unknown): string {
  const locale = templateLocale(language);
  const format = cached(`mn|${locale}|${style}`, () => new Intl.DateTimeFormat(locale, { month: style, timeZone: 'UTC' }));
  const moment = new Date(Date.UTC(2000, month - 1, 15));
  return format ? format.format(moment) : String(month);
}

export const TEMPLATE_DATE_FORMATS = [
  'DD/MM/YYYY',
  'DD/MM/YY',
  'MM/DD/YYYY',
  'MM/DD/YY',
  'YYYY-MM-DD',
  'YYYY/MM/DD',
  'DD.MM.YYYY',
  'DD MMM YYYY',
  'MMM DD, YYYY',
  'DD MMMM YYYY',
  'MMMM DD, YYYY',
  'YYYY年MM月DD日',
] as const;

export function formatTemplateDate(
  value: unknown,
  tenant: FormatTenant | null | undefined,
  storeTenant: FormatTenant | null | undefined,
  language: unknown,
): string {
  const date = toValidDate(value);
  if (!date) return '–';
  const zone = textOf(tenant?.timezone) || textOf(storeTenant?.timezone) || 'UTC';
  const { year, month, day } = calendarDay(date, zone);
  const DD = String(day).padStart(2, '0');
  const MM = String(month).padStart(2, '0');
  const YYYY = String(year);
  const YY = String(year % 100).padStart(2, '0');
  switch (tenant?.dateFormat) {
    case 'DD/MM/YY':
      return `${DD}/${MM}/${YY}`;
    case 'MM/DD/YYYY':
      return `${MM}/${DD}/${YYYY}`;
    case 'MM/DD/YY':
      return `${MM}/${DD}/${YY}`;
    case 'YYYY-MM-DD':
      return `${YYYY}-${MM}-${DD}`;
    case 'YYYY/MM/DD':
      return `${YYYY}/${MM}/${DD}`;
    case 'DD.MM.YYYY':
      return `${DD}.${MM}.${YYYY}`;
    case 'DD MMM YYYY':
      return `${DD} ${monthName(month, 'short', language)} ${YYYY}`;
    case 'MMM DD, YYYY':
      return `${monthName(month, 'short', language)} ${DD}, ${YYYY}`;
    case 'DD MMMM YYYY':
      return `${DD} ${monthName(month, 'long', language)} ${YYYY}`;
    case 'MMMM DD, YYYY':
      return `${monthName(month, 'long', language)} ${DD}, ${YYYY}`;
    case 'YYYY年MM月DD日':
      return `${YYYY}年${MM}月${DD}日`;
    default:
      return `${DD}/${MM}/${YYYY}`;
  }
}
