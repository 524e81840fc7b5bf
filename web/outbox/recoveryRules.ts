// Decisions of the pending-operations screen and its two dialogs that need no store: which jobs
// and actions are listed, which buttons each card offers and when they are disabled, which
// receipt a job shows, and when a reconciliation or an offline review may be submitted.
import { fromMinor, toMinor } from '../sale/money';
import { canRetrySameKey, isOpenJob, SAME_KEY_WINDOW_MS, type CheckoutJob, type QueuedAction } from './jobs';
import { isReconcilable, MIN_RECONCILE_REASON_LENGTH, type ReconcileOutcome } from './reconcileRules';
import { isolate, joinList } from '../shell/listRules';

export const SEPARATOR = ' · ';
export const MAX_SALE_NUMBER = 100;
export const MAX_REASON = 500;
/** A second press this soon after the first is part of a double tap, not a confirmation. */
export const CONFIRM_DELAY_MS = 600;

/** Recorded on a refused job whose money may have been taken, once a cashier has settled it. */
export interface MoneyAcknowledgement {
  at: string;
  memberId: string | null;
  memberName: string;
}

export type RecoveryJob = CheckoutJob & { moneyAcknowledged?: MoneyAcknowledgement };

/** A refused payment that may have taken money outside the system stays listed until acknowledged. */
export function awaitsMoneyAcknowledgement(job: Partial<RecoveryJob> | null | undefined): boolean {
  return !!job && !!job.moneyMayBeCollected && !job.moneyAcknowledged && !isOpenJob(job);
}

/** Newest first; open ones (and unacknowledged money warnings) only, unless the history is shown. */
export function listedJobs<T extends { status?: unknown }>(list: readonly T[], showHistory: boolean): T[] {
  const out: T[] = [];
  for (let i = list.length - 1; i >= 0; i--) {
    const job = list[i];
    if (!job || typeof job !== 'object') continue;
    if (showHistory || isOpenJob(job) || awaitsMoneyAcknowledgement(job as Partial<RecoveryJob>)) out.push(job);
  }
  return out;
}

export function jobAmount(job: Partial<CheckoutJob>): number | null {
  const total = job.payload?.quote?.total ?? job.offlineTotals?.total;
  return typeof total === 'number' && Number.isFinite(total) ? total : null;
}

export function jobTime(job: Partial<CheckoutJob>): string | null {
  return job.createdAt || job.submittedAt || null;
}

/** The warning about money that may have been taken is shown on the card. */
export function showsMoneyWarning(job: Partial<CheckoutJob>): boolean {
  return !!job.moneyMayBeCollected || job.status === 'NEEDS_RECONCILIATION';
}

export function isOfflineSale(job: Partial<CheckoutJob>): boolean {
  return job.kind === 'OFFLINE_SALE';
}

export interface CardContext {
  /** The page is busy, a sync runs, or the job's lock is held. */
  locked: boolean;
  busy: boolean;
  online: boolean;
  now: number;
}

export interface Control {
  disabled: boolean;
}

export interface JobControls {
  retry: Control | null;
  review: (Control & { key: 'reviewPrice' | 'reviewOfflineSale' }) | null;
  reconcile: Control | null;
  receipt: Control | null;
  acknowledge: Control | null;
}

/** The buttons of one outbox card; null for a button that is not offered. */
export function jobControls(job: RecoveryJob, ctx: CardContext): JobControls {
  const offline = isOfflineSale(job);
  const reviewable = offline && !job.payload && (job.status === 'QUEUED' || job.status === 'PRICE_REVIEW');
  return {
    retry: canRetrySameKey(job, ctx.now) ? { disabled: ctx.locked || !ctx.online } : null,
    review: reviewable
      ? { key: job.status === 'PRICE_REVIEW' ? 'reviewPrice' : 'reviewOfflineSale', disabled: ctx.locked }
      : null,
    reconcile: isReconcilable(job) ? { disabled: ctx.locked } : null,
    // A cancelled sale never happened: there is no receipt to give.
    receipt: offline && job.status !== 'CANCELLED' ? { disabled: ctx.busy } : null,
    acknowledge: awaitsMoneyAcknowledgement(job) ? { disabled: ctx.locked } : null,
  };
}

