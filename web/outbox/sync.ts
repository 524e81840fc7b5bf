// Bringing the outbox back in line with the server once it answers: queued offline sales are priced
// and sent one at a time, oldest first; open checkouts are re-sent with their own key while the
// server still honours it, and looked up after that. Also the way back online (reconnect), the
// background trigger, the offline preparation and the connectivity listeners.
import { toRaw } from 'vue';
import { callApi, saveRecord, subscribeRequestFailure, unwrapList } from '../services/api';
import { classifyFailure, makeError, mapOfflineRefusal } from '../services/errors';
import { translateError } from '../shell/i18n';
import { describeError } from '../shell/busy';
import {
  appState,
  fillTenantTimezone,
  getCurrency,
  hasCapability,
  isRestaurant,
  type PosConfiguration,
  type Principal,
  type Tenant,
} from '../shell/state';
import { memberScope } from '../services/scopes';
import { currentCart, startNewCart } from '../sale/cart';
import { newUuid, type CatalogueItem } from '../sale/cartModel';
import { buildCheckoutPayload } from '../sale/quote';
import { saveCatalogueCache } from '../sale/catalogue';
import { offlineCatalogueKey, storageKeys } from '../services/storageKeys';
import type { CheckoutPayload, Quote } from '../sale/tenders';
import { submitCheckout } from './checkout';
import { canRetrySameKey, type CheckoutJob, type JobStatus } from './jobs';
import {
  advanceDeviceClock,
  assertJobUnchanged,
  isJobLocked,
  persistJob,
  refreshDevicePending,
  resetDeviceClock,
  withJobLock,
} from './outbox';
import { buildOfflineMeta } from './offlineRules';
import { loadCurrentSession, saveOfflineContext } from './offline';
import {
  approvalAdjustment,
  approvalRefusal,
  makePriceApproval,
  offlineCheckoutTenders,
  rebuildOfflineTenders,
  totalsDiffer,
  type ApprovalInput,
} from './priceReview';
import { autoReconcile, needsAutoReconcile } from './reconcile';
import { isNoAnswerFailure, isSyncEligible, orderForSync, syncStopsAfter } from './syncRules';

export { isSyncEligible, rebuildOfflineTenders, totalsDiffer };

export interface SyncFailure {
  jobId: string;
  message: string;
}

const QUOTE_RETRY_CODE = 'POS_QUOTE_EXPIRED';
export const OFFLINE_CATALOGUE_PAGE_SIZE = 100;
export const OFFLINE_CATALOGUE_MAX_PAGES = 100;

function outboxJobs(): CheckoutJob[] {
  return appState.outbox as CheckoutJob[];
}

/** The job is the one in the current memory list (not a copy of a list loaded before). */
function isListed(job: CheckoutJob): boolean {
  return toRaw(outboxJobs()).includes(toRaw(job));
}

function eligible(job: CheckoutJob): boolean {
  return isSyncEligible(job, { currentScope: memberScope.value, locked: isJobLocked(job) });
}

function isOfflineSale(job: CheckoutJob): boolean {
  return job.kind === 'OFFLINE_SALE';
}

/** The same-key re-send of one checkout; after the key's window, a lookup on the server instead. */
export async function retryCheckout(job: CheckoutJob): Promise<void> {
  if (isOfflineSale(job) && !job.payload) {
    await syncOfflineSale(job);
    return;
  }
  if (!canRetrySameKey(job)) {
    if (await autoReconcile(job)) return;
    throw makeError('errManualReconciliation');
  }
  await withJobLock(job, () => submitCheckout(job));
}

/** One sync run. Fails with `errSyncFailures` (carrying `failures`) when some jobs could not be sent. */
export async function syncQueue(): Promise<{ failures: SyncFailure[] }> {
  if (appState.syncing || !appState.online || !appState.principal) return { failures: [] };
  appState.syncing = true;
  const failures: SyncFailure[] = [];
  try {
    for (const job of orderForSync(outboxJobs().filter((j) => j && eligible(j)))) {
      if (!appState.online) break;
      // A sign-out and sign-in meanwhile loads the list afresh: a job of the old list is not sent.
      if (!isListed(job) || !eligible(job)) continue;
      try {
        if (isOfflineSale(job)) await syncOfflineSale(job);
        else await retryCheckout(job);
      } catch (error) {
        failures.push({ jobId: job.id, message: describeError(error) });
        if (syncStopsAfter(error, classifyFailure(error))) break;
      }
    }
    for (const job of [...outboxJobs()]) {
      if (!job || !isListed(job) || !needsAutoReconcile(job, { locked: isJobLocked(job) })) continue;
      if (!appState.online) break;
      await autoReconcile(job);
    }
  } finally {
    appState.syncing = false;
  }
  if (failures.length > 0) {
    const error = makeError('errSyncFailures', { count: failures.length }) as Error & { failures?: SyncFailure[] };
    error.failures = failures;
    throw error;
  }
  return { failures: [] };
}

