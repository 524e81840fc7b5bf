// Parking the cart on screen and taking it up again on the same register.
import { toRaw } from 'vue';
import { appState, isCartLocked } from '../shell/state';
import { memberScope } from '../services/scopes';
import { saveRecord } from '../services/api';
import { makeError } from '../services/errors';
import { storageKeys } from '../services/storageKeys';
import { withScopeWrites } from '../outbox/scopeWrites';
import { buildCartContext, currentCart, replaceCart, startNewCart } from './cart';
import { deepCopy, newUuid, type Cart, type HeldCart } from './cartModel';

function heldList(): HeldCart[] {
  return appState.held as unknown as HeldCart[];
}

async function writeHeld(): Promise<void> {
  const scope = memberScope.value;
  await withScopeWrites(scope, () => saveRecord(scope, storageKeys.member.held, toRaw(appState.held)));
}

export async function holdCart(): Promise<void> {
  const cart = currentCart();
  if (!cart || !Array.isArray(cart.lines) || cart.lines.length === 0) return;
  if (isCartLocked.value) throw makeError('errReconcileBeforeHold');
  const entry: HeldCart = { id: cart.cartId, cart: deepCopy(cart), savedAt: new Date().toISOString() };
  // Holding a cart that is already held (the same id) replaces that entry.
  const list = heldList().filter((held) => held?.id !== entry.id);
  list.push(entry);
  appState.held = list as unknown as typeof appState.held;
  await writeHeld();
  startNewCart();
}

export async function recallCart(heldId: string): Promise<void> {
  const onScreen = currentCart();
  const ended = appState.lastResult?.status === 'COMPLETED' || appState.lastResult?.status === 'OFFLINE_QUEUED';
  if (onScreen && Array.isArray(onScreen.lines) && onScreen.lines.length > 0 && !ended) await holdCart();
  const entry = heldList().find((held) => held?.id === heldId);
  if (!entry) return;
  // A recalled cart is priced and paid as a new sale, by whoever recalls it.
  const cart: Cart = { ...deepCopy(entry.cart), idempotencyKey: newUuid(), context: buildCartContext() };
  replaceCart(cart);
  appState.held = heldList().filter((held) => held !== entry) as unknown as typeof appState.held;
  await writeHeld();
  appState.view = 'sell';
}
