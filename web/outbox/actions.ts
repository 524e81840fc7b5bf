// Register, order and sale writes other than checkouts: written first, sent with their own key,
// one outstanding write per path.
import { reactive } from 'vue';
import { callApi } from '../services/api';
import { checkApiPath, makeError } from '../services/errors';
import { appState } from '../shell/state';
import { memberScope } from '../services/scopes';
import { getCashierName } from '../sale/cart';
import { deepCopy, newUuid } from '../sale/cartModel';
import { isOpenJob, SAME_KEY_WINDOW_MS, type QueuedAction } from './jobs';
import { acquireJobLock, persistJob, withdrawUnsavedJob, withJobLock, type JobLock } from './outbox';
import { recordJobFailure } from './checkout';

function actionList(): QueuedAction[] {
  return appState.actions as unknown as QueuedAction[];
}

export async function queueAction<T = unknown>(path: string, body: unknown, method = 'POST'): Promise<T> {
  if (!appState.online) throw makeError('errReconnectBeforeWrite');
  // A path the page would refuse to send must not become an open write that blocks its path.
  checkApiPath(path);
  if (actionList().some((action) => action && action.path === path && isOpenJob(action))) {
    throw makeError('errReconcileEarlier');
  }
  const principal = appState.principal;
  const action = reactive<QueuedAction>({
    id: newUuid(),
    path,
    method,
    body: deepCopy(body) ?? null,
    scope: memberScope.value,
    memberId: principal?.member?.id ?? null,
    memberName: getCashierName(),
    submittedAt: new Date().toISOString(),
    status: 'SUBMITTING',
  }) as QueuedAction;
  const lock = acquireJobLock(action);
  actionList().push(action);
  try {
    await persistJob('actions', action);
  } catch (error) {
    await withdrawUnsavedJob('actions', action);
    lock.release();
    throw error;
  }
  return runAction<T>(action, Date.now(), lock);
}

/** Sends the action with its key. `held` is the lock its creator took before the first write. */
export async function runAction<T = unknown>(action: QueuedAction, now = Date.now(), held?: JobLock): Promise<T> {
  const since = Date.parse(String(action.submittedAt ?? ''));
  if (
    !isOpenJob(action) ||
    action.status === 'NEEDS_RECONCILIATION' ||
    !Number.isFinite(since) ||
    now - since >= SAME_KEY_WINDOW_MS
  ) {
    held?.release();
    throw makeError('errManualReconciliation');
  }
  return withJobLock(action, async () => {
    let answer: T;
    try {
      answer = await callApi<T>(action.path, { method: action.method, body: action.body, key: action.id });
    } catch (error) {
      recordJobFailure(action, error);
      try {
        await persistJob('actions', action);
      } catch (saveError) {
        console.error('Could not record the failed operation', saveError);
      }
      throw error;
    }
    appState.signInRequired = false;
    action.status = 'COMPLETED';
    action.error = '';
    await persistJob('actions', action);
    return answer;
  }, held);
}

/** Refund or void of a past sale, queued as a PATCH of the sale. */
export function updateSaleStatus<T = unknown>(saleId: string, body: Record<string, unknown>): Promise<T> {
  const request: Record<string, unknown> = { ...body };
  if (appState.deviceId) request.posDeviceId = appState.deviceId;
  const session = appState.session as { id?: string; status?: string } | null;
  if (session && session.status === 'OPEN') request.cashSessionId = session.id;
  return queueAction<T>(`/sales/${encodeURIComponent(saleId)}`, request, 'PATCH');
}
