// What decides whether a cash sale may be taken without the server, the local price it is charged,
// the job it becomes and the facts that travel with it when it is synced later. Nothing here reads
// the store or talks to the host, so every rule can be checked on plain records.
import { computeCartTotals, deepCopy, type Cart } from '../sale/cartModel';
import { toMinor } from '../sale/money';
import type { Quote, Tender } from '../sale/tenders';
import type { CheckoutJob } from './jobs';
import type { PriceApproval } from './priceReview';

/** Offline authorisation lasts 12 hours from the earlier of the last identity check and preparation. */
export const OFFLINE_AUTHORIZATION_MS = 43_200_000;
/** The device clock may read this much earlier than the highest time seen before it counts as set back. */
export const CLOCK_ROLLBACK_TOLERANCE_MS = 300_000;

/** Rule keys, in the order they are tested and reported. */
export const offlineBlockerKeys = [
  'offlineClockRollback',
  'offlineRenewAuthorization',
  'offlineProfileUnavailable',
  'offlineSessionRequired',
  'offlineSelectRegister',
  'offlineRestaurantOnline',
  'offlineProductsOnly',
  'offlineDiscountsOnline',
  'offlineInvalidPricing',
] as const;

export type OfflineBlocker = (typeof offlineBlockerKeys)[number];

export interface CashSessionLike {
  id?: string | null;
  status?: string | null;
  [extra: string]: unknown;
}

export interface ConfigurationLike {
  capabilities?: Record<string, unknown> | null;
  [extra: string]: unknown;
}

type CartLike = Partial<Pick<Cart, 'context' | 'lines' | 'fulfilment' | 'pricing'>> | null | undefined;

function millis(value: unknown): number {
  const n = Number(value);
  return Number.isFinite(n) ? n : 0;
}

/** A: the earlier of the last online identity check and the last offline preparation (0 when either is missing). */
export function offlineAuthorizationTime(verifiedAt: unknown, offlinePreparedAt: unknown): number {
  return Math.min(millis(verifiedAt), millis(offlinePreparedAt));
}

function isFiniteNumber(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value);
}

function isSetAndNotZero(value: unknown): boolean {
  return value !== undefined && value !== null && value !== '' && Number(value) !== 0;
}

/** Keys of the offline rules the cart fails, in rule order; empty when the sale may go ahead. */
export function listOfflineBlockers(
  cart: CartLike,
  configuration: ConfigurationLike | null | undefined,
  session: CashSessionLike | null | undefined,
  authorizedAt: unknown,
  now: number,
  options: { lastSeenAt?: unknown } = {},
): OfflineBlocker[] {
  const blockers: OfflineBlocker[] = [];
  const lastSeenAt = millis(options.lastSeenAt);
  if (lastSeenAt !== 0 && now < lastSeenAt - CLOCK_ROLLBACK_TOLERANCE_MS) blockers.push('offlineClockRollback');

  const a = millis(authorizedAt);
  if (a === 0 || now < a || now - a > OFFLINE_AUTHORIZATION_MS) blockers.push('offlineRenewAuthorization');

  if (!configuration?.capabilities?.offlineCarts) blockers.push('offlineProfileUnavailable');

  if (!session?.id || session.status !== 'OPEN') blockers.push('offlineSessionRequired');

  const lines = Array.isArray(cart?.lines) ? cart.lines : [];
  if (!cart?.context?.deviceId || lines.length === 0) blockers.push('offlineSelectRegister');

  const fulfilment = cart?.fulfilment;
  if (fulfilment && (fulfilment.orderId || fulfilment.type === 'DINE_IN' || fulfilment.type === 'DELIVERY')) {
    blockers.push('offlineRestaurantOnline');
  }

  if (lines.some((line) => line?.identity?.kind !== 'PRODUCT')) blockers.push('offlineProductsOnly');

  const pricing = cart?.pricing;
  const codes = pricing?.discountCodes;
  if (
    (Array.isArray(codes) && codes.length > 0) ||
    isSetAndNotZero(pricing?.cartDiscount?.value) ||
    isSetAndNotZero(pricing?.tip?.value)
  ) {
    blockers.push('offlineDiscountsOnline');
  }

  if (
    lines.some(
      (line) =>
        !isFiniteNumber(line?.unitPrice) ||
        line.unitPrice < 0 ||
        !isFiniteNumber(line.taxRate) ||
        line.taxRate < 0 ||
        !isFiniteNumber(line.quantity) ||
        line.quantity <= 0,
    )
  ) {
    blockers.push('offlineInvalidPricing');
  }
  return blockers;
}

/** The local price an offline sale is charged: the cart's own estimate, without discounts. */
export function buildOfflineQuote(cart: Cart): Quote {
  const totals = computeCartTotals(cart);
  return {
    quoteId: `offline-${cart.cartId}`,
    cartId: cart.cartId,
    idempotencyKey: cart.idempotencyKey,
    subtotal: totals.subtotal,
    tax: totals.tax,
    discount: totals.discount,
    total: totals.total,
    currency: cart.context?.currency ?? '',
    offline: true,
  };
}

