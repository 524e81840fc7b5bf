// Restaurant service: open orders on tables with items by course, and the keyed order operations
// (void, transfer, split, merge, fire) that carry the order's version. A stale version answers 409
// ORDER_VERSION_CONFLICT; an order already settled, voided or merged answers 422 ORDER_CLOSED.
// A checkout whose cart carries an order settles it (settleOrderForCheckout).
import { envelope, failure, idempotent } from '../http.mjs';
import { requireScope } from '../permissions.mjs';
import { toMinor } from './pricing.mjs';
import { shapeRestaurant } from '../data.mjs';

const CLOSED = new Set(['SETTLED', 'VOIDED', 'CANCELLED']);
const OPERATION_SCOPES = {
  void: 'restaurantOps:orders:void',
  transfer: 'restaurantOps:orders:transfer',
  split: 'restaurantOps:orders:transfer',
  merge: 'restaurantOps:orders:transfer',
  fire: 'restaurantOps:orders:create',
};

const money = (minor) => minor / 100;

function itemTotal(item) {
  const modifiers = (item.modifiers ?? []).reduce((sum, m) => sum + toMinor(m.priceDelta ?? 0), 0);
  return money((toMinor(item.unitPrice) + modifiers) * item.quantity);
}

/** Recomputes item and order totals after a change; voided items count for nothing. */
function refreshTotals(order) {
  let total = 0;
  for (const item of order.items) {
    item.totalAmount = itemTotal(item);
    if (!item.isVoided && item.status !== 'VOIDED') total += toMinor(item.totalAmount);
  }
  order.totalAmount = money(total);
}

function item(id, productId, name, nameAr, unitPrice, quantity, extra = {}) {
  return { id, productId, name, nameAr, unitPrice, quantity, taxRate: 15, status: 'PENDING', courseNo: 1, firedAt: null, modifiers: [], ...extra };
}

/** Tables and open orders seeded for every branch, so whichever serves as the restaurant has some. */
export function seedRestaurant(locations) {
  const tables = [];
  const orders = [];
  const createdAt = new Date(Date.now() - 45 * 60 * 1000).toISOString();
  locations.forEach((location, index) => {
    const prefix = location.id.replace(/^loc_/, '');
    for (let n = 1; n <= 8; n += 1) tables.push({ id: `tbl_${prefix}_${n}`, name: `T${n}`, locationId: location.id });
    const orderNumber = (k) => `${index + 1}${String(k).padStart(3, '0')}`;
    orders.push(
      {
        id: `ord_${prefix}_1`, orderNumber: orderNumber(1), locationId: location.id, tableId: `tbl_${prefix}_1`, orderType: 'DINE_IN',
        status: 'SENT_TO_KITCHEN', version: 3, guestCount: 2, clientId: null, customerName: '', createdAt,
        items: [
          item(`itm_${prefix}_1`, 'prd_latte', 'Latte', 'لاتيه', 16.5, 2, { firedAt: createdAt, status: 'SENT' }),
          item(`itm_${prefix}_2`, 'prd_croissant', 'Croissant', 'كرواسون', 9, 2, { courseNo: 2,
            modifiers: [{ modifierId: 'mod_butter', name: 'Extra butter', nameAr: 'زبدة إضافية', priceDelta: 1.5 }] }),
          item(`itm_${prefix}_3`, 'prd_dates', 'Ma\'amoul dates', 'معمول تمر', 12.75, 1, { courseNo: 2 }),
        ],
      },
      {
        id: `ord_${prefix}_2`, orderNumber: orderNumber(2), locationId: location.id, tableId: `tbl_${prefix}_3`, orderType: 'DINE_IN',
        status: 'OPEN', version: 1, guestCount: 4, clientId: 'cli_sara', client: { firstName: 'Sara', lastName: 'Alotaibi', phone: '0501234567' },
        customerName: 'Sara Alotaibi', createdAt,
        items: [item(`itm_${prefix}_4`, 'prd_karak', 'Karak tea', 'شاي كرك', 5, 4)],
      },
      {
        id: `ord_${prefix}_3`, orderNumber: orderNumber(3), locationId: location.id, tableId: `tbl_${prefix}_3`, orderType: 'DINE_IN',
        status: 'OPEN', version: 1, guestCount: 1, clientId: null, customerName: '', createdAt,
        items: [item(`itm_${prefix}_5`, 'prd_water', 'Water', 'ماء', 2, 1, { taxRate: 0 })],
      },
      {
        id: `ord_${prefix}_4`, orderNumber: orderNumber(4), locationId: location.id, tableId: null, orderType: 'TAKEAWAY',
        status: 'READY', version: 2, guestCount: null, clientId: null, customerName: 'Omar', createdAt,
        items: [item(`itm_${prefix}_6`, 'prd_karak', 'Karak tea', 'شاي كرك', 5, 2, { firedAt: createdAt })],
      },
    );
  });
  for (const order of orders) refreshTotals(order);
  return { tables, orders, nextOrder: 100 };
}

