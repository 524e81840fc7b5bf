// Confirming the cart's price before money is taken, and the checkout body built from it.
import { callApi } from '../services/api';
import { makeError } from '../services/errors';
import { appState, hasPermission } from '../shell/state';
import { currentCart } from './cart';
import { deepCopy, newUuid, type Cart } from './cartModel';
import { makeCheckoutPayload, offlineSaleScopes, type CheckoutPayload, type Quote, type Tender } from './tenders';
import { offlineSaleHooks } from './offlineHooks';

export function canSellOffline(cart: Pick<Cart, 'source'> | null | undefined): boolean {
  return offlineSaleScopes(cart).every((scope) => hasPermission(scope));
}

export async function confirmTotal(): Promise<void> {
  const cart = currentCart();
  if (!cart || !Array.isArray(cart.lines) || cart.lines.length === 0) throw makeError('errAddItem');
  if (!appState.deviceId) throw makeError('errChooseRegisterCheckout');
  if (hasPermission('cashRegister:manage') && appState.session?.status !== 'OPEN') throw makeError('errStartShift');
  if (appState.online) {
    let quote: Quote | null = null;
    try {
      // A fresh key each time: a quote changes nothing on the server and may be asked for again.
      quote = await callApi<Quote>('/pos/quote', {
        method: 'POST',
        body: { cart: deepCopy(cart) },
        key: newUuid(),
      });
    } catch (error) {
      // A server that gave no answer at all has just taken the register offline (the connectivity
      // watch hears the failure first). Nothing was booked by a quote, so the sale carries on with
      // an offline total rather than a message about reconciling a submission that never was.
      if (appState.online) throw error;
    }
    // The register went offline while the answer was on its way: an online total cannot be paid
    // offline, so the total is confirmed again offline, as the offline event intends.
    if (appState.online) {
      appState.quote = quote as unknown as typeof appState.quote;
      return;
    }
  }
  if (!canSellOffline(cart)) throw makeError('errOfflinePermission');
  if (!offlineSaleHooks.confirmOfflineTotal) throw makeError('errReconnectBeforePayment');
  await offlineSaleHooks.confirmOfflineTotal();
}

export function buildCheckoutPayload(
  cart: Cart | null | undefined,
  quote: Quote | null | undefined,
  tenders: Tender[],
): CheckoutPayload {
  return makeCheckoutPayload(cart, quote, tenders, (key) => makeError(key));
}

/**
 * The total the payment is taken against: the quote on screen while it still applies to this cart
 * and has not run out, else a new one. A quote that ran out while the cashier was busy elsewhere
 * must not reach the payment, where it could only be refused.
 */
export async function ensureFreshQuote(now: number = Date.now()): Promise<void> {
  const quote = appState.quote as unknown as Quote | null;
  const cart = currentCart();
  if (quote && cart && quote.cartId === cart.cartId && quote.idempotencyKey === cart.idempotencyKey) {
    const expires = quote.expiresAt ? Date.parse(quote.expiresAt) : Number.NaN;
    if (!Number.isFinite(expires) || expires > now) return;
  }
  appState.quote = null;
  await confirmTotal();
}