/** At least one tender, and every tender cash above 0. */
export function isCashOnlyTenders(tenders: unknown): boolean {
  if (!Array.isArray(tenders) || tenders.length === 0) return false;
  return tenders.every(
    (t) => !!t && t.kind === 'CASH' && isFiniteNumber(t.amount) && t.amount > 0,
  );
}

export type OfflineTenderRefusal = 'errOfflineCashOnly' | 'errOfflineCashMustEqual';

/** Why these tenders cannot be recorded against the quote offline, or null when they can. */
export function offlineTenderRefusal(
  quote: Pick<Quote, 'total' | 'offline'> | null | undefined,
  tenders: unknown,
  currency: string,
): OfflineTenderRefusal | null {
  if (!quote || quote.offline !== true || !isCashOnlyTenders(tenders)) return 'errOfflineCashOnly';
  const paid = (tenders as Tender[]).reduce((sum, t) => sum + toMinor(t.amount, currency), 0);
  return paid === toMinor(quote.total, currency) ? null : 'errOfflineCashMustEqual';
}

/** "OFF-" + sale time in ms + "-" + the first 8 characters of the cart id. */
export function localReceiptNumber(timeMs: number, cartId: string): string {
  return `OFF-${timeMs}-${String(cartId ?? '').slice(0, 8)}`;
}

export interface OfflineSaleOptions {
  sessionId?: string | null;
  /** The last online identity check in ms, or null when there was none. */
  verifiedAt?: number | null;
  memberId?: string | null;
}

function isoOrNull(ms: number | null | undefined): string | null {
  return ms === null || ms === undefined || !Number.isFinite(ms) || ms === 0 ? null : new Date(ms).toISOString();
}

/**
 * The queued job of an offline cash sale. It carries no payload and no submission time: the sync
 * prices it on the server first. Throws what `refuse` builds when the tenders cannot be recorded.
 */
export function makeOfflineSaleJob(
  cart: Cart,
  quote: Quote,
  tenders: Tender[],
  scope: string,
  time: Date | number,
  options: OfflineSaleOptions,
  refuse: (key: OfflineTenderRefusal) => Error,
): CheckoutJob {
  const refusal = offlineTenderRefusal(quote, tenders, cart.context?.currency || quote?.currency || 'SAR');
  if (refusal) throw refuse(refusal);
  const at = time instanceof Date ? time.getTime() : time;
  return deepCopy<CheckoutJob>({
    id: cart.idempotencyKey,
    kind: 'OFFLINE_SALE',
    draftCart: cart,
    offlineTotals: quote,
    tenders,
    scope,
    memberId: options.memberId ?? null,
    sessionId: options.sessionId ?? null,
    verifiedAt: isoOrNull(options.verifiedAt),
    createdAt: new Date(at).toISOString(),
    status: 'QUEUED',
    localReceipt: localReceiptNumber(at, cart.cartId),
  });
}

export interface OfflineMeta {
  occurredAt: string | null;
  sessionId: string | null;
  deviceId: string | null;
  verifiedAt: string | null;
  priceReview?: {
    approvedTotal: number;
    cashAdjustment: number;
    reason: string;
    approvedAt: string;
    approvedByMemberId: string | null;
  };
}

/** The facts of the offline sale that the server checks when it prices and books it. */
export function buildOfflineMeta(job: Partial<CheckoutJob>): OfflineMeta {
  const meta: OfflineMeta = {
    occurredAt: job.createdAt ?? null,
    sessionId: job.sessionId ?? null,
    deviceId: job.draftCart?.context?.deviceId ?? null,
    verifiedAt: job.verifiedAt ?? null,
  };
  const approval = job.priceApproval as PriceApproval | undefined;
  if (approval) {
    meta.priceReview = {
      approvedTotal: approval.approvedTotal,
      cashAdjustment: approval.cashAdjustment,
      reason: approval.reason,
      approvedAt: approval.approvedAt,
      approvedByMemberId: approval.memberId ?? null,
    };
  }
  return meta;
}

/** Offline sales whose cash stayed in the drawer for a manager to enter, optionally of one cash session. */
export function listManualEntrySales(outbox: unknown, sessionId: string | null = null): CheckoutJob[] {
  if (!Array.isArray(outbox)) return [];
  return (outbox as Array<CheckoutJob | null>).filter(
    (job): job is CheckoutJob =>
      !!job &&
      job.kind === 'OFFLINE_SALE' &&
      job.reconciliation?.outcome === 'MANUAL_ENTRY' &&
      (!sessionId || !job.sessionId || job.sessionId === sessionId),
  );
}

/** What the host keeps so an unlock without network can restore the register. */
export interface OfflineContext {
  tenant: unknown;
  locations: unknown;
  devices: unknown;
  locationId: string;
  deviceId: string;
  configuration: unknown;
  session: unknown;
  offlinePreparedAt: number;
}

export function buildOfflineContext(state: OfflineContext): OfflineContext {
  return deepCopy({
    tenant: state.tenant,
    locations: state.locations,
    devices: state.devices,
    locationId: state.locationId,
    deviceId: state.deviceId,
    configuration: state.configuration,
    session: state.session,
    offlinePreparedAt: state.offlinePreparedAt,
  });
}
