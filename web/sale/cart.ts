// The cart on screen: its context, new carts, the edits that change its lines, and the totals shown.
import { computed } from 'vue';
import { appState, getCurrency, isCartLocked, isRestaurant } from '../shell/state';
import {
  createCart,
  estimateCartTotals,
  nowIso,
  type Cart,
  type CartContext,
  type CatalogueItem,
  type CatalogueKind,
  type CatalogueVariant,
  type DisplayTotals,
  type LineExtension,
} from './cartModel';
import { addLine, changeLineQuantity } from './cartOps';

/** The cart on screen with its full shape. */
export function currentCart(): Cart | null {
  return appState.cart as unknown as Cart | null;
}

export function buildCartContext(): CartContext {
  const tenant = appState.tenant;
  const inclusive = tenant?.retailPricesTaxInc;
  return {
    tenantId: tenant?.id ?? '',
    locationId: appState.locationId,
    deviceId: appState.deviceId || null,
    operatorId: appState.principal?.member?.id ?? '',
    profile: appState.configuration?.profile ?? '',
    currency: getCurrency(),
    pricesTaxInclusive: inclusive === undefined || inclusive === null ? true : Boolean(inclusive),
  };
}

export function getCashierName(): string {
  const member = appState.principal?.member as
    | (Record<string, unknown> & { id?: string; name?: string; user?: Record<string, unknown> | null })
    | null
    | undefined;
  if (!member) return '';
  if (typeof member.name === 'string' && member.name) return member.name;
  const user = (member.user ?? member) as Record<string, unknown>;
  const full = `${typeof user.firstName === 'string' ? user.firstName : ''} ${typeof user.lastName === 'string' ? user.lastName : ''}`.trim();
  if (full) return full;
  if (typeof user.email === 'string' && user.email) return user.email;
  return member.id ?? '';
}

/**
 * Puts another cart on screen. Whatever belonged to the cart it replaces goes with it: its
 * confirmed total, its sale result and its receipt, so the new cart never shows or prints them.
 */
export function replaceCart(cart: Cart): void {
  appState.cart = cart as unknown as typeof appState.cart;
  appState.quote = null;
  appState.lastResult = null;
  appState.lastReceipt = null;
}

export function startNewCart(): void {
  replaceCart(createCart(buildCartContext()));
}

/** Marks the cart as changed: any confirmed total no longer applies. */
export function touchCart(): void {
  appState.quote = null;
  const cart = currentCart();
  if (cart) cart.updatedAt = nowIso();
}

function cartEditable(): Cart | null {
  const cart = currentCart();
  if (!cart || appState.busy || appState.lastResult || isCartLocked.value) return null;
  return cart;
}

export function addItem(
  item: CatalogueItem,
  variant: CatalogueVariant | null = null,
  extensions: LineExtension[] = [],
): void {
  const cart = cartEditable();
  if (!cart) return;
  const restaurant = isRestaurant.value;
  const tenant = appState.tenant as Record<string, unknown> | null;
  addLine(cart.lines, item, variant, extensions, {
    kind: appState.catalogueKind as CatalogueKind,
    restaurant,
    defaultRate: (restaurant ? tenant?.defaultRestaurantTaxRate : tenant?.defaultSalesTaxRate) as number | null | undefined,
  });
  touchCart();
}

export function changeQuantity(clientLineId: string, delta: number): void {
  const cart = cartEditable();
  if (!cart) return;
  if (!changeLineQuantity(cart.lines, clientLineId, delta)) return;
  touchCart();
}

/** The totals on screen: the confirmed quote, else the local estimate, else zeros. */
export const currentTotals = computed<DisplayTotals>(() => {
  const quote = appState.quote as unknown as DisplayTotals | null;
  if (quote) return quote;
  const cart = currentCart();
  if (cart) return estimateCartTotals(cart);
  return { subtotal: 0, tax: 0, discount: 0, total: 0 };
});