function restaurant(business) {
  // The seed is made on first use and again after a reset (a reset gives a new locations list).
  if (!business.restaurant || business.restaurant.locations !== business.locations) {
    business.restaurant = { ...seedRestaurant(business.locations), locations: business.locations };
    shapeRestaurant(business.restaurant, business.data);
  }
  return business.restaurant;
}

function withTable(state, order) {
  const table = state.tables.find((t) => t.id === order.tableId);
  return { ...order, table: table ? { id: table.id, name: table.name } : null };
}

function summary(state, order) {
  const { items, ...rest } = withTable(state, order);
  return rest;
}

const isOpen = (order) => !CLOSED.has(order.status) && !order.mergedInto;

function findOrder(ctx) {
  return restaurant(ctx.business).orders.find((o) => o.id === ctx.params.id) ?? null;
}

function operate(ctx, order, member) {
  const state = restaurant(ctx.business);
  const body = ctx.json ?? {};
  const operation = ctx.params.operation;
  if (!isOpen(order)) return failure(422, 'ORDER_CLOSED', `This order is already ${String(order.status).toLowerCase()}.`);
  if (body.version !== order.version) {
    return failure(409, 'ORDER_VERSION_CONFLICT', 'This order was changed on another register. Open it again and retry.');
  }
  switch (operation) {
    case 'void': {
      const reason = String(body.reason ?? '').trim();
      if (reason.length < 3) return failure(400, 'VALIDATION_ERROR', 'A void needs a reason of at least 3 characters.');
      order.status = 'VOIDED';
      order.voidReason = reason;
      break;
    }
    case 'transfer': {
      const table = state.tables.find((t) => t.id === body.tableId && t.locationId === order.locationId);
      if (!table) return failure(422, 'TABLE_NOT_FOUND', 'Choose a table of this branch.');
      order.tableId = table.id;
      break;
    }
    case 'split': {
      const ids = Array.isArray(body.itemIds) ? body.itemIds : [];
      const live = order.items.filter((i) => !i.isVoided && i.status !== 'VOIDED');
      if (!ids.length || ids.some((id) => !live.some((i) => i.id === id))) {
        return failure(422, 'INVALID_ITEMS', 'Choose items of this order to split off.');
      }
      if (ids.length === live.length) return failure(422, 'INVALID_ITEMS', 'Leave at least one item on the order.');
      state.nextOrder += 1;
      const split = {
        ...order, id: `ord_split_${state.nextOrder}`, orderNumber: `${order.orderNumber}-${state.nextOrder}`, version: 1,
        createdAt: new Date(ctx.business.now()).toISOString(), items: order.items.filter((i) => ids.includes(i.id)),
      };
      order.items = order.items.filter((i) => !ids.includes(i.id));
      refreshTotals(split);
      state.orders.push(split);
      break;
    }
    case 'merge': {
      const source = state.orders.find((o) => o.id === body.sourceOrderId);
      if (!source || source.id === order.id || source.locationId !== order.locationId) {
        return failure(422, 'ORDER_NOT_FOUND', 'Choose another open order of this branch to merge.');
      }
      if (!isOpen(source)) return failure(422, 'ORDER_CLOSED', `The order to merge is already ${String(source.status).toLowerCase()}.`);
      if (body.sourceVersion !== source.version) {
        return failure(409, 'ORDER_VERSION_CONFLICT', 'The order to merge was changed on another register. Open it again and retry.');
      }
      order.items.push(...source.items);
      source.items = [];
      source.status = 'CANCELLED';
      source.mergedInto = order.id;
      source.version += 1;
      break;
    }
    case 'fire': {
      const course = body.courseNo === undefined ? null : Number(body.courseNo);
      if (course !== null && !(Number.isInteger(course) && course >= 1 && course <= 20)) {
        return failure(400, 'VALIDATION_ERROR', 'The course is a number from 1 to 20.');
      }
      const now = new Date(ctx.business.now()).toISOString();
      let fired = 0;
      for (const i of order.items) {
        if (i.firedAt || i.isVoided || (course !== null && (i.courseNo ?? 1) !== course)) continue;
        i.firedAt = now;
        i.status = 'SENT';
        fired += 1;
      }
      if (!fired) return failure(422, 'NOTHING_TO_FIRE', 'Every item of this course was already sent to the kitchen.');
      order.status = 'SENT_TO_KITCHEN';
      break;
    }
    default:
      return failure(404, 'NOT_FOUND', 'No such order operation.');
  }
  order.version += 1;
  (order.history ??= []).push({ operation, body, by: member.id, at: new Date(ctx.business.now()).toISOString() });
  refreshTotals(order);
  return envelope(ctx, withTable(state, order));
}

