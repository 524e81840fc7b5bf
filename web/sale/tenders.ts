// Tender checks and the checkout body. Everything that decides whether money adds up is done in
// whole minor units.
import { deepCopy, type Cart } from './cartModel';
import { fromMinor, toMinor } from './money';

export interface Quote {
  quoteId: string;
  cartId: string;
  idempotencyKey: string;
  subtotal: number;
  tax: number;
  discount: number;
  total: number;
  currency: string;
  expiresAt?: string;
  offline?: boolean;
  [extra: string]: unknown;
}

export type TenderKind = 'CASH' | 'CARD' | 'BANK_TRANSFER' | 'GIFT_CARD';

export interface Tender {
  tenderId: string;
  kind: TenderKind | string;
  amount: number;
  reference: string;
  tendered?: number;
  change?: number;
}

export type PaymentIssue =
  | ''
  | 'invalidPayment'
  | 'giftReferenceRequired'
  | 'paymentRemaining'
  | 'paymentOverpaid'
  | 'cashInsufficient';

export interface PaymentCheck {
  remaining: number;
  cash: number;
  change: number;
  tendered: number;
  issue: PaymentIssue;
  valid: boolean;
}

export interface CheckoutPayload {
  cart: Cart;
  quote: Quote;
  tenders: Tender[];
  offline?: unknown;
}

export type CheckoutRefusal = 'errRefreshTotal' | 'errTotalExpired' | 'errInvalidPayment' | 'errPaymentsMustEqual';

function sum(values: number[]): number {
  return values.reduce((a, b) => a + b, 0);
}

export function validatePayment(
  total: unknown,
  tenders: Array<Pick<Tender, 'kind' | 'amount' | 'reference'>>,
  cashReceived: unknown,
  currency = 'SAR',
): PaymentCheck {
  const list = Array.isArray(tenders) ? tenders : [];
  const T = toMinor(total, currency);
  const amounts = list.map((t) => toMinor(t?.amount, currency));
  const allPositive = amounts.length > 0 && amounts.every((a) => a > 0);
  const S = sum(amounts);
  const C = sum(list.map((t, i) => (t?.kind === 'CASH' ? amounts[i] : 0)));
  const R = toMinor(cashReceived, currency);
  const remainingMinor = T - S;

  let issue: PaymentIssue = '';
  if (T === 0 && list.length === 0) {
    issue = '';
  } else if (!Number.isFinite(T) || T <= 0 || !allPositive) {
    issue = 'invalidPayment';
  } else if (list.some((t) => t?.kind === 'GIFT_CARD' && !String(t.reference ?? '').trim())) {
    issue = 'giftReferenceRequired';
  } else if (remainingMinor > 0) {
    issue = 'paymentRemaining';
  } else if (remainingMinor < 0) {
    issue = 'paymentOverpaid';
  } else if (C > 0 && (!Number.isFinite(R) || R < C)) {
    issue = 'cashInsufficient';
  }

  const cashCounted = C > 0 && Number.isFinite(R);
  return {
    remaining: fromMinor(remainingMinor, currency),
    cash: fromMinor(C, currency),
    change: cashCounted ? fromMinor(Math.max(0, R - C), currency) : 0,
    tendered: cashCounted ? fromMinor(R, currency) : fromMinor(C, currency),
    issue,
    valid: issue === '',
  };
}

/** Records the cash handed over on the cash tenders; all of the change goes on the last one. */
export function distributeCashReceived(tenders: Tender[], cashReceived: unknown, currency = 'SAR'): Tender[] {
  const copies = (tenders ?? []).map((t) => ({ ...t }));
  const cashAt = copies.map((t, i) => (t.kind === 'CASH' ? i : -1)).filter((i) => i >= 0);
  if (cashAt.length === 0) return copies;
  const C = sum(cashAt.map((i) => toMinor(copies[i].amount, currency)));
  const R = toMinor(cashReceived, currency);
  const excess = Number.isFinite(R) && R > C ? R - C : 0;
  const last = cashAt[cashAt.length - 1];
  for (const i of cashAt) {
    const extra = i === last ? excess : 0;
    copies[i].tendered = fromMinor(toMinor(copies[i].amount, currency) + extra, currency);
    copies[i].change = fromMinor(extra, currency);
  }
  return copies;
}

