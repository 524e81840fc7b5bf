// What the pending-operations screen does besides sending, syncing and reconciling: settle the
// warning of a refused payment that may have taken money, and fetch the server receipt a job shows.
import { toRaw } from 'vue';
import { callApi } from '../services/api';
import { makeError } from '../services/errors';
import { appState, hasPermission } from '../shell/state';
import { getCashierName } from '../sale/cart';
import { deepCopy } from '../sale/cartModel';
import type { CheckoutJob } from './jobs';
import { isJobLocked, persistJob, withJobLock } from './outbox';
import { awaitsMoneyAcknowledgement, receiptPath, receiptPlan, type RecoveryJob } from './recoveryRules';

/**
 * Records that a cashier has settled a refused payment that may have taken money (checked the card
 * terminal or the transfer, and refunded or kept it with the customer), so it leaves the list.
 */
export async function acknowledgeCollectedMoney(job: RecoveryJob): Promise<RecoveryJob> {
  if (isJobLocked(job)) throw makeError('errJobBusy');
  if (!awaitsMoneyAcknowledgement(job)) throw makeError('errJobChanged');
  return withJobLock(job, async () => {
    // A finished job's stored text is reused for every later write of its list, so the change is
    // made on a fresh copy that takes the job's place rather than on the finished record itself.
    const changed = deepCopy(toRaw(job)) as RecoveryJob;
    changed.moneyAcknowledged = {
      at: new Date().toISOString(),
      memberId: appState.principal?.member?.id ?? null,
      memberName: getCashierName(),
    };
    await persistJob('outbox', changed);
    return changed;
  });
}

export type JobReceipt = { denied: true } | { denied: false; receipt: unknown };

/**
 * The receipt a job shows: the server's for a sale it booked (null when the member may not view
 * sales), none for an offline sale that is still only on this device.
 */
export async function loadJobReceipt(job: CheckoutJob): Promise<JobReceipt> {
  const plan = receiptPlan(job, hasPermission('sales:view'));
  if (plan.kind === 'denied') return { denied: true };
  if (plan.kind === 'local') return { denied: false, receipt: null };
  return { denied: false, receipt: await callApi(receiptPath(plan.saleId)) };
}