/**
 * Settles the order a checkout pays for. Answers a refusal to return instead of booking when the
 * order is gone, already closed (settled on another register meanwhile) or changed since it was
 * recalled; otherwise marks it settled and answers null.
 */
export function settleOrderForCheckout(business, fulfilment, saleId) {
  if (!fulfilment?.orderId) return null;
  const order = restaurant(business).orders.find((o) => o.id === fulfilment.orderId);
  if (!order) return failure(422, 'ORDER_NOT_FOUND', 'The order of this check no longer exists.');
  if (!isOpen(order)) return failure(422, 'ORDER_CLOSED', `This order is already ${String(order.status).toLowerCase()}.`);
  if (fulfilment.orderVersion !== undefined && fulfilment.orderVersion !== order.version) {
    return failure(409, 'ORDER_VERSION_CONFLICT', 'This order was changed on another register. Open it again and retry.');
  }
  order.status = 'SETTLED';
  order.saleId = saleId;
  order.version += 1;
  return null;
}

/** How many orders of a branch are still open (what stops its business day from closing). */
export function openOrderCount(business, locationId) {
  return restaurant(business).orders.filter((o) => o.locationId === locationId && isOpen(o)).length;
}

export function register(router) {
  router.get('/fnb/orders', (ctx) => {
    const { refusal } = requireScope(ctx, 'restaurantOps:view');
    if (refusal) return refusal;
    const state = restaurant(ctx.business);
    const locationId = ctx.query.get('locationId');
    const search = (ctx.query.get('search') ?? '').trim().toLowerCase();
    const limit = Math.min(200, Math.max(1, Number.parseInt(ctx.query.get('limit') ?? '50', 10) || 50));
    const page = Math.max(1, Number.parseInt(ctx.query.get('page') ?? '1', 10) || 1);
    const matches = state.orders
      .filter((o) => isOpen(o) && (!locationId || o.locationId === locationId))
      .map((o) => summary(state, o))
      .filter((o) => !search || [o.orderNumber, o.customerName, o.table?.name].some((v) => String(v ?? '').toLowerCase().includes(search)));
    return envelope(ctx, matches.slice((page - 1) * limit, page * limit), { total: matches.length, page, limit });
  });

  router.get('/fnb/tables', (ctx) => {
    const { refusal } = requireScope(ctx, 'restaurantOps:tables:view');
    if (refusal) return refusal;
    const state = restaurant(ctx.business);
    const locationId = ctx.query.get('locationId');
    const tables = state.tables
      .filter((t) => !locationId || t.locationId === locationId)
      .map((t) => ({
        id: t.id,
        name: t.name,
        orders: state.orders.filter((o) => isOpen(o) && o.tableId === t.id).map((o) => ({ id: o.id, orderNumber: o.orderNumber, totalAmount: o.totalAmount })),
      }));
    return envelope(ctx, tables);
  });

  router.get('/fnb/orders/:id', (ctx) => {
    const { refusal } = requireScope(ctx, 'restaurantOps:view');
    if (refusal) return refusal;
    const order = findOrder(ctx);
    return order ? envelope(ctx, withTable(restaurant(ctx.business), order)) : failure(404, 'NOT_FOUND', 'No such order.');
  });

  router.get('/fnb/orders/:id/check', (ctx) => {
    const { refusal } = requireScope(ctx, 'restaurantOps:view');
    if (refusal) return refusal;
    const order = findOrder(ctx);
    if (!order) return failure(404, 'NOT_FOUND', 'No such order.');
    const t = ctx.business.tenant;
    return envelope(ctx, {
      order: withTable(restaurant(ctx.business), order),
      tenant: { name: t.name, legalNameAr: t.nameAr, legalNameEn: t.name, vatNumber: t.vatNumber, address: t.address, currency: t.currency, timezone: t.timezone },
    });
  });

  router.post('/fnb/orders/:id/:operation', (ctx) => {
    const scope = OPERATION_SCOPES[ctx.params.operation] ?? 'restaurantOps:orders:create';
    const { member, refusal } = requireScope(ctx, scope);
    if (refusal) return refusal;
    return idempotent(ctx, () => {
      const order = findOrder(ctx);
      if (!order) return failure(404, 'NOT_FOUND', 'No such order.');
      return operate(ctx, order, member);
    });
  });
}