/** The first reason the payload may not be built, or null when it may. */
export function checkoutPayloadRefusal(
  cart: Cart | null | undefined,
  quote: Quote | null | undefined,
  tenders: Tender[],
  now = Date.now(),
): CheckoutRefusal | null {
  if (
    !cart ||
    !quote ||
    !Array.isArray(cart.lines) ||
    cart.lines.length === 0 ||
    quote.cartId !== cart.cartId ||
    quote.idempotencyKey !== cart.idempotencyKey
  ) {
    return 'errRefreshTotal';
  }
  if (quote.expiresAt) {
    const expires = Date.parse(quote.expiresAt);
    if (Number.isFinite(expires) && expires <= now) return 'errTotalExpired';
  }
  const currency = cart.context?.currency || quote.currency;
  const total = toMinor(quote.total, currency);
  const list = Array.isArray(tenders) ? tenders : [];
  if (
    (list.length === 0 && total !== 0) ||
    list.some((t) => typeof t?.amount !== 'number' || !Number.isFinite(t.amount) || t.amount <= 0)
  ) {
    return 'errInvalidPayment';
  }
  if (sum(list.map((t) => toMinor(t.amount, currency))) !== total) return 'errPaymentsMustEqual';
  return null;
}

/** The checkout body, sharing nothing with the live cart. Throws what `refuse` builds for a refusal. */
export function makeCheckoutPayload(
  cart: Cart | null | undefined,
  quote: Quote | null | undefined,
  tenders: Tender[],
  refuse: (key: CheckoutRefusal) => Error,
  now = Date.now(),
): CheckoutPayload {
  const refusal = checkoutPayloadRefusal(cart, quote, tenders, now);
  if (refusal) throw refuse(refusal);
  return deepCopy({ cart: cart as Cart, quote: quote as Quote, tenders });
}

/** The cash amount, then it rounded up to 10, 50 and 100, each once, none below the amount. */
export function quickCashAmounts(cash: number, currency = 'SAR'): number[] {
  const minor = toMinor(cash, currency);
  if (!Number.isFinite(minor) || minor <= 0) return [];
  const unit = toMinor(1, currency);
  const candidates = [minor, ...[10, 50, 100].map((step) => Math.ceil(minor / (step * unit)) * step * unit)];
  const seen = new Set<number>();
  const out: number[] = [];
  for (const c of candidates) {
    if (seen.has(c) || c < minor || c <= 0) continue;
    seen.add(c);
    out.push(fromMinor(c, currency));
  }
  return out;
}

/** Scopes a member needs, all of them, to sell this cart offline. */
export function offlineSaleScopes(cart: Pick<Cart, 'source'> | null | undefined): string[] {
  return cart?.source === 'RESTAURANT'
    ? ['restaurantOps:orders:create', 'restaurantOps:orders:settle']
    : ['sales:create'];
}

/**
 * A locked cart normally stays on screen until its checkout settles. Two kinds may be left for the
 * next sale, because their job keeps the cart and its key in Pending operations: an offline sale
 * waiting to be sent, and a sale whose outcome is not known yet (its answer was lost), which the
 * sync settles by its own key once the server is back.
 */
export function canStartNewSale(
  lastResult: { status?: string } | null | undefined,
  cartLocked: boolean,
  busy: boolean,
  awaitingOutcome = false,
): boolean {
  return !busy && (!cartLocked || lastResult?.status === 'OFFLINE_QUEUED' || awaitingOutcome);
}
