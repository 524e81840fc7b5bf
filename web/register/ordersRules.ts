// Decisions of the restaurant orders workspace that need neither Vue nor the server: request
// paths, action bodies, what a table button does, and how an order becomes a cart to be paid.
import type { Cart, CartContext, CartLine, LineExtension } from '../sale/cartModel';

export const ORDERS_PAGE_SIZE = 50;

export type OrderAction = 'void' | 'transfer' | 'split' | 'merge' | 'fire';

export interface OrderModifier {
  modifierId?: string;
  name?: string;
  priceDelta?: number | string | null;
}

export interface OrderItem {
  id: string;
  quantity?: number;
  name?: string;
  nameAr?: string;
  totalAmount?: number | string | null;
  productId?: string;
  variantId?: string;
  comboId?: string;
  comboSizeId?: string;
  unitPrice?: number | string | null;
  taxRate?: number | string | null;
  isVoided?: boolean;
  status?: string;
  modifiers?: OrderModifier[] | null;
  comboSelections?: Array<{ optionId?: string; productName?: string }> | null;
  courseNo?: number | null;
  firedAt?: string | null;
}

export interface RestaurantOrder {
  id: string;
  orderNumber?: string;
  version?: number;
  status?: string;
  orderType?: string;
  totalAmount?: number | string | null;
  table?: { name?: string } | null;
  tableId?: string | null;
  guestCount?: number | null;
  clientId?: string | null;
  client?: { firstName?: string; lastName?: string; phone?: string } | null;
  customerName?: string | null;
  createdAt?: string;
  items?: OrderItem[];
}

export interface DiningTable {
  id: string;
  name?: string;
  orders?: Array<{ id: string; orderNumber?: string; totalAmount?: number | string | null }>;
}

export interface OrderActionForm {
  reason: string;
  tableId: string;
  sourceOrderId: string;
  courseNo: number | string | null;
}

export function emptyActionForm(): OrderActionForm {
  return { reason: '', tableId: '', sourceOrderId: '', courseNo: 1 };
}

function query(pairs: Array<[string, string | number]>): string {
  return new URLSearchParams(pairs.map(([k, v]) => [k, String(v)])).toString();
}

export function ordersListPath(locationId: string, search: string, page: number): string {
  return `/fnb/orders?${query([['locationId', locationId], ['search', search], ['page', page], ['limit', ORDERS_PAGE_SIZE]])}`;
}

export function tablesPath(locationId: string): string {
  return `/fnb/tables?locationId=${encodeURIComponent(locationId)}`;
}

export function orderPath(id: string, suffix = ''): string {
  return `/fnb/orders/${encodeURIComponent(id)}${suffix ? `/${suffix}` : ''}`;
}

/** The total count of a list answer: `meta.total`, else `total`, else what arrived. */
export function listTotal(answer: unknown, received: number, metaMember = 'meta'): number {
  if (answer && typeof answer === 'object' && !Array.isArray(answer)) {
    const record = answer as Record<string, unknown>;
    const meta = record[metaMember] as Record<string, unknown> | undefined;
    const fromMeta = Number(meta?.total);
    if (meta && meta.total !== undefined && meta.total !== null && Number.isFinite(fromMeta)) return fromMeta;
    const plain = Number(record.total);
    if (record.total !== undefined && record.total !== null && Number.isFinite(plain)) return plain;
  }
  return received;
}

export function nextPageDisabled(page: number, total: number, pageSize = ORDERS_PAGE_SIZE): boolean {
  return page * pageSize >= total;
}

/** What pressing a table's button does. */
export function tablePress(table: DiningTable): { open: string } | { choose: true } | null {
  const orders = table.orders ?? [];
  if (orders.length === 1) return { open: orders[0].id };
  if (orders.length > 1) return { choose: true };
  return null;
}

/** An order can be recalled and paid only while money can still be taken for it. */
export function isPayable(order: Pick<RestaurantOrder, 'status'> | null | undefined): boolean {
  if (!order) return false;
  return !['SETTLED', 'SETTLING', 'VOIDED', 'CANCELLED'].includes(String(order.status ?? ''));
}