function sameIdentity(answer: Principal | null | undefined): boolean {
  const memberId = answer?.member?.id;
  const tenantId = answer?.tenant?.id;
  return !!memberId && memberId === appState.principal?.member?.id && !!tenantId && tenantId === appState.tenant?.id;
}

function failureText(key: string, message: string): string {
  return `${translateError(key)} ${message}`.trim();
}

/** Why the server would not price the sale: its refusal text, or the generic "cannot be priced". */
function unquotableKey(code: unknown): string {
  const key = mapOfflineRefusal(code);
  return key === 'errOfflineSyncRefused' ? 'errOfflineUnquotable' : key;
}

/**
 * Prices an offline sale on the server, holds it for review when the price changed without an
 * approval, and otherwise builds and sends its checkout. The caller holds the job's lock.
 */
async function priceAndSend(
  job: CheckoutJob,
  approval: ApprovalInput | null | undefined,
  check: () => void,
  scope: string,
): Promise<void> {
  let serverQuote: Quote;
  try {
    serverQuote = await callApi<Quote>('/pos/quote', {
      method: 'POST',
      body: { cart: job.draftCart, offline: buildOfflineMeta(job) },
      key: newUuid(),
    });
  } catch (error) {
    check();
    const failureClass = classifyFailure(error);
    const e = error as { message?: unknown; code?: unknown };
    const message = typeof e?.message === 'string' ? e.message : String(error);
    job.error = message;
    job.errorCode = e?.code === undefined || e?.code === null ? null : String(e.code);
    if (failureClass === 'REJECTED' || failureClass === 'UNCERTAIN') {
      job.status = 'NEEDS_RECONCILIATION';
      job.error = failureText(unquotableKey(e?.code), message);
    } else if (failureClass === 'SESSION') {
      appState.signInRequired = true;
    }
    await persistJob('outbox', job);
    throw error;
  }

  check();
  const cart = job.draftCart;
  const currency = cart?.context?.currency || getCurrency();
  const differ = totalsDiffer(job, serverQuote);

  if (differ && !approval) {
    job.status = 'PRICE_REVIEW';
    job.serverQuote = serverQuote;
    job.error = translateError('errPriceDiffers');
    await persistJob('outbox', job);
    return;
  }

  let priceApproval = job.priceApproval;
  if (approval) {
    const refusal = approvalRefusal(approval, job.offlineTotals?.total, serverQuote.total, currency);
    if (refusal === 'errApprovalReason') throw makeError(refusal);
    if (refusal === 'errCashAdjustmentMismatch') {
      job.serverQuote = serverQuote;
      job.status = 'PRICE_REVIEW';
      job.error = translateError('errPriceChangedAgain');
      await persistJob('outbox', job);
      throw makeError(refusal);
    }
    priceApproval = makePriceApproval(approval, serverQuote.total, new Date(), appState.principal?.member?.id ?? null);
  }

  const tenders = offlineCheckoutTenders(job.tenders, serverQuote.total, approvalAdjustment(approval), currency);
  // Built before anything is changed on the job, so a refusal under an approval leaves the job
  // exactly as it was before the approval: the review dialog shows why and nothing is lost.
  let payload: CheckoutPayload;
  try {
    payload = buildCheckoutPayload(cart, serverQuote, tenders);
  } catch (error) {
    if (!approval) await holdUnbuildableSale(job, serverQuote, error);
    throw error;
  }
  payload.offline = buildOfflineMeta({ ...job, priceApproval });
  if (priceApproval !== undefined) job.priceApproval = priceApproval;
  job.payload = payload;
  job.status = 'SUBMITTING';
  job.submittedAt = new Date().toISOString();
  await persistJob('outbox', job);
  // The write waited: a cancellation, a reconciliation or a change of register made meanwhile
  // stops the send.
  assertJobUnchanged(job, ['SUBMITTING'], scope);
  await submitCheckout(job);
}

