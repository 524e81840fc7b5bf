// The sync run's decisions that need no store: which jobs it sends, in what order, and whether a
// failed job ends the run or lets it go on to the next.
import { canRetrySameKey, type AnyJob, type CheckoutJob, type FailureClass } from './jobs';

/** Keyed failures after which no other job can succeed either: the identity or register is wrong. */
export const syncStopKeys: readonly string[] = ['errIdentityChanged', 'errOriginalContext'];

export interface EligibilityContext {
  currentScope: string;
  locked: boolean;
  now?: number;
}

/** The sync run should send this job now. */
export function isSyncEligible(job: AnyJob | null | undefined, context: EligibilityContext): boolean {
  if (!job || typeof job !== 'object') return false;
  if (job.scope && job.scope !== context.currentScope) return false;
  if (context.locked) return false;
  // Queued actions are sent by their own workspace, never by the sync run.
  if ('path' in job && job.path) return false;
  const checkout = job as CheckoutJob;
  if (checkout.kind === 'OFFLINE_SALE' && !checkout.payload) return job.status === 'QUEUED';
  if (job.status !== 'SUBMITTING' && job.status !== 'UNCERTAIN') return false;
  return canRetrySameKey(checkout, context.now ?? Date.now());
}

/** Offline sales by their sale time, online checkouts by their submission; ties keep list order. */
export function syncTime(job: Partial<CheckoutJob>): number {
  const text = job.kind === 'OFFLINE_SALE' ? (job.createdAt ?? job.submittedAt) : (job.submittedAt ?? job.createdAt);
  const time = Date.parse(String(text ?? ''));
  return Number.isFinite(time) ? time : Number.POSITIVE_INFINITY;
}

export function orderForSync<T extends Partial<CheckoutJob>>(jobs: readonly T[]): T[] {
  return jobs
    .map((job, index) => ({ job, index, time: syncTime(job) }))
    .sort((a, b) => (a.time === b.time ? a.index - b.index : a.time < b.time ? -1 : 1))
    .map((entry) => entry.job);
}

/**
 * True when the failure of one job ends the run. A keyed refusal concerns that job alone unless it
 * says the identity or register is wrong; any other failure ends the run when the session ended or
 * the server could not be reached, since the next job would meet the same.
 */
export function syncStopsAfter(error: unknown, failureClass: FailureClass): boolean {
  const key = error && typeof error === 'object' ? (error as { key?: unknown }).key : undefined;
  if (typeof key === 'string' && key) return syncStopKeys.includes(key);
  return failureClass === 'SESSION' || failureClass === 'TRANSIENT';
}

/**
 * The request got no answer at all: the host could not reach the server (or could not reach it to
 * renew the session). The network may be up while the server is down; either way nothing can be
 * sold online until it answers again.
 */
export function isNoAnswerFailure(error: unknown): boolean {
  if (!error || typeof error !== 'object') return false;
  const { code, message } = error as { code?: unknown; message?: unknown };
  if (code !== 'TRANSIENT' || typeof message !== 'string') return false;
  return message.startsWith('Connection failed') || message.startsWith('Could not reach the server');
}
