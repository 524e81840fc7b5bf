// The sales workspace's work: the sales list, one sale's receipt, and its refund or void sent as a
// queued write.
import { reactive } from 'vue';
import { callApi, unwrapList } from '../services/api';
import { makeError } from '../services/errors';
import { appState } from '../shell/state';
import { updateSaleStatus } from '../outbox/actions';
import { listTotal } from './ordersRules';
import {
  initialRefundRequest,
  receiptPath,
  refundBody,
  refundFormError,
  salesListPath,
  type ReceiptSale,
  type RefundRequest,
  type SaleSummary,
} from './salesRules';
import { requestCounter } from './pagedList';

export interface SaleReceiptAnswer {
  sale: ReceiptSale;
  [key: string]: unknown;
}

export interface SalesWorkspaceState {
  sales: SaleSummary[];
  receipt: SaleReceiptAnswer | null;
  sale: ReceiptSale | null;
  search: string;
  page: number;
  total: number;
  refundOpen: boolean;
  confirming: boolean;
  ticked: string[];
  form: RefundRequest;
}

export function createSalesState(): SalesWorkspaceState {
  return reactive<SalesWorkspaceState>({
    sales: [],
    receipt: null,
    sale: null,
    search: '',
    page: 1,
    total: 0,
    refundOpen: false,
    confirming: false,
    ticked: [],
    form: initialRefundRequest(null),
  }) as SalesWorkspaceState;
}

const counters = new WeakMap<SalesWorkspaceState, (kind: 'list' | 'receipt') => () => boolean>();
function nextRequest(state: SalesWorkspaceState, kind: 'list' | 'receipt'): () => boolean {
  let counter = counters.get(state);
  if (!counter) counters.set(state, (counter = requestCounter<'list' | 'receipt'>()));
  return counter(kind);
}

export async function loadSales(state: SalesWorkspaceState): Promise<void> {
  const current = nextRequest(state, 'list');
  const answer = await callApi<unknown>(salesListPath(appState.locationId, state.search, state.page));
  if (!current()) return;
  const sales = unwrapList<SaleSummary>(answer);
  state.sales = sales;
  state.total = listTotal(answer, sales.length, 'pagination');
}

function resetRefund(state: SalesWorkspaceState): void {
  state.form = initialRefundRequest(state.sale);
  state.ticked = [];
  state.confirming = false;
}

export async function openSale(state: SalesWorkspaceState, id: string): Promise<void> {
  const current = nextRequest(state, 'receipt');
  const receipt = await callApi<SaleReceiptAnswer>(receiptPath(id));
  if (!current()) return;
  state.receipt = receipt;
  state.sale = receipt?.sale ?? null;
  state.refundOpen = false;
  resetRefund(state);
}

export function toggleRefund(state: SalesWorkspaceState): void {
  const open = !state.refundOpen;
  resetRefund(state);
  state.refundOpen = open;
}

/** First press checks the form and asks for confirmation; the second sends the refund or void. */
export async function submitRefund(state: SalesWorkspaceState): Promise<void> {
  const sale = state.sale;
  if (!sale) return;
  if (!state.confirming) {
    const problem = refundFormError(state.form, sale, state.ticked);
    if (problem) throw makeError(problem);
    state.confirming = true;
    return;
  }
  await updateSaleStatus(sale.id, refundBody(state.form, state.ticked));
  state.refundOpen = false;
  state.confirming = false;
  await loadSales(state);
  await openSale(state, sale.id);
}