/**
 * The server priced the sale but its checkout cannot be built from that price. The job records why
 * and waits where the recovery workspace can act on it: a total that has expired by this device's
 * clock waits for review once the clock is put right; anything else cannot be priced any more and
 * is reconciled with its cash in the drawer.
 */
async function holdUnbuildableSale(job: CheckoutJob, serverQuote: Quote, error: unknown): Promise<void> {
  const key = (error as { key?: unknown } | null)?.key;
  job.errorCode = null;
  if (key === 'errTotalExpired') {
    job.status = 'PRICE_REVIEW';
    job.serverQuote = serverQuote;
    job.error = translateError('errOfflineClockAhead');
  } else {
    job.status = 'NEEDS_RECONCILIATION';
    job.error = failureText('errOfflineUnquotable', describeError(error));
  }
  await persistJob('outbox', job);
}

/** Prices, reviews and sends one offline sale. */
export async function syncOfflineSale(job: CheckoutJob, approval?: ApprovalInput | null): Promise<void> {
  if (!appState.online || (job.scope && job.scope !== memberScope.value)) throw makeError('errOriginalContext');
  if (job.payload) {
    await retryCheckout(job);
    return;
  }
  if (job.status !== 'QUEUED' && job.status !== 'PRICE_REVIEW') throw makeError('errOfflineManual');

  await withJobLock(job, async () => {
    const scope = job.scope || memberScope.value;
    const startedAs: JobStatus = job.status;
    const check = () => assertJobUnchanged(job, [startedAs], scope);

    let me: Principal;
    try {
      me = await callApi<Principal>('/me');
    } catch (error) {
      if (classifyFailure(error) === 'SESSION') appState.signInRequired = true;
      throw error;
    }
    check();
    if (!sameIdentity(me)) throw makeError('errIdentityChanged');
    appState.principal = me;
    const verifiedAt = Date.now();
    appState.verifiedAt = verifiedAt;
    // The identity check renews offline authorisation, so its time is one this device has seen: a
    // clock set back below it must stop offline selling, or the next offline sales would be dated
    // before their own authorisation and refused when they are synced.
    await advanceDeviceClock(verifiedAt);

    try {
      await priceAndSend(job, approval, check, scope);
    } catch (error) {
      const code = (error as { code?: unknown } | null)?.code;
      if (code !== QUOTE_RETRY_CODE || job.quoteRetried || job.status !== 'NEEDS_RECONCILIATION' || scope !== memberScope.value) {
        throw error;
      }
      // The first key was spent on the expired quote; the second checkout goes out under its own.
      job.quoteRetried = true;
      job.transportKey = `${job.id}:rq1`;
      delete job.payload;
      job.status = startedAs;
      job.error = '';
      await persistJob('outbox', job);
      await priceAndSend(job, approval, check, scope);
    }
  });
}

/** The background trigger: reconnects when offline, then syncs. Never fails; gives whether a sync ran. */
export async function autoSync(): Promise<boolean> {
  if (appState.busy || appState.syncing || !appState.principal || appState.signInRequired) return false;
  if (!appState.online) {
    try {
      await reconnect();
    } catch {
      return false;
    }
  }
  if (appState.busy) return false;
  try {
    await syncQueue();
    return true;
  } catch {
    return false;
  } finally {
    await refreshDevicePending(memberScope.value);
  }
}

/** Confirms the same identity online again and returns the page to online. */
export async function reconnect(): Promise<boolean> {
  try {
    const me = await callApi<Principal>('/me');
    if (!sameIdentity(me)) throw makeError('errReconnectOriginal');
    appState.principal = me;
    const zone = me.tenant?.timezone;
    if (appState.tenant && !appState.tenant.timezone && zone) appState.tenant = { ...appState.tenant, timezone: zone };
    appState.online = true;
    appState.signInRequired = false;
    const now = Date.now();
    appState.verifiedAt = now;
    await resetDeviceClock(now);
    return true;
  } catch (error) {
    if (classifyFailure(error) === 'SESSION') appState.signInRequired = true;
    else appState.online = false;
    throw error;
  }
}

