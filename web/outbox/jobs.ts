// Outbox jobs and queued actions: their records, the one status machine they share, and the rules
// that can be decided without the store (summaries, load-time repair, the same-key window, what a
// failure does to a job, and which finished jobs the lists keep).
import type { Cart } from '../sale/cartModel';
import type { CheckoutPayload, Quote, Tender } from '../sale/tenders';
import { isolate } from '../shell/listRules';

export type JobStatus =
  | 'QUEUED'
  | 'PRICE_REVIEW'
  | 'SUBMITTING'
  | 'UNCERTAIN'
  | 'REVIEW'
  | 'NEEDS_RECONCILIATION'
  | 'REJECTED'
  | 'COMPLETED'
  | 'CANCELLED'
  | 'RESOLVED';

export const jobStatuses: readonly JobStatus[] = [
  'QUEUED',
  'PRICE_REVIEW',
  'SUBMITTING',
  'UNCERTAIN',
  'REVIEW',
  'NEEDS_RECONCILIATION',
  'REJECTED',
  'COMPLETED',
  'CANCELLED',
  'RESOLVED',
];

export const finalJobStatuses: readonly JobStatus[] = ['COMPLETED', 'REJECTED', 'CANCELLED', 'RESOLVED'];

/** A key sent again within this time of its first send is still honoured by the server (23 h). */
export const SAME_KEY_WINDOW_MS = 82_800_000;

/** Tender kinds that cannot have taken money outside the system when a checkout is refused. */
export const internalTenderKinds: readonly string[] = [
  'CASH',
  'GIFT_CARD',
  'LOYALTY_POINTS',
  'ON_ACCOUNT',
  'CREDIT_NOTE',
];

export interface Reconciliation {
  outcome: string;
  saleNumber: string | null;
  saleId?: string | null;
  reason: string;
  automatic?: true;
  previousStatus: JobStatus;
  memberId: string | null;
  memberName: string;
  reconciledAt: string;
}

export interface CheckoutAnswer {
  status: string;
  saleId?: string;
  receiptNumber?: string;
  createdAt?: string;
  tenders?: unknown[];
  [extra: string]: unknown;
}

/** The outcome of the payment of the cart on screen. */
export interface SaleResult {
  status: string;
  saleId?: string;
  receiptNumber?: string | null;
  cartId?: string;
  createdAt?: string;
  tenders?: unknown[];
  [extra: string]: unknown;
}

/** Fields shared by outbox jobs and queued actions. */
export interface JobBase {
  id: string;
  scope?: string;
  memberId?: string | null;
  memberName?: string;
  submittedAt?: string;
  status: JobStatus;
  error?: string;
  errorCode?: string | null;
  errorStatus?: number | null;
  failedAt?: string;
  reconciliation?: Reconciliation;
  migratedFrom?: JobStatus;
}

export interface CheckoutJob extends JobBase {
  kind?: 'OFFLINE_SALE';
  payload?: CheckoutPayload;
  draftCart?: Cart;
  offlineTotals?: Quote;
  tenders?: Tender[];
  sessionId?: string | null;
  verifiedAt?: string | null;
  createdAt?: string;
  localReceipt?: string;
  result?: CheckoutAnswer;
  moneyMayBeCollected?: true;
  /** Who settled a refused payment that may have taken money, and when. */
  moneyAcknowledged?: { at: string; memberId: string | null; memberName: string };
  collectedTenders?: Array<{ kind: string; amount: number; reference: string | null }>;
  quoteRefreshRequired?: true;
  serverQuote?: Quote;
  priceApproval?: unknown;
  transportKey?: string;
  quoteRetried?: true;
  cancelReason?: string;
  cancelledAt?: string;
  cancelledByMemberId?: string | null;
}

export interface QueuedAction extends JobBase {
  path: string;
  method: string;
  body: unknown;
}

export type AnyJob = CheckoutJob | QueuedAction;

