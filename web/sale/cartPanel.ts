// The check panel's work over the store: charging, the customer search and choice, the restaurant
// order type and table, and the cart's pricing options. Only the latest customer search and the
// latest table load may change what the panel shows.
import { reactive } from 'vue';
import { callApi, unwrapList } from '../services/api';
import { runBusy } from '../shell/busy';
import { appState, hasCapability, hasPermission, isCartLocked, isRestaurant } from '../shell/state';
import { currentCart, touchCart } from './cart';
import { ensureFreshQuote } from './quote';
import { holdCart } from './hold';
import type { CartPricing } from './cartModel';
import {
  chargeAction,
  customerOf,
  withCoupon,
  withDiscountType,
  withDiscountValue,
  withOrderType,
  withTable,
  withTip,
  type Client,
} from './cartPanelRules';

export interface TableEntry {
  id: string;
  name: string;
}

export interface PanelEvents {
  close: () => void;
  checkout: () => void;
  payment: () => void;
}

export function createCartPanel(getStep: () => string, events: PanelEvents) {
  const state = reactive({
    paymentShown: false,
    customerShown: false,
    customerSearch: '',
    customers: [] as Client[],
    // The search the list answers, once one has come back: an empty answer then says so.
    customersFor: null as string | null,
    tables: [] as TableEntry[],
  });
  let customerRequest = 0;
  let tableRequest = 0;

  function hasLines(): boolean {
    return (currentCart()?.lines.length ?? 0) > 0;
  }

  async function charge(): Promise<void> {
    const action = chargeAction({
      restaurant: isRestaurant.value,
      step: getStep(),
      busy: appState.busy,
      locked: isCartLocked.value,
      hasLines: hasLines(),
      resultShown: !!appState.lastResult,
    });
    if (action === 'emitCheckout') events.checkout();
    else if (action === 'emitPayment') events.payment();
    else if (action === 'payRestaurant') {
      await runBusy(() => ensureFreshQuote());
      if (appState.quote) state.paymentShown = true;
    }
  }

  function closePayment(): void {
    state.paymentShown = false;
  }

  function openCustomers(): void {
    if (!hasPermission('clients:view')) return;
    appState.error = '';
    state.customerShown = true;
  }

  function closeCustomers(): void {
    state.customerShown = false;
  }

  async function searchCustomers(): Promise<void> {
    const mine = ++customerRequest;
    const text = state.customerSearch;
    await runBusy(async () => {
      const answer = await callApi(`/clients?search=${encodeURIComponent(text)}&limit=20`);
      if (mine !== customerRequest) return;
      state.customers = unwrapList<Client>(answer);
      state.customersFor = text;
    });
  }

  function chooseCustomer(client: Client | null): void {
    const cart = currentCart();
    if (!cart) return;
    cart.customer = client ? customerOf(client) : null;
    touchCart();
    state.customerShown = false;
  }

  async function loadTables(): Promise<void> {
    const mine = ++tableRequest;
    const answer = await callApi(`/fnb/tables?locationId=${encodeURIComponent(appState.locationId)}`);
    if (mine === tableRequest) state.tables = unwrapList<TableEntry>(answer);
  }

  /** The panel's own table load (first shown, cart or order type changed): failures stay quiet. */
  async function loadTablesIfNeeded(): Promise<void> {
    const cart = currentCart();
    if (cart?.fulfilment?.type !== 'DINE_IN' || !isRestaurant.value || state.tables.length > 0) return;
    try {
      await loadTables();
    } catch {
      // The cashier can still pick the order type again, which retries and shows the failure.
    }
  }

  async function setOrderType(type: string): Promise<void> {
    const cart = currentCart();
    if (!cart || appState.busy || isCartLocked.value) return;
    if (type === 'DINE_IN' && !hasCapability('tables')) return;
    cart.fulfilment = withOrderType(cart.fulfilment, type);
    touchCart();
    await runBusy(() => loadTables());
  }

  function setTable(tableId: string): void {
    const cart = currentCart();
    if (!cart || appState.busy || isCartLocked.value) return;
    cart.fulfilment = withTable(cart.fulfilment, tableId);
    touchCart();
  }

  function editPricing(change: (pricing: CartPricing) => CartPricing): void {
    const cart = currentCart();
    if (!cart) return;
    cart.pricing = change(cart.pricing ?? {});
    touchCart();
  }

  const setDiscountType = (type: 'FIXED' | 'PERCENTAGE') => editPricing((p) => withDiscountType(p, type));
  const setDiscountValue = (value: unknown) => editPricing((p) => withDiscountValue(p, value));
  const setCoupon = (text: string) => editPricing((p) => withCoupon(p, text));
  const setTip = (value: unknown) => editPricing((p) => withTip(p, value));

  function setNotes(text: string): void {
    const cart = currentCart();
    if (!cart) return;
    cart.notes = String(text ?? '').slice(0, 1000);
    touchCart();
  }

  async function hold(): Promise<void> {
    await runBusy(() => holdCart());
    if (!appState.error) {
      appState.notice = 'cartHeld';
      events.close();
    }
  }

  return {
    state,
    charge,
    closePayment,
    openCustomers,
    closeCustomers,
    searchCustomers,
    chooseCustomer,
    loadTables,
    loadTablesIfNeeded,
    setOrderType,
    setTable,
    setDiscountType,
    setDiscountValue,
    setCoupon,
    setTip,
    setNotes,
    hold,
  };
}

export type CartPanelModel = ReturnType<typeof createCartPanel>;
