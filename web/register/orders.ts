// The restaurant orders workspace's work: loading orders, tables, one order and its guest check,
// sending order actions as queued writes, and recalling an order into the cart to be paid.
import { reactive } from 'vue';
import { callApi, unwrapList } from '../services/api';
import { makeError } from '../services/errors';
import { appState, hasPermission } from '../shell/state';
import { buildCartContext, replaceCart } from '../sale/cart';
import { createCart, newUuid, type Cart } from '../sale/cartModel';
import { queueAction } from '../outbox/actions';
import {
  cartFromOrder,
  emptyActionForm,
  listTotal,
  orderActionBody,
  orderPath,
  ordersListPath,
  tablesPath,
  type DiningTable,
  type OrderAction,
  type OrderActionForm,
  type RestaurantOrder,
} from './ordersRules';
import { requestCounter } from './pagedList';

export interface OrderCheck {
  order: RestaurantOrder;
  tenant?: Record<string, unknown> | null;
}

export interface OrdersWorkspaceState {
  orders: RestaurantOrder[];
  tables: DiningTable[];
  detail: RestaurantOrder | null;
  choosingTable: DiningTable | null;
  action: OrderAction | null;
  confirmingVoid: boolean;
  ticked: string[];
  check: OrderCheck | null;
  search: string;
  page: number;
  total: number;
  form: OrderActionForm;
}

export function createOrdersState(): OrdersWorkspaceState {
  return reactive<OrdersWorkspaceState>({
    orders: [],
    tables: [],
    detail: null,
    choosingTable: null,
    action: null,
    confirmingVoid: false,
    ticked: [],
    check: null,
    search: '',
    page: 1,
    total: 0,
    form: emptyActionForm(),
  }) as OrdersWorkspaceState;
}

const counters = new WeakMap<OrdersWorkspaceState, (kind: 'list' | 'detail' | 'check') => () => boolean>();
function nextRequest(state: OrdersWorkspaceState, kind: 'list' | 'detail' | 'check'): () => boolean {
  let counter = counters.get(state);
  if (!counter) counters.set(state, (counter = requestCounter<'list' | 'detail' | 'check'>()));
  return counter(kind);
}

export async function loadOrders(state: OrdersWorkspaceState): Promise<void> {
  const current = nextRequest(state, 'list');
  const ordersRequest = callApi<unknown>(ordersListPath(appState.locationId, state.search, state.page));
  const tablesRequest = hasPermission('restaurantOps:tables:view') ? callApi<unknown>(tablesPath(appState.locationId)) : null;
  // Both answers or neither: a failed tables request discards the orders of the same load.
  const [ordersAnswer, tablesAnswer] = await Promise.all([ordersRequest, tablesRequest]);
  if (!current()) return;
  const orders = unwrapList<RestaurantOrder>(ordersAnswer);
  state.orders = orders;
  state.total = listTotal(ordersAnswer, orders.length);
  if (tablesRequest) state.tables = unwrapList<DiningTable>(tablesAnswer);
}

function resetActionForm(state: OrdersWorkspaceState): void {
  state.form = emptyActionForm();
}

export async function openOrder(state: OrdersWorkspaceState, id: string): Promise<void> {
  const current = nextRequest(state, 'detail');
  const detail = await callApi<RestaurantOrder>(orderPath(id));
  if (!current()) return;
  state.detail = detail;
  state.choosingTable = null;
  resetActionForm(state);
  state.action = null;
  state.confirmingVoid = false;
  state.ticked = [];
  state.check = null;
}

export function startAction(state: OrdersWorkspaceState, action: OrderAction): void {
  state.action = action;
  resetActionForm(state);
  state.confirmingVoid = false;
}

export function closeAction(state: OrdersWorkspaceState): void {
  state.action = null;
  state.confirmingVoid = false;
}

/** Submits the open action form; a void asks for a second press first. */
export async function submitOrderAction(state: OrdersWorkspaceState): Promise<void> {
  const order = state.detail;
  const action = state.action;
  if (!order || !action) return;
  if (action === 'void' && !state.confirmingVoid) {
    state.confirmingVoid = true;
    return;
  }
  let source: RestaurantOrder | null = null;
  if (action === 'merge') source = await callApi<RestaurantOrder>(orderPath(state.form.sourceOrderId));
  const body = orderActionBody(action, order, state.form, state.ticked, source);
  const suffix = action;
  await queueAction(orderPath(order.id, suffix), body);
  await openOrder(state, order.id);
  await loadOrders(state);
}

export async function loadCheck(state: OrdersWorkspaceState): Promise<void> {
  const order = state.detail;
  if (!order) return;
  const current = nextRequest(state, 'check');
  const check = await callApi<OrderCheck>(orderPath(order.id, 'check'));
  if (!current()) return;
  state.check = check;
}

/** Puts the order into a fresh cart and opens selling, where it is paid like any sale. */
export function recallOrder(order: RestaurantOrder): void {
  const cart = appState.cart as unknown as Cart | null;
  if (cart && cart.lines.length > 0) throw makeError('holdBeforeRecall');
  const recalled = cartFromOrder(createCart(buildCartContext()), order, newUuid);
  replaceCart(recalled);
  appState.view = 'sell';
}