export interface PendingSummary {
  id: string;
  scope: string;
  kind: string;
  memberId: string | null;
  memberName: string | null;
  status: JobStatus;
  amount: number | null;
  currency: string | null;
  createdAt: string | null;
  localReceipt: string | null;
}

export type FailureClass = 'SESSION' | 'UNCERTAIN' | 'TRANSIENT' | 'REJECTED';

export function isFinalStatus(status: unknown): boolean {
  return (finalJobStatuses as readonly unknown[]).includes(status);
}

/** Open until final; a missing or unknown status counts as open. */
export function isOpenJob(job: { status?: unknown } | null | undefined): boolean {
  return !!job && typeof job === 'object' && !isFinalStatus(job.status);
}

/**
 * Sent, but what the server did is not known: the answer was lost or incomplete, or only a lookup
 * or the cashier can settle it. The job keeps its cart and key until then, so the cart on screen
 * may be set aside for the next sale without any risk of sending it twice.
 */
export const awaitingOutcomeStatuses: readonly JobStatus[] = ['UNCERTAIN', 'REVIEW', 'NEEDS_RECONCILIATION'];

export function awaitsOutcome(job: { status?: unknown } | null | undefined): boolean {
  return !!job && (awaitingOutcomeStatuses as readonly unknown[]).includes(job.status);
}

/** The cart a job is for: its payload's, else its offline draft's. */
export function jobCartId(job: Partial<CheckoutJob> | null | undefined): string | undefined {
  return job?.payload?.cart?.cartId ?? job?.draftCart?.cartId;
}

export function summarizeJob(job: Partial<CheckoutJob & QueuedAction>, scope: string): PendingSummary {
  return {
    id: job.id as string,
    scope,
    kind: job.kind || (job.path ? 'ACTION' : 'CHECKOUT'),
    memberId: job.memberId || String(scope ?? '').split(':')[1] || null,
    memberName: job.memberName ?? null,
    status: job.status as JobStatus,
    amount: job.payload?.quote?.total ?? job.offlineTotals?.total ?? null,
    currency: job.draftCart?.context?.currency ?? job.payload?.cart?.context?.currency ?? null,
    createdAt: job.createdAt ?? job.submittedAt ?? null,
    localReceipt: job.localReceipt ?? null,
  };
}

/**
 * Repairs a stored list when a scope is loaded. Locks live in memory only, so a stored SUBMITTING job
 * that nobody holds was cut off mid-send and its outcome is unknown.
 */
export function migrateJobs<T = unknown>(stored: unknown, lockedIds: Iterable<string> = []): T[] {
  if (!Array.isArray(stored)) return [];
  const locked = new Set(lockedIds);
  return stored.map((entry) => {
    if (!entry || typeof entry !== 'object' || Array.isArray(entry)) return entry;
    const job = entry as AnyJob & { kind?: string };
    if (job.kind === 'OFFLINE_SALE' && job.status === 'REJECTED') {
      return { ...job, status: 'NEEDS_RECONCILIATION', migratedFrom: 'REJECTED' };
    }
    if (job.status === 'SUBMITTING' && !locked.has(job.id)) {
      return { ...job, status: 'UNCERTAIN', migratedFrom: 'SUBMITTING' };
    }
    return entry;
  }) as T[];
}

/** True when some entry's status differs from the stored one, so the list must be written back. */
export function migrationChanged(stored: unknown, migrated: unknown[]): boolean {
  if (!Array.isArray(stored)) return false;
  return migrated.some((m, i) => m !== stored[i]);
}

export function canRetrySameKey(job: Partial<CheckoutJob> | null | undefined, now = Date.now()): boolean {
  if (!job || !isOpenJob(job) || job.status === 'NEEDS_RECONCILIATION' || !job.payload) return false;
  const since = Date.parse(String(job.submittedAt ?? ''));
  // A clock set back before the submission cannot tell how long ago the key was first sent.
  if (!Number.isFinite(since) || now < since) return false;
  return now - since < SAME_KEY_WINDOW_MS;
}

