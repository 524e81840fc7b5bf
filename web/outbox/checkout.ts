// Taking a payment: the checkout job is written before the request leaves, sent with the cart's
// idempotency key, and written again whatever the outcome.
import { reactive, toRaw } from 'vue';
import { callApi } from '../services/api';
import { classifyFailure, makeError, mapOfflineRefusal, quoteRefreshCodes, type FailureClass } from '../services/errors';
import { translateError } from '../shell/i18n';
import { appState, getCurrency, hasPermission } from '../shell/state';
import { memberScope } from '../services/scopes';
import { currentCart, getCashierName } from '../sale/cart';
import { newUuid } from '../sale/cartModel';
import { buildCheckoutPayload } from '../sale/quote';
import { distributeCashReceived, type Quote, type Tender } from '../sale/tenders';
import { offlineSaleHooks } from '../sale/offlineHooks';
import { applyJobFailure, canRetrySameKey, fullJob, jobCartId, settledJobText, type AnyJob, type CheckoutAnswer, type CheckoutJob } from './jobs';
import { acquireJobLock, persistJob, withdrawUnsavedJob, withJobLock } from './outbox';

export { canRetrySameKey };
export type { SaleResult } from './jobs';

export interface PaymentOptions {
  cashReceived?: unknown;
}

/**
 * Records a failed send on the job (in memory; the caller persists) and gives its class. A refused
 * payment of the cart on screen gets the cart a fresh key, so a new payment never reuses it.
 */
export function recordJobFailure(job: AnyJob, error: unknown, options: { offline?: boolean } = {}): FailureClass {
  const failureClass = classifyFailure(error);
  applyJobFailure(
    job,
    error,
    failureClass,
    {
      signInRequired: translateError('errSignInRequired'),
      offlineRefusal: (code) => translateError(mapOfflineRefusal(code)),
      quoteRefreshCodes,
    },
    { offline: options.offline },
  );
  if (failureClass === 'SESSION') appState.signInRequired = true;
  if (failureClass === 'REJECTED' && !options.offline) {
    const cart = currentCart();
    const cartId = jobCartId(job as CheckoutJob);
    if (cart && cartId && cartId === cart.cartId) {
      cart.idempotencyKey = newUuid();
      appState.quote = null;
    }
  }
  return failureClass;
}

function jobsOfCart(cartId: string): CheckoutJob[] {
  // Raw reads: this runs over the whole outbox on every payment. A finished sale held as its text
  // is read back only when the text names the cart.
  const found: CheckoutJob[] = [];
  for (const entry of toRaw(appState.outbox as unknown as CheckoutJob[])) {
    if (!entry) continue;
    const text = settledJobText(entry);
    const job = text === null ? entry : text.includes(cartId) ? fullJob(entry) : null;
    if (job && jobCartId(job) === cartId) found.push(job);
  }
  return found;
}

export async function submitPayment(tenders: Tender[], options: PaymentOptions = {}): Promise<void> {
  const quote = appState.quote as unknown as Quote | null;
  if (!quote) throw makeError('errConfirmTotal');
  const cart = currentCart();
  if (cart) {
    const earlier = jobsOfCart(cart.cartId);
    if (earlier.some((job) => job.status !== 'REJECTED' && job.status !== 'CANCELLED')) {
      throw makeError('errCartSubmitted');
    }
    if (earlier.some((job) => job.id === cart.idempotencyKey)) {
      cart.idempotencyKey = newUuid();
      appState.quote = null;
      throw makeError('errConfirmTotalAgain');
    }
  }

  const cashReceived = options.cashReceived;
  const given = Array.isArray(tenders) ? tenders : [];
  const prepared =
    cashReceived === undefined || cashReceived === null || cashReceived === ''
      ? given.map((t) => ({ ...t }))
      : distributeCashReceived(given, cashReceived, cart?.context?.currency || getCurrency());

  if (quote.offline === true) {
    if (!offlineSaleHooks.submitOfflinePayment) throw makeError('errReconnectBeforePayment');
    await offlineSaleHooks.submitOfflinePayment(prepared);
    return;
  }

  const payload = buildCheckoutPayload(cart, quote, prepared);
  if (!appState.online) throw makeError('errReconnectBeforePayment');

  const principal = appState.principal;
  const job = reactive<CheckoutJob>({
    id: payload.cart.idempotencyKey,
    payload,
    scope: memberScope.value,
    memberId: principal?.member?.id ?? null,
    memberName: getCashierName(),
    submittedAt: new Date().toISOString(),
    status: 'SUBMITTING',
  }) as CheckoutJob;
  // Held from before the first write to the last write of this send: a sync run that meets the
  // job in memory or in the written list meanwhile leaves it alone.
  const lock = acquireJobLock(job);
  (appState.outbox as unknown as CheckoutJob[]).push(job);
  try {
    await persistJob('outbox', job);
  } catch (error) {
    await withdrawUnsavedJob('outbox', job);
    lock.release();
    throw error;
  }
  await withJobLock(job, () => submitCheckout(job), lock);
}

async function fetchReceipt(saleId: string): Promise<void> {
  try {
    appState.lastReceipt = (await callApi(`/sales/${encodeURIComponent(saleId)}/receipt`)) as typeof appState.lastReceipt;
  } catch {
    appState.notice = 'noticeReceiptFailed';
  }
}

/** One send of a job's payload with its key. The caller holds the job's lock. */
export async function submitCheckout(job: CheckoutJob): Promise<void> {
  const offline = job.kind === 'OFFLINE_SALE';
  let answer: CheckoutAnswer;
  try {
    answer = await callApi<CheckoutAnswer>('/pos/checkout', {
      method: 'POST',
      body: job.payload,
      key: job.transportKey || job.id,
    });
  } catch (error) {
    recordJobFailure(job, error, { offline });
    try {
      await persistJob('outbox', job);
    } catch (saveError) {
      // The request's own failure is what the cashier must act on; a crash now still leaves the
      // job in its earlier written state, which the next load treats as uncertain.
      console.error('Could not record the failed checkout', saveError);
    }
    throw error;
  }

  appState.signInRequired = false;
  job.result = answer;
  job.error = '';
  job.status = answer && answer.status === 'COMPLETED' ? 'COMPLETED' : 'REVIEW';
  const onScreen = !!currentCart() && job.payload?.cart?.cartId === currentCart()?.cartId;
  if (job.status === 'COMPLETED') {
    if (onScreen) appState.lastResult = answer as typeof appState.lastResult;
    else appState.notice = { key: 'noticeRecoveredSale', params: { number: answer.receiptNumber || answer.saleId } };
  } else {
    appState.notice = 'noticeIncompleteCheckout';
  }
  // The outcome is written before the receipt is asked for: a crash during that request must not
  // leave a booked sale looking unsent.
  await persistJob('outbox', job);
  if (job.status === 'COMPLETED' && onScreen && answer.saleId && hasPermission('sales:view')) {
    await fetchReceipt(answer.saleId);
  }
}