export function canSubmitAction(action: OrderAction, form: OrderActionForm, tickedIds: readonly string[]): boolean {
  switch (action) {
    case 'void': {
      const length = form.reason.trim().length;
      return length >= 3 && form.reason.length <= 500;
    }
    case 'transfer':
      return !!form.tableId;
    case 'merge':
      return !!form.sourceOrderId;
    case 'split':
      return tickedIds.length > 0;
    case 'fire': {
      if (form.courseNo === '' || form.courseNo === null || Number(form.courseNo) === 0) return true;
      const course = Number(form.courseNo);
      return Number.isInteger(course) && course >= 1 && course <= 20;
    }
  }
}

/** Body of an order action; the merge's source is read just before, by the caller. */
export function orderActionBody(
  action: OrderAction,
  order: Pick<RestaurantOrder, 'version'>,
  form: OrderActionForm,
  tickedIds: readonly string[],
  source?: Pick<RestaurantOrder, 'id' | 'version'> | null,
): Record<string, unknown> {
  const body: Record<string, unknown> = { version: order.version };
  switch (action) {
    case 'void':
      body.reason = form.reason;
      break;
    case 'transfer':
      body.tableId = form.tableId;
      break;
    case 'split':
      body.itemIds = [...tickedIds];
      break;
    case 'merge':
      body.sourceOrderId = source?.id ?? form.sourceOrderId;
      body.sourceVersion = source?.version;
      break;
    case 'fire':
      if (form.courseNo !== '' && form.courseNo !== null && Number(form.courseNo) !== 0) body.courseNo = Number(form.courseNo);
      break;
  }
  return body;
}

export function toggleTicked(ticked: readonly string[], id: string): string[] {
  return ticked.includes(id) ? ticked.filter((entry) => entry !== id) : [...ticked, id];
}

function numberOr(value: unknown, fallback: number): number {
  const number = Number(value);
  return value === undefined || value === null || value === '' || !Number.isFinite(number) ? fallback : number;
}

/** The lines an order brings into a new cart: voided items left out, combos kept as combos. */
export function orderCartLines(order: RestaurantOrder, newId: () => string): CartLine[] {
  const lines: CartLine[] = [];
  for (const item of order.items ?? []) {
    if (!item || item.isVoided || item.status === 'VOIDED') continue;
    const modifiers = (item.modifiers ?? []).map((m) => ({
      modifierId: String(m.modifierId ?? ''),
      name: String(m.name ?? ''),
      priceDelta: numberOr(m.priceDelta, 0),
    }));
    const extension: LineExtension = {
      type: 'RESTAURANT',
      modifiers,
      modifierTotalDelta: modifiers.reduce((sum, m) => sum + m.priceDelta, 0),
      comboChoices: (item.comboSelections ?? []).map((choice) => ({ optionId: String(choice.optionId ?? ''), name: String(choice.productName ?? '') })),
      courseNo: numberOr(item.courseNo, 1),
      fired: !!item.firedAt,
    };
    lines.push({
      clientLineId: newId(),
      sourceLineId: item.id,
      identity: {
        kind: item.comboId ? 'COMBO' : 'PRODUCT',
        productId: item.productId,
        variantId: item.variantId,
        comboId: item.comboId,
        comboSizeId: item.comboSizeId,
      },
      name: item.name ?? '',
      nameAr: item.nameAr ?? '',
      quantity: item.quantity ?? 1,
      unitPrice: numberOr(item.unitPrice, 0),
      taxRate: numberOr(item.taxRate, 0),
      displayTotals: { subtotal: 0, discount: 0, tax: 0, total: 0 },
      extensions: [extension],
    });
  }
  return lines;
}

/** Turns a fresh cart into the order's check: its fulfilment, customer and live lines. */
export function cartFromOrder(cart: Cart, order: RestaurantOrder, newId: () => string): Cart {
  const customer = order.clientId
    ? {
        id: order.clientId,
        name: `${order.client?.firstName ?? ''} ${order.client?.lastName ?? ''}`.trim() || order.customerName || '',
        phone: order.client?.phone,
      }
    : null;
  return {
    ...cart,
    fulfilment: {
      orderId: order.id,
      orderVersion: order.version,
      type: order.orderType ?? cart.fulfilment?.type ?? 'DINE_IN',
      tableId: order.tableId ?? undefined,
      guestCount: order.guestCount ?? undefined,
    },
    customer,
    lines: orderCartLines(order, newId),
  };
}

export type { CartContext };