export interface FailureFacts {
  message: string;
  code: string | null;
  status: number | null;
}

/** The parts of a failure that a job records. */
export function failureFacts(error: unknown): FailureFacts {
  const e = error as { message?: unknown; code?: unknown; status?: unknown } | null;
  const message =
    e && typeof e === 'object' && typeof e.message === 'string' && e.message ? e.message : String(error);
  const code = e && typeof e === 'object' && e.code !== undefined && e.code !== null ? String(e.code) : null;
  const statusNumber = e && typeof e === 'object' ? Number(e.status) : Number.NaN;
  const status =
    e && typeof e === 'object' && e.status !== undefined && e.status !== null && Number.isFinite(statusNumber)
      ? statusNumber
      : null;
  return { message, code, status };
}

export interface FailureTexts {
  /** The sign-in-again sentence stored on a job whose session ended. */
  signInRequired: string;
  /** The sentence put in front of the server's message for a refused offline sale. */
  offlineRefusal: (code: string | null) => string;
  quoteRefreshCodes: readonly string[];
}

/**
 * Applies a classed failure to a job in memory (the caller persists). Session failures leave the
 * status alone: the job is re-sent after the cashier signs in again.
 */
export function applyJobFailure(
  job: AnyJob,
  error: unknown,
  failureClass: FailureClass,
  texts: FailureTexts,
  options: { offline?: boolean; now?: Date } = {},
): void {
  const facts = failureFacts(error);
  const target = job as CheckoutJob;
  target.error = facts.message;
  target.errorCode = facts.code;
  target.errorStatus = facts.status;
  target.failedAt = (options.now ?? new Date()).toISOString();
  if (failureClass === 'SESSION') {
    target.error = texts.signInRequired;
    return;
  }
  if (failureClass === 'REJECTED') {
    if (options.offline) {
      target.status = 'NEEDS_RECONCILIATION';
      const refusal = texts.offlineRefusal(facts.code);
      // The server's own words keep their text; after an Arabic sentence they are isolated so
      // their full stop stays at their end.
      const language = /[\u0600-\u06FF]/.test(refusal) ? 'ar' : 'en';
      target.error = `${refusal} ${isolate(facts.message.trim(), language)}`.trim();
      return;
    }
    target.status = 'REJECTED';
    const outside = (target.payload?.tenders ?? []).filter((t) => !internalTenderKinds.includes(t?.kind));
    if (outside.length > 0) {
      target.moneyMayBeCollected = true;
      target.collectedTenders = outside.map((t) => ({
        kind: t.kind,
        amount: t.amount,
        reference: t.reference ? t.reference : null,
      }));
    }
    if (facts.code && texts.quoteRefreshCodes.includes(facts.code)) target.quoteRefreshRequired = true;
    return;
  }
  target.status = 'UNCERTAIN';
}

/**
 * How many finished jobs a list written whole keeps, whatever their age. Finished jobs are read back
 * only by the recovery workspace (recent outcomes beside the open ones), by reconciliation (which
 * settles open jobs only) and by the reprint rule of print jobs (a document printed again soon after
 * its first copy); a busy register finishes a few hundred jobs a day, so 500 covers a working day and
 * keeps the list a few hundred kilobytes to one or two megabytes, written in milliseconds.
 */
export const FINISHED_JOBS_KEPT = 500;

/** How a list of jobs of some kind tells its finished entries and their times. */
export interface RetentionRules<T> {
  /** True for an entry that no operation will change again. */
  isFinished: (entry: T) => boolean;
  /** The entry's latest time in milliseconds, or NaN when none can be read. */
  timeOf: (entry: T) => number;
  /** The entry's id; defaults to its `id` member. */
  idOf?: (entry: T) => string | undefined;
}

/**
 * Keeps every open entry, every entry whose time cannot be read and the entries whose ids are in
 * `keep` (the job being written, jobs held by a running operation), plus at most the newest `limit`
 * finished entries, whatever their age. The order of the kept entries is unchanged, and a list that
 * loses nothing is given back as the same array. Shared by every list that is written whole
 * (checkouts, queued actions, print jobs), so none can grow towards the store's record limit.
 */
