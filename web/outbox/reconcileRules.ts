// Settling jobs whose outcome the device cannot learn by sending them again: which jobs need a
// lookup on the server, which listed sale is really the job's, and the records that automatic and
// manual reconciliation and the cancellation of an unsent offline sale write on the job.
import { canRetrySameKey, isOpenJob, type AnyJob, type CheckoutJob, type JobStatus, type Reconciliation } from './jobs';

export const reconcileOutcomes = ['COMPLETED', 'NOT_PROCESSED', 'MANUAL_ENTRY'] as const;
export type ReconcileOutcome = (typeof reconcileOutcomes)[number];

export const reconcileOutcomeKeys: Readonly<Record<ReconcileOutcome, string>> = Object.freeze({
  COMPLETED: 'reconcileCompleted',
  NOT_PROCESSED: 'reconcileNotProcessed',
  MANUAL_ENTRY: 'reconcileManualEntry',
});

/** Label key of an outcome; anything unknown is shown as not processed. */
export function getReconcileOutcomeKey(outcome: unknown): string {
  return (reconcileOutcomes as readonly unknown[]).includes(outcome)
    ? reconcileOutcomeKeys[outcome as ReconcileOutcome]
    : reconcileOutcomeKeys.NOT_PROCESSED;
}

export const AUTO_RECONCILE_REASON = 'Found on the server by idempotency key';
export const MIN_RECONCILE_REASON_LENGTH = 3;

function isOfflineSale(job: Partial<CheckoutJob> | null | undefined): boolean {
  return job?.kind === 'OFFLINE_SALE';
}

/** Only a lookup on the server can settle the job now. */
export function needsAutoReconcile(
  job: AnyJob | null | undefined,
  options: { locked?: boolean; now?: number } = {},
): boolean {
  if (!job || !isOpenJob(job) || options.locked) return false;
  if (job.status === 'NEEDS_RECONCILIATION' || job.status === 'REVIEW') return true;
  const checkout = job as CheckoutJob;
  if (checkout.payload && (job.status === 'UNCERTAIN' || job.status === 'SUBMITTING')) {
    return !canRetrySameKey(checkout, options.now ?? Date.now());
  }
  return false;
}

/** The cashier may record an outcome by hand now. Unsent offline sales are reviewed or cancelled instead. */
export function isReconcilable(job: AnyJob | null | undefined, locked = false): boolean {
  return !!job && isOpenJob(job) && job.status !== 'QUEUED' && job.status !== 'PRICE_REVIEW' && !locked;
}

export interface ListedSale {
  id?: string | null;
  saleNumber?: string | null;
  receiptNumber?: string | null;
  idempotencyKey?: string | null;
  checkoutKey?: string | null;
  [extra: string]: unknown;
}

function nonEmpty(value: unknown): value is string {
  return typeof value === 'string' && value !== '';
}

/**
 * The listed sale that is the job's own: one whose idempotency or checkout key is the job's key or
 * its transport key. A sale that names neither key proves nothing about this job and never matches,
 * whatever the server's search returned.
 */
export function matchListedSale(
  sales: unknown,
  job: Pick<CheckoutJob, 'id' | 'transportKey'>,
): ListedSale | null {
  if (!Array.isArray(sales)) return null;
  const keys = [job.id, job.transportKey].filter(nonEmpty);
  for (const sale of sales as Array<ListedSale | null>) {
    if (!sale || typeof sale !== 'object') continue;
    if ([sale.idempotencyKey, sale.checkoutKey].some((k) => nonEmpty(k) && keys.includes(k))) return sale;
  }
  return null;
}

/** The number a found sale is known by: its sale number, else receipt number, else id. */
export function saleNumberOf(sale: ListedSale): string | null {
  for (const value of [sale.saleNumber, sale.receiptNumber, sale.id]) {
    if (value !== undefined && value !== null && value !== '') return String(value);
  }
  return null;
}

export interface Reconciler {
  memberId: string | null;
  memberName: string;
}

export function buildAutoReconciliation(
  sale: ListedSale,
  previousStatus: JobStatus,
  by: Reconciler,
  now: Date,
): Reconciliation {
  return {
    outcome: 'COMPLETED',
    saleNumber: saleNumberOf(sale),
    saleId: sale.id ?? null,
    reason: AUTO_RECONCILE_REASON,
    automatic: true,
    previousStatus,
    memberId: by.memberId,
    memberName: by.memberName,
    reconciledAt: now.toISOString(),
  };
}

export type ManualReconcileRefusal = 'errNotReconcilable' | 'errReconcileOutcome' | 'errReconcileReason';

/** Why the cashier's finding cannot be recorded on the job, or null when it can (the lock is checked apart). */
export function manualReconcileRefusal(
  job: AnyJob,
  outcome: unknown,
  reason: unknown,
): ManualReconcileRefusal | null {
  if (!isReconcilable(job)) return 'errNotReconcilable';
  if (!(reconcileOutcomes as readonly unknown[]).includes(outcome)) return 'errReconcileOutcome';
  if (outcome === 'MANUAL_ENTRY' && !isOfflineSale(job as CheckoutJob)) return 'errReconcileOutcome';
  if (String(reason ?? '').trim().length < MIN_RECONCILE_REASON_LENGTH) return 'errReconcileReason';
  return null;
}

export function buildManualReconciliation(
  outcome: ReconcileOutcome,
  saleNumber: unknown,
  reason: unknown,
  previousStatus: JobStatus,
  by: Reconciler,
  now: Date,
): Reconciliation {
  const number = String(saleNumber ?? '').trim();
  return {
    outcome,
    saleNumber: number ? number : null,
    reason: String(reason ?? '').trim(),
    previousStatus,
    memberId: by.memberId,
    memberName: by.memberName,
    reconciledAt: now.toISOString(),
  };
}

export function statusAfterReconcile(outcome: ReconcileOutcome): JobStatus {
  return outcome === 'NOT_PROCESSED' ? 'CANCELLED' : 'RESOLVED';
}

/** An offline sale may be cancelled only before it was priced for sending, and only with a reason. */
export function canCancelOfflineSale(job: Partial<CheckoutJob>, reason: unknown): boolean {
  if (job.payload) return false;
  if (job.status !== 'QUEUED' && job.status !== 'PRICE_REVIEW') return false;
  return typeof reason === 'string' && reason.trim() !== '';
}