/** The buttons of one queued-action card. */
export function actionControls(action: QueuedAction, ctx: CardContext): { retry: Control | null; reconcile: Control | null } {
  const since = Date.parse(String(action.submittedAt ?? ''));
  const inWindow = Number.isFinite(since) && ctx.now >= since && ctx.now - since < SAME_KEY_WINDOW_MS;
  const retry = isOpenJob(action) && action.status !== 'NEEDS_RECONCILIATION' && inWindow;
  return {
    retry: retry ? { disabled: ctx.locked || !ctx.online } : null,
    reconcile: isReconcilable(action) ? { disabled: ctx.locked } : null,
  };
}

export type EmptyKey = 'noRecords' | 'noPending' | null;

export function emptyStateKey(jobs: number, actions: number, others: number, showHistory: boolean): EmptyKey {
  if (jobs + actions + others > 0) return null;
  return showHistory ? 'noRecords' : 'noPending';
}

/** The sale on the server whose receipt a job shows, or null when it shows its own offline receipt. */
export function serverSaleOf(job: Partial<CheckoutJob>): string | null {
  const saleId = job.result?.saleId || job.reconciliation?.saleId || null;
  if (!saleId) return null;
  if (job.status === 'COMPLETED') return saleId;
  // Found on the server by its key: the server's receipt is the real one, not the offline slip.
  if (job.status === 'RESOLVED' && job.reconciliation?.automatic) return saleId;
  return null;
}

export type ReceiptPlan = { kind: 'server'; saleId: string } | { kind: 'denied' } | { kind: 'local' };

export function receiptPlan(job: Partial<CheckoutJob>, mayViewSales: boolean): ReceiptPlan {
  const saleId = serverSaleOf(job);
  if (!saleId) return { kind: 'local' };
  return mayViewSales ? { kind: 'server', saleId } : { kind: 'denied' };
}

export function receiptPath(saleId: string): string {
  return `/sales/${encodeURIComponent(saleId)}/receipt`;
}

/** The outcomes offered for a job: recording a sale as kept for manual entry is for offline sales only. */
export function reconcileChoices(job: Partial<CheckoutJob>): ReconcileOutcome[] {
  return isOfflineSale(job) ? ['COMPLETED', 'NOT_PROCESSED', 'MANUAL_ENTRY'] : ['COMPLETED', 'NOT_PROCESSED'];
}

export function reconcileValid(outcome: string, saleNumber: string, reason: string): boolean {
  if (!outcome) return false;
  const why = reason.trim();
  if (why.length < MIN_RECONCILE_REASON_LENGTH || why.length > MAX_REASON) return false;
  if (outcome === 'COMPLETED') {
    const number = saleNumber.trim();
    if (!number || number.length > MAX_SALE_NUMBER) return false;
  }
  return true;
}

/** The cash to collect (positive) or hand back (negative): server total minus what was charged offline. */
export function initialCashAdjustment(job: Partial<CheckoutJob>): number {
  const server = job.serverQuote?.total ?? 0;
  const charged = job.offlineTotals?.total ?? 0;
  const minor = toMinor(server) - toMinor(charged);
  return Number.isFinite(minor) ? fromMinor(minor) : 0;
}

export interface ReviewFacts {
  locked: boolean;
  online: boolean;
  reason: string;
  confirmed: boolean;
}

export function reviewReasonValid(reason: string): boolean {
  const why = reason.trim();
  return why.length >= MIN_RECONCILE_REASON_LENGTH && why.length <= MAX_REASON;
}

export function canSyncReviewed(facts: ReviewFacts): boolean {
  return !facts.locked && facts.online && reviewReasonValid(facts.reason) && facts.confirmed;
}

export function canCancelReviewed(facts: Omit<ReviewFacts, 'online'>): boolean {
  return !facts.locked && reviewReasonValid(facts.reason) && facts.confirmed;
}

export { isolate };

/** Items of one line joined by the separator, each kept in its own order. */
export function joinLine(parts: readonly string[], language: string): string {
  return parts.filter((p) => p !== '').map((p) => isolate(p, language)).join(SEPARATOR);
}

/** A label followed by its value: "Expected cash: 80.00". */
export function labelled(label: string, value: string, language: string): string {
  return `${label}: ${isolate(value, language)}`;
}

/** "2 × Latte, 1 × Croissant": a held cart's lines, listed in the given language. */
export function heldLinesText(
  lines: ReadonlyArray<{ quantity?: unknown; name?: unknown; nameAr?: unknown }> | null | undefined,
  pickName: (line: { name?: unknown; nameAr?: unknown }) => string,
  language: string = 'en',
): string {
  return joinList(
    (lines ?? []).map((line) => `${Number(line?.quantity) || 0} × ${pickName(line ?? {})}`),
    language,
  );
}