export function keepNewestFinished<T>(
  list: readonly T[],
  rules: RetentionRules<T>,
  keep: Iterable<string> = [],
  limit = FINISHED_JOBS_KEPT,
): T[] {
  const kept = new Set(keep);
  const idOf = rules.idOf ?? ((entry: T) => (entry as { id?: unknown } | null)?.id as string | undefined);
  const finished: Array<{ index: number; time: number }> = [];
  list.forEach((entry, index) => {
    if (!entry || typeof entry !== 'object' || !rules.isFinished(entry)) return;
    const id = idOf(entry);
    if (typeof id === 'string' && id && kept.has(id)) return;
    const time = rules.timeOf(entry);
    if (Number.isNaN(time)) return;
    finished.push({ index, time });
  });
  // Written on every change of every job: at or below the limit nothing is sorted.
  if (finished.length <= limit) return list as T[];
  // Newest first; equal times keep the later entry of the list, which was written later.
  finished.sort((a, b) => b.time - a.time || b.index - a.index);
  const drop = new Set(finished.slice(Math.max(0, limit)).map((f) => f.index));
  return list.filter((_, index) => !drop.has(index));
}

// A finished job never changes again, so its time is read once.
const finalJobTime = new WeakMap<object, { status: unknown; time: number }>();

/** The latest moment recorded on a job, or NaN when none can be read. */
export function jobLastActivity(job: Partial<CheckoutJob>): number {
  if (isFinalStatus(job.status)) {
    const known = finalJobTime.get(job);
    if (known && known.status === job.status) return known.time;
    const time = readLastActivity(job);
    finalJobTime.set(job, { status: job.status, time });
    return time;
  }
  return readLastActivity(job);
}

function readLastActivity(job: Partial<CheckoutJob>): number {
  const times = [
    job.reconciliation?.reconciledAt,
    job.cancelledAt,
    job.failedAt,
    job.submittedAt,
    job.createdAt,
  ]
    .map((t) => Date.parse(String(t ?? '')))
    .filter((t) => Number.isFinite(t));
  return times.length ? Math.max(...times) : Number.NaN;
}

const outboxRetention: RetentionRules<unknown> = {
  // A refused payment that may have taken money stays until a cashier has settled it.
  isFinished: (entry) => {
    const job = entry as Partial<CheckoutJob>;
    return isFinalStatus(job.status) && !(job.moneyMayBeCollected && !job.moneyAcknowledged);
  },
  timeOf: (entry) => jobLastActivity(entry as Partial<CheckoutJob>),
};

/**
 * The outbox and the action list as they are written: open jobs, the ids in `keep` and jobs whose
 * time cannot be read, plus the newest finished ones.
 */
export function pruneJobs<T>(list: T[], keep: Iterable<string> = []): T[] {
  return keepNewestFinished(list, outboxRetention as RetentionRules<T>, keep);
}

// A finished job never changes again (no transition leaves a final status), so its JSON text can be
// kept and reused for every later write of its list. Keyed by the job object; the status is checked
// again at use, so a job that is not final is always serialised afresh.
const finalJobText = new WeakMap<object, { status: unknown; text: string }>();

/** The JSON text of a job list, equal to JSON.stringify(list), reusing finished jobs' texts. */
export function serializeJobList(list: readonly unknown[]): string {
  return `[${serializeJobItems(list).join(',')}]`;
}

/** The JSON text of each job of a list, as `serializeJobList` joins them. */
export function serializeJobItems(list: readonly unknown[]): string[] {
  const parts = new Array<string>(list.length);
  for (let i = 0; i < list.length; i++) {
    const entry = list[i];
    if (entry && typeof entry === 'object') {
      const status = (entry as { status?: unknown }).status;
      if (isFinalStatus(status)) {
        const known = finalJobText.get(entry);
        if (known && known.status === status) {
          parts[i] = known.text;
          continue;
        }
        const text = JSON.stringify(entry);
        finalJobText.set(entry, { status, text });
        parts[i] = text;
        continue;
      }
    }
    parts[i] = JSON.stringify(entry) ?? 'null';
  }
  return parts;
}