interface Bootstrap {
  tenant?: Tenant | null;
  locations?: Array<{ id: string }>;
  [extra: string]: unknown;
}

function expectedTotal(answer: unknown, pageCount: number): number {
  const a = answer as { total?: unknown; pagination?: { total?: unknown } } | null;
  if (a && typeof a === 'object' && !Array.isArray(a)) {
    if (a.total !== undefined && a.total !== null) return Number(a.total);
    if (a.pagination?.total !== undefined && a.pagination?.total !== null) return Number(a.pagination.total);
  }
  return pageCount;
}

/** Downloads what this register needs to sell offline, and renews its offline authorisation. */
export async function prepareOffline(): Promise<void> {
  if (!appState.online || !appState.deviceId || !appState.session?.id) throw makeError('errPrepareOffline');
  const cart = currentCart();
  if (cart && Array.isArray(cart.lines) && cart.lines.length > 0) throw makeError('errHoldBeforePrepare');
  const scope = memberScope.value;
  const locationId = appState.locationId;
  const q = encodeURIComponent;

  const bootstrap = (await callApi<Bootstrap>('/pos/bootstrap')) ?? {};
  const locations = Array.isArray(bootstrap.locations) ? bootstrap.locations : [];
  if (!locations.some((location) => location?.id === locationId)) throw makeError('errBranchUnavailable');
  if (bootstrap.tenant) appState.tenant = fillTenantTimezone(bootstrap.tenant, appState.principal);
  appState.locations = locations;
  appState.configuration = await callApi<PosConfiguration | null>(`/pos/configuration?locationId=${q(locationId)}&deviceId=${q(appState.deviceId)}`);
  await loadCurrentSession();
  if (appState.session?.status !== 'OPEN' || !hasCapability('offlineCarts')) throw makeError('errOfflineProfileRequired');

  startNewCart();

  const items: CatalogueItem[] = [];
  let expected = 0;
  for (let page = 1; page <= OFFLINE_CATALOGUE_MAX_PAGES; page++) {
    const answer = await callApi(
      `/catalogue/products?locationId=${q(locationId)}&retail=1&status=active&page=${page}&limit=${OFFLINE_CATALOGUE_PAGE_SIZE}`,
    );
    const pageItems = unwrapList<CatalogueItem>(answer);
    expected = expectedTotal(answer, pageItems.length);
    items.push(...pageItems);
    if (items.length >= expected || pageItems.length < OFFLINE_CATALOGUE_PAGE_SIZE) break;
  }
  if (items.length < expected) throw makeError('errCatalogueLimit');

  if (isRestaurant.value && hasCapability('modifiers')) {
    appState.modifierLinks = unwrapList(await callApi(`/fnb/product-links?locationId=${q(locationId)}&pos=1`));
  }
  await saveRecord(scope, storageKeys.member.offlineModifierLinks, appState.modifierLinks);

  const categories = unwrapList(await callApi('/catalogue/categories'));
  const now = Date.now();
  await saveCatalogueCache(scope, offlineCatalogueKey('PRODUCT'), { items, categories, total: items.length, savedAt: now });

  appState.offlinePreparedAt = now;
  await saveRecord(scope, storageKeys.member.offlinePreparedAt, now);
  await resetDeviceClock(now);
  await saveOfflineContext();
  appState.notice = { key: 'noticeOfflinePrepared', params: { count: items.length } };
}

/** Offline as the browser reports it: a total confirmed online must be confirmed again offline. */
export function goOffline(): void {
  appState.online = false;
  appState.quote = null;
}

let listenersInstalled = false;

/**
 * The browser's connectivity events, and the server going quiet while the network is up: a request
 * that got no answer at all counts as the offline event. Installed once when the page starts.
 */
export function installNetworkListeners(target: Pick<Window, 'addEventListener'> = window): void {
  if (listenersInstalled) return;
  listenersInstalled = true;
  target.addEventListener('online', () => {
    appState.online = true;
    void autoSync();
  });
  target.addEventListener('offline', goOffline);
  subscribeRequestFailure((error) => {
    if (appState.online && isNoAnswerFailure(error)) goOffline();
  });
}
