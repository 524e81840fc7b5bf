// Decisions of the payment dialog on plain data: which tenders may be chosen, how the tender list
// changes, when the quote has run out, and whether the sale may be completed.
import { normalizeMoney, toMinor } from './money';
import { quickCashAmounts, validatePayment, type PaymentCheck, type Quote, type Tender, type TenderKind } from './tenders';

export const tenderKinds: ReadonlyArray<{ kind: TenderKind; key: string }> = [
  { kind: 'CASH', key: 'cash' },
  { kind: 'CARD', key: 'card' },
  { kind: 'BANK_TRANSFER', key: 'transfer' },
  { kind: 'GIFT_CARD', key: 'giftCards' },
];

/** Offline only cash can be recorded; gift cards also need their capability. */
export function tenderKindOptions(offlineQuote: boolean, giftCardsOn: boolean): Array<{ kind: TenderKind; key: string }> {
  return tenderKinds.filter((t) => {
    if (t.kind === 'CASH') return true;
    if (offlineQuote) return false;
    return t.kind !== 'GIFT_CARD' || giftCardsOn;
  });
}

export function newTender(amount: unknown, currency: string, id: string): Tender {
  const value = normalizeMoney(amount, currency);
  return { tenderId: id, kind: 'CASH', amount: Number.isFinite(value) ? value : 0, reference: '' };
}

/** The tender appended by "Add payment": cash for what is still unpaid. */
export function addedTender(remaining: number, currency: string, id: string): Tender {
  const value = normalizeMoney(remaining, currency);
  return { tenderId: id, kind: 'CASH', amount: Math.max(0, Number.isFinite(value) ? value : 0), reference: '' };
}

/**
 * A tender with its kind changed. The first tender always starts its reference afresh; any tender
 * that becomes cash drops its reference, since a card or transfer reference on a cash payment
 * would be recorded against money that never went through that terminal.
 */
export function withKind(tender: Tender, kind: string, index: number): Tender {
  const reference = index === 0 || kind === 'CASH' ? '' : tender.reference;
  return { ...tender, kind, reference };
}

export function isOfflineQuote(quote: Pick<Quote, 'offline'> | null | undefined): boolean {
  return quote?.offline === true;
}

/** The quote has an expiry at or before now. */
export function isQuoteExpired(quote: Pick<Quote, 'expiresAt'> | null | undefined, now: number): boolean {
  if (!quote?.expiresAt) return false;
  const at = Date.parse(quote.expiresAt);
  return Number.isFinite(at) && at <= now;
}

export function isNothingDue(quote: Pick<Quote, 'total'> | null | undefined, currentTotal: number): boolean {
  if (!quote) return false;
  const total = quote.total === undefined || quote.total === null ? currentTotal : quote.total;
  return Number(total) === 0;
}

/** A typed amount: a plain number with at most two decimals, else NaN. Empty is NaN. */
export function readAmount(value: unknown): number {
  if (typeof value === 'number') return Number.isFinite(value) && /^\d+(\.\d{1,2})?$/.test(String(value)) ? value : Number.NaN;
  if (typeof value !== 'string') return Number.NaN;
  const text = value.trim();
  return /^\d+(\.\d{1,2})?$/.test(text) ? Number(text) : Number.NaN;
}

function isBlank(value: unknown): boolean {
  return value === undefined || value === null || (typeof value === 'string' && value.trim() === '');
}

/**
 * The payment check of the dialog. Amounts typed with letters or more than two decimals are not
 * rounded into something the cashier did not type: they make the payment invalid. An empty cash
 * field is no such typing mistake: no cash has been counted yet, which the cash check reports.
 */
export function checkPayment(total: number, tenders: Tender[], cashReceived: unknown, currency: string): PaymentCheck {
  const amounts = tenders.map((t) => readAmount(t.amount));
  const hasCash = tenders.some((t) => t.kind === 'CASH');
  const received = hasCash ? readAmount(cashReceived) : cashReceived;
  const check = validatePayment(
    total,
    tenders.map((t, i) => ({ ...t, amount: amounts[i] })),
    received,
    currency,
  );
  const mistyped = hasCash && !isBlank(cashReceived) && !Number.isFinite(received as number);
  if (mistyped && (check.valid || check.issue === 'cashInsufficient')) {
    return { ...check, issue: 'invalidPayment', valid: false };
  }
  return check;
}

export function quickAmounts(check: PaymentCheck, currency: string): number[] {
  return Number.isFinite(check.cash) && check.cash > 0 ? quickCashAmounts(check.cash, currency) : [];
}

export function isExactAmount(amount: number, cash: number, currency: string): boolean {
  return toMinor(amount, currency) === toMinor(cash, currency);
}

export interface CompleteFacts {
  busy: boolean;
  canPay: boolean;
  hasQuote: boolean;
  expired: boolean;
}

export function canComplete(f: CompleteFacts): boolean {
  return !f.busy && f.canPay && f.hasQuote && !f.expired;
}

/** The tenders sent on completion: none when nothing is due, else with amounts as numbers. */
export function submittedTenders(tenders: Tender[], nothingDue: boolean): Tender[] {
  if (nothingDue) return [];
  return tenders.map((t) => ({ ...t, amount: Number(t.amount) }));
}