/**
 * Finished checkouts kept whole in memory, newest first; older ones stay in the list as their
 * written text (see `settleFinishedJobs`). Enough for the recent outcomes a cashier looks back on.
 */
export const FINISHED_JOBS_IN_FULL = 50;

// Entries that stand in for a finished checkout: its id, status and scope, with its written text
// and time in the caches above.
const settledJobs = new WeakSet<object>();

export function isSettledJob(entry: unknown): boolean {
  return !!entry && typeof entry === 'object' && settledJobs.has(entry);
}

/** The written text of a settled entry, or null for any other. */
export function settledJobText(entry: unknown): string | null {
  return isSettledJob(entry) ? (finalJobText.get(entry as object)?.text ?? null) : null;
}

/** The whole job of a settled entry, read anew from its text (a copy); any other entry itself. */
export function fullJob<T>(entry: T): T {
  const text = settledJobText(entry);
  return text === null ? entry : (JSON.parse(text) as T);
}

// What may stand as text: a finished online checkout with no money left to acknowledge. Offline
// sales stay whole (the shift's manual-entry review and the offline rules read them), as do queued
// actions, whatever a running operation holds, and anything of a shape not known here.
function settles(entry: unknown, keep: ReadonlySet<string>): boolean {
  if (!entry || typeof entry !== 'object' || settledJobs.has(entry)) return false;
  const job = entry as Partial<CheckoutJob> & { path?: unknown };
  return (
    typeof job.id === 'string' &&
    !keep.has(job.id) &&
    isFinalStatus(job.status) &&
    job.kind !== 'OFFLINE_SALE' &&
    !job.moneyMayBeCollected &&
    'payload' in job &&
    !('path' in job)
  );
}

/**
 * Keeps the newest `FINISHED_JOBS_IN_FULL` finished checkouts of an outbox whole and puts a small
 * entry in place of each older one: its id, status and scope, written as the text it was written
 * with. A long day's finished sales otherwise stayed in the page as objects, about 14 KiB each,
 * for the rest of the day. What readers of the whole list ask of a finished checkout (its status,
 * that it is not an offline sale and has no money to acknowledge, its time for pruning) reads the
 * same from the small entry; the recovery history and the check that a cart was paid before take
 * the whole job back with `fullJob`. `items` are the list's texts as just written
 * (`serializeJobItems`); `keep` names jobs an operation holds. Changes `list` in place.
 */
export function settleFinishedJobs(list: unknown[], items: readonly string[], keep: Iterable<string> = []): void {
  const held = new Set(keep);
  let whole = 0;
  for (let i = list.length - 1; i >= 0; i--) {
    const entry = list[i];
    if (!settles(entry, held)) continue;
    whole += 1;
    if (whole <= FINISHED_JOBS_IN_FULL) continue;
    const job = entry as CheckoutJob;
    const settled: Pick<CheckoutJob, 'id' | 'status' | 'scope'> = { id: job.id, status: job.status };
    if (job.scope !== undefined) settled.scope = job.scope;
    settledJobs.add(settled);
    finalJobText.set(settled, { status: job.status, text: items[i] });
    finalJobTime.set(settled, { status: job.status, time: jobLastActivity(job) });
    list[i] = settled;
  }
}

/** The id of the cart a job or queued action was made from: its payload's cart, else its draft. */
export function getJobCartId(
  job:
    | { id?: string; status?: string; payload?: { cart?: { cartId?: string } | null } | null; draftCart?: { cartId?: string } | null }
    | null
    | undefined,
): string | undefined {
  return job?.payload?.cart?.cartId ?? job?.draftCart?.cartId ?? undefined;
}
