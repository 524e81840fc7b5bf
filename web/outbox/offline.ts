// Selling for cash while the server cannot be reached: the readiness check against the store, the
// local total, the queued sale written to the outbox, and the snapshot the host keeps so a register
// can be restored without the network. Nothing here sends a sale; the sync does that later.
import { reactive } from 'vue';
import { cacheOfflineContext, callApi } from '../services/api';
import { makeError } from '../services/errors';
import { translateError } from '../shell/i18n';
import { appState } from '../shell/state';
import { memberScope } from '../services/scopes';
import { currentCart, getCashierName } from '../sale/cart';
import type { Cart } from '../sale/cartModel';
import { canSellOffline } from '../sale/quote';
import { setOfflineSaleHooks } from '../sale/offlineHooks';
import type { Quote, Tender } from '../sale/tenders';
import type { CheckoutJob } from './jobs';
import { advanceDeviceClock, persistJob, withdrawUnsavedJob } from './outbox';
import {
  buildOfflineContext,
  buildOfflineQuote,
  listOfflineBlockers,
  makeOfflineSaleJob,
  offlineAuthorizationTime,
  type OfflineBlocker,
  type OfflineSaleOptions,
} from './offlineRules';

export { buildOfflineMeta, buildOfflineQuote, isCashOnlyTenders, listManualEntrySales, listOfflineBlockers } from './offlineRules';
export type { OfflineContext, OfflineMeta } from './offlineRules';

/** The offline rules applied to the store's cart, configuration, cash session and clock mark. */
export function currentOfflineBlockers(now = Date.now()): OfflineBlocker[] {
  return listOfflineBlockers(
    currentCart(),
    appState.configuration,
    appState.session,
    offlineAuthorizationTime(appState.verifiedAt, appState.offlinePreparedAt),
    now,
    { lastSeenAt: appState.lastSeenAt },
  );
}

export interface BlockersError extends Error {
  keys: string[];
}

/** One error naming every failed rule; shown as all their texts on one line. */
export function makeBlockersError(keys: readonly string[]): BlockersError {
  const error = new Error(keys.map((key) => translateError(key)).join(' ')) as BlockersError;
  error.name = 'BlockersError';
  error.keys = [...keys];
  return error;
}

function assertOfflineReady(now: number): void {
  const blockers = currentOfflineBlockers(now);
  if (blockers.length > 0) throw makeBlockersError(blockers);
}

/** The offline total: permission, readiness, the clock mark, then the local quote. */
export async function confirmOfflineTotal(): Promise<void> {
  const cart = currentCart();
  if (!canSellOffline(cart)) throw makeError('errOfflinePermission');
  const now = Date.now();
  assertOfflineReady(now);
  await advanceDeviceClock(now);
  appState.quote = buildOfflineQuote(cart as Cart);
}

export function createOfflineSaleJob(
  cart: Cart,
  quote: Quote,
  tenders: Tender[],
  scope: string,
  time: Date | number,
  options: OfflineSaleOptions = {},
): CheckoutJob {
  return makeOfflineSaleJob(cart, quote, tenders, scope, time, options, (key) => makeError(key));
}

/**
 * Records a cash sale against the offline quote on screen. The tenders already carry the cash
 * received. Nothing is sent: the sale waits in the outbox for the sync.
 */
export async function submitOfflinePayment(tenders: Tender[]): Promise<void> {
  const cart = currentCart();
  if (!canSellOffline(cart)) throw makeError('errOfflinePermission');
  const now = Date.now();
  assertOfflineReady(now);

  // The job enters the outbox before the first wait: a second payment of this cart started
  // meanwhile then finds it and is refused, exactly as online.
  const verifiedAt = Number(appState.verifiedAt) || 0;
  const job = reactive(
    createOfflineSaleJob(cart as Cart, appState.quote as Quote, tenders, memberScope.value, now, {
      sessionId: (appState.session?.id as string | undefined) ?? null,
      verifiedAt: verifiedAt === 0 ? null : verifiedAt,
      memberId: appState.principal?.member?.id ?? null,
    }),
  ) as CheckoutJob;
  job.memberName = getCashierName();
  appState.outbox.push(job);
  try {
    await advanceDeviceClock(now);
    await persistJob('outbox', job);
  } catch (error) {
    // The cashier is told the sale failed, so it must not be synced later from a list written
    // by some other job: take it back out of memory.
    await withdrawUnsavedJob('outbox', job);
    throw error;
  }
  appState.lastResult = {
    status: 'OFFLINE_QUEUED',
    receiptNumber: job.localReceipt,
    cartId: job.draftCart?.cartId,
    createdAt: job.createdAt,
    tenders: job.tenders,
  };
  appState.notice = 'offlineSavedNotice';
}

/** Lets the sale flow take offline totals and payments. Called once when the page starts. */
export function installOfflineSelling(): void {
  setOfflineSaleHooks({ confirmOfflineTotal, submitOfflinePayment });
}

/** Hands the host what it needs to restore this register without the network; only online with a register. */
export async function saveOfflineContext(): Promise<void> {
  if (!appState.principal || !appState.deviceId || !appState.online) return;
  await cacheOfflineContext(
    buildOfflineContext({
      tenant: appState.tenant,
      locations: appState.locations,
      devices: appState.devices,
      locationId: appState.locationId,
      deviceId: appState.deviceId,
      configuration: appState.configuration,
      session: appState.session,
      offlinePreparedAt: appState.offlinePreparedAt,
    }),
  );
}

/** Loads the register's cash session into the store, then refreshes the host's offline snapshot. */
export async function loadCurrentSession(): Promise<void> {
  await fetchCurrentSession();
  await saveOfflineContext();
}

/**
 * Loads the register's cash session into the store only. For callers that must tell a failed
 * snapshot apart from a failed load (a shift the server has just booked is booked either way).
 */
export async function fetchCurrentSession(): Promise<void> {
  let path = `/cash-register/current?locationId=${encodeURIComponent(appState.locationId)}`;
  if (appState.deviceId) path += `&posDeviceId=${encodeURIComponent(appState.deviceId)}`;
  const answer = await callApi<unknown>(path);
  const session =
    answer !== null && typeof answer === 'object' && !Array.isArray(answer) && 'session' in answer
      ? (answer as { session: unknown }).session
      : answer;
  appState.session = (session ?? null) as typeof appState.session;
}
