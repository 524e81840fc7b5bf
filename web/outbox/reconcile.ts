// Settling jobs whose outcome the device cannot learn by sending them again: the lookup of a sale
// on the server by the job's key, the cashier's recorded finding, and the cancellation of an offline
// sale that was never sent. Every outcome is written on the job and kept with it.
import { callApi, unwrapList } from '../services/api';
import { makeError } from '../services/errors';
import { appState, hasPermission } from '../shell/state';
import { memberScope } from '../services/scopes';
import { currentCart, getCashierName } from '../sale/cart';
import { newUuid } from '../sale/cartModel';
import { isOpenJob, jobCartId, type AnyJob, type CheckoutJob } from './jobs';
import { isJobLocked, persistJob, withJobLock, type JobListName } from './outbox';
import {
  buildAutoReconciliation,
  buildManualReconciliation,
  canCancelOfflineSale,
  manualReconcileRefusal,
  matchListedSale,
  needsAutoReconcile,
  saleNumberOf,
  statusAfterReconcile,
  type ListedSale,
  type ReconcileOutcome,
} from './reconcileRules';

export { getReconcileOutcomeKey, isReconcilable, needsAutoReconcile, reconcileOutcomes } from './reconcileRules';

function reconciler() {
  return { memberId: appState.principal?.member?.id ?? null, memberName: getCashierName() };
}

function isCartOnScreen(job: AnyJob): boolean {
  const cartId = jobCartId(job as CheckoutJob);
  return !!cartId && currentCart()?.cartId === cartId;
}

/** Asks the server for the sale booked under the job's key; null when it lists none of its own. */
async function findSaleByKey(job: CheckoutJob): Promise<ListedSale | null> {
  const query = `idempotencyKey=${encodeURIComponent(job.id)}&limit=${encodeURIComponent('1')}`;
  const answer = await callApi(`/sales?${query}`);
  return matchListedSale(unwrapList(answer), job);
}

/** Resolves the job as completed by the found sale (in memory; the caller persists). */
function resolveAsFound(job: CheckoutJob, sale: ListedSale): string | null {
  const number = saleNumberOf(sale);
  const saleId = sale.id ?? undefined;
  job.reconciliation = buildAutoReconciliation(sale, job.status, reconciler(), new Date());
  if (!job.result) job.result = { status: 'COMPLETED', saleId, receiptNumber: number ?? undefined };
  job.status = 'RESOLVED';
  if (isCartOnScreen(job)) {
    appState.lastResult = { status: 'COMPLETED', saleId, receiptNumber: number, cartId: jobCartId(job) };
  }
  return number;
}

/**
 * Looks the job's sale up on the server and resolves the job when it is there. Gives false, and
 * changes nothing, when there is no need, no connection, no permission to look, or no match.
 */
export async function autoReconcile(job: CheckoutJob): Promise<boolean> {
  if (!appState.online || !needsAutoReconcile(job, { locked: isJobLocked(job) }) || !hasPermission('sales:view')) {
    return false;
  }
  if (job.scope && job.scope !== memberScope.value) return false;
  return withJobLock(job, async () => {
    let sale: ListedSale | null;
    try {
      sale = await findSaleByKey(job);
    } catch {
      return false;
    }
    // A manual reconciliation or a register change made while the lookup waited wins.
    if (!sale || !isOpenJob(job) || (job.scope && job.scope !== memberScope.value)) return false;
    const number = resolveAsFound(job, sale);
    await persistJob('outbox', job);
    appState.notice = { key: 'noticeSaleFoundOnServer', params: { number } };
    return true;
  });
}

export interface ReconcileOptions {
  outcome?: unknown;
  saleNumber?: unknown;
  reason?: unknown;
}

function findJob(id: string): { job: AnyJob; list: JobListName } | null {
  const inOutbox = appState.outbox.find((job) => job?.id === id);
  if (inOutbox) return { job: inOutbox, list: 'outbox' };
  const inActions = appState.actions.find((job) => job?.id === id);
  return inActions ? { job: inActions, list: 'actions' } : null;
}

/**
 * Records what the cashier verified in the business records. A checkout recorded as not processed
 * is first looked up on the server: if the sale is there after all, the job resolves as completed
 * instead and the cashier is told, so no one returns money for a booked sale.
 */
export async function reconcileJob(id: string, options: ReconcileOptions = {}): Promise<AnyJob> {
  const found = findJob(id);
  if (!found) throw makeError('errJobNotFound');
  const { job, list } = found;
  if (isJobLocked(job)) throw makeError('errJobBusy');
  const { outcome, saleNumber = '', reason = '' } = options;
  const refusal = manualReconcileRefusal(job, outcome, reason);
  if (refusal) throw makeError(refusal);

  return withJobLock(job, async () => {
    const checkout = job as CheckoutJob;
    if (outcome === 'NOT_PROCESSED' && list === 'outbox' && checkout.payload && hasPermission('sales:view')) {
      if (!appState.online) throw makeError('errReconcileCheckServer');
      let sale: ListedSale | null;
      try {
        sale = await findSaleByKey(checkout);
      } catch {
        throw makeError('errReconcileCheckServer');
      }
      if (!isOpenJob(job)) throw makeError('errJobChanged');
      if (sale) {
        const number = resolveAsFound(checkout, sale);
        await persistJob('outbox', job);
        appState.notice = { key: 'noticeSaleFoundOnServer', params: { number } };
        return job;
      }
    }

    const chosen = outcome as ReconcileOutcome;
    job.reconciliation = buildManualReconciliation(chosen, saleNumber, reason, job.status, reconciler(), new Date());
    job.status = statusAfterReconcile(chosen);
    if (isCartOnScreen(job)) {
      const cart = currentCart();
      if (chosen === 'NOT_PROCESSED') {
        // The same cart may be paid again, as a new payment under a new key.
        if (cart) cart.idempotencyKey = newUuid();
        appState.quote = null;
      } else {
        appState.lastResult = {
          status: 'COMPLETED',
          receiptNumber: job.reconciliation.saleNumber || checkout.localReceipt || null,
          cartId: jobCartId(checkout),
        };
      }
    }
    await persistJob(list, job);
    appState.notice = 'noticeJobReconciled';
    return job;
  });
}

/** Cancels an offline sale that was never priced for sending, after its cash was handed back. */
export async function cancelOfflineSale(job: CheckoutJob, reason: unknown): Promise<void> {
  if (isJobLocked(job)) throw makeError('errJobBusy');
  if (!canCancelOfflineSale(job, reason)) throw makeError('errCancelOffline');
  await withJobLock(job, async () => {
    job.status = 'CANCELLED';
    job.cancelReason = String(reason).trim();
    job.cancelledAt = new Date().toISOString();
    job.cancelledByMemberId = appState.principal?.member?.id ?? null;
    await persistJob('outbox', job);
  });
}
