// Quotes, checkouts and the sales they book, with receipts and refunds or voids. Checkouts and
// sale changes are keyed writes (idempotent()): a repeat with the same key replays the first answer.
import { randomUUID } from 'node:crypto';
import { answer, envelope, failure, idempotent } from '../http.mjs';
import { requireScope } from '../permissions.mjs';
import { PricingError, priceCart, toMinor } from './pricing.mjs';
import { offlineRefusal } from './offline.mjs';
import { settleOrderForCheckout } from './orders.mjs';
import { receiptBody } from './receipts.mjs';

const QUOTE_TTL_MS = 15 * 60 * 1000;
const TENDER_KINDS = ['CASH', 'CARD', 'BANK_TRANSFER', 'GIFT_CARD'];

function refusal(error) {
  if (error instanceof PricingError) return failure(422, error.code, error.message);
  throw error;
}

function quote(ctx) {
  const { refusal: denied } = requireScope(ctx, 'sales:create');
  if (denied) return denied;
  const cart = ctx.json?.cart;
  const offline = offlineRefusal(ctx.business, ctx.json?.offline, cart);
  if (offline) return offline;
  let totals;
  try {
    totals = priceCart(ctx.business, cart);
  } catch (error) {
    return refusal(error);
  }
  const record = {
    quoteId: `quo_${randomUUID()}`,
    cartId: cart.cartId,
    idempotencyKey: cart.idempotencyKey,
    subtotal: totals.subtotal,
    tax: totals.tax,
    discount: totals.discount,
    total: totals.total,
    currency: ctx.business.tenant.currency,
    expiresAt: new Date(ctx.business.now() + (ctx.business.quoteTtlMs ?? QUOTE_TTL_MS)).toISOString(),
    lines: totals.lines,
  };
  ctx.business.quotes.set(record.quoteId, record);
  return envelope(ctx, record);
}

function saleId(n) {
  return `sal_${String(n).padStart(5, '0')}`;
}

function openSession(business, deviceId) {
  return business.cashSessions.find((s) => s.status === 'OPEN' && s.posDeviceId === deviceId) ?? null;
}

function book(ctx, member) {
  const { cart, quote: sent, tenders } = ctx.json ?? {};
  if (!cart || !sent || !Array.isArray(tenders)) return failure(400, 'VALIDATION_ERROR', 'Send cart, quote and tenders.');
  const offline = offlineRefusal(ctx.business, ctx.json.offline, cart);
  if (offline) return offline;
  const known = ctx.business.quotes.get(sent.quoteId);
  if (!known || known.cartId !== cart.cartId) return failure(422, 'POS_QUOTE_MISMATCH', 'The quote does not belong to this cart.');
  if (Date.parse(known.expiresAt) <= ctx.business.now()) return failure(422, 'POS_QUOTE_EXPIRED', 'The quote has expired.');
  let totals;
  try {
    totals = priceCart(ctx.business, cart);
  } catch (error) {
    return refusal(error);
  }
  if (toMinor(totals.total) !== toMinor(known.total)) return failure(422, 'POS_QUOTE_MISMATCH', 'The cart changed since it was quoted.');
  for (const t of tenders) {
    if (!TENDER_KINDS.includes(t?.kind) || !(toMinor(t.amount) > 0)) return failure(422, 'POS_INVALID_TENDER', 'A payment is not valid.');
    if (t.kind === 'GIFT_CARD' && !String(t.reference ?? '').trim()) return failure(422, 'POS_INVALID_TENDER', 'A gift card payment needs its reference.');
  }
  const paid = tenders.reduce((sum, t) => sum + toMinor(t.amount), 0);
  if (paid !== toMinor(known.total)) return failure(422, 'POS_TENDER_MISMATCH', 'Payments must equal the total.');

  // Seeded past sales have ids of their own; booked sales are numbered from 1.
  const n = ctx.business.sales.filter((s) => !s.seeded).length + 1;
  const orderRefusal = settleOrderForCheckout(ctx.business, cart.fulfilment, saleId(n));
  if (orderRefusal) return orderRefusal;
  const now = new Date(ctx.business.now()).toISOString();
  const deviceId = cart.context?.deviceId ?? null;
  const session = deviceId ? openSession(ctx.business, deviceId) : null;
  const sale = {
    id: saleId(n),
    saleNumber: `S-${String(n).padStart(6, '0')}`,
    receiptNumber: `R-${String(n).padStart(6, '0')}`,
    status: 'COMPLETED',
    idempotencyKey: ctx.idempotencyKey,
    checkoutKey: cart.idempotencyKey ?? null,
    cartId: cart.cartId,
    locationId: cart.context?.locationId ?? null,
    posDeviceId: deviceId,
    cashSessionId: session?.id ?? null,
    createdBy: { id: member.id, user: { firstName: member.user.firstName, lastName: member.user.lastName } },
    offline: ctx.json.offline ?? null,
    createdAt: now,
    completedAt: now,
    items: cart.lines.map((line, i) => ({
      id: `${saleId(n)}_item_${i + 1}`,
      name: line.name,
      nameAr: line.nameAr,
      quantity: totals.lines[i].quantity,
      unitPrice: totals.lines[i].unitPrice,
      discount: 0,
      taxAmount: totals.lines[i].tax,
      totalPrice: totals.lines[i].total,
    })),
    payments: tenders.map((t, i) => ({
      id: `${saleId(n)}_pay_${i + 1}`,
      method: t.kind,
      amount: t.amount,
      reference: t.reference || null,
      tenderedAmount: t.tendered ?? null,
      changeAmount: t.change ?? null,
      paidAt: now,
    })),
    subtotalAmount: totals.subtotal,
    discountAmount: totals.discount,
    taxAmount: totals.tax,
    totalAmount: totals.total,
    refundedAmount: 0,
    refundedItemIds: [],
    currency: ctx.business.tenant.currency,
  };
  ctx.business.sales.push(sale);
  if (session) {
    const cash = tenders.filter((t) => t.kind === 'CASH').reduce((sum, t) => sum + toMinor(t.amount), 0);
    session.totals.expected = (toMinor(session.totals.expected) + cash) / 100;
  }
  return envelope(
    ctx,
    { status: 'COMPLETED', saleId: sale.id, receiptNumber: sale.receiptNumber, saleNumber: sale.saleNumber, createdAt: now, tenders },
    {},
    201,
  );
}

function receipt(ctx, sale) {
  return envelope(ctx, receiptBody(ctx.business, sale));
}

export function register(router) {
  router.post('/pos/quote', quote);

  router.post('/pos/checkout', (ctx) => {
    const { member, refusal: denied } = requireScope(ctx, 'sales:create');
    if (denied) return denied;
    return idempotent(ctx, async () => {
      // Tests hold a checkout here to send a repeat while the first is still being worked on.
      if (ctx.business.checkoutGate) await ctx.business.checkoutGate;
      return book(ctx, member);
    });
  });

  // Sales by key (reconciliation) or the newest first, answered with the total beside the list.
  router.get('/sales', (ctx) => {
    const { refusal: denied } = requireScope(ctx, 'sales:view');
    if (denied) return denied;
    const key = ctx.query.get('idempotencyKey');
    const limit = Math.min(200, Math.max(1, Number.parseInt(ctx.query.get('limit') ?? '20', 10) || 20));
    const page = Math.max(1, Number.parseInt(ctx.query.get('page') ?? '1', 10) || 1);
    const locationId = ctx.query.get('locationId');
    const search = (ctx.query.get('search') ?? '').trim().toLowerCase();
    const all = [...ctx.business.sales]
      .sort((a, b) => Date.parse(b.createdAt) - Date.parse(a.createdAt))
      .filter((s) => !key || s.idempotencyKey === key || s.checkoutKey === key)
      .filter((s) => !locationId || s.locationId === locationId)
      .filter((s) => !search || [s.saleNumber, s.receiptNumber].some((v) => String(v ?? '').toLowerCase().includes(search)));
    return answer(200, { data: all.slice((page - 1) * limit, page * limit), pagination: { total: all.length, page, limit } });
  });

  router.get('/sales/:id', (ctx) => {
    const { refusal: denied } = requireScope(ctx, 'sales:view');
    if (denied) return denied;
    const sale = ctx.business.sales.find((s) => s.id === ctx.params.id);
    return sale ? envelope(ctx, sale) : failure(404, 'NOT_FOUND', 'No such sale.');
  });

  router.get('/sales/:id/receipt', (ctx) => {
    const { refusal: denied } = requireScope(ctx, 'sales:view');
    if (denied) return denied;
    const sale = ctx.business.sales.find((s) => s.id === ctx.params.id);
    return sale ? receipt(ctx, sale) : failure(404, 'NOT_FOUND', 'No such sale.');
  });

  // Refund or void of a past sale. A refund returns chosen items (each once) or an amount up to what
  // is left; the sale stays COMPLETED until nothing is left to refund. A void reverses a sale that
  // has had no refund, and takes neither items nor an amount.
  router.add('PATCH', '/sales/:id', (ctx) => {
    const { refusal: denied } = requireScope(ctx, 'sales:refund');
    if (denied) return denied;
    return idempotent(ctx, () => {
      const sale = ctx.business.sales.find((s) => s.id === ctx.params.id);
      if (!sale) return failure(404, 'NOT_FOUND', 'No such sale.');
      const body = ctx.json ?? {};
      const status = body.status;
      if (status !== 'REFUNDED' && status !== 'VOIDED') return failure(400, 'VALIDATION_ERROR', 'status must be REFUNDED or VOIDED.');
      if (sale.status !== 'COMPLETED') return failure(422, 'SALE_NOT_CHANGEABLE', `The sale is already ${sale.status.toLowerCase()}.`);
      const refunded = toMinor(sale.refundedAmount ?? 0);
      const left = toMinor(sale.totalAmount) - refunded;
      if (status === 'VOIDED') {
        if (body.refundItemIds !== undefined || body.refundAmount !== undefined) {
          return failure(400, 'VALIDATION_ERROR', 'A void reverses the whole sale: send neither items nor an amount.');
        }
        if (refunded > 0) return failure(422, 'SALE_HAS_REFUNDS', 'This sale has refunds; it can no longer be voided. Refund what is left instead.');
        sale.status = 'VOIDED';
      } else {
        let minor;
        let itemIds = [];
        if (Array.isArray(body.refundItemIds) && body.refundItemIds.length) {
          itemIds = body.refundItemIds;
          const done = sale.refundedItemIds ?? [];
          const chosen = itemIds.map((id) => sale.items.find((item) => item.id === id));
          if (chosen.some((item) => !item) || new Set(itemIds).size !== itemIds.length) {
            return failure(422, 'INVALID_ITEMS', 'Choose items of this sale to refund.');
          }
          if (itemIds.some((id) => done.includes(id))) return failure(422, 'ITEM_ALREADY_REFUNDED', 'An item was already refunded.');
          minor = chosen.reduce((sum, item) => sum + toMinor(item.totalPrice ?? item.totalAmount ?? 0), 0);
        } else if (body.refundAmount !== undefined) {
          const amount = body.refundAmount;
          if (typeof amount !== 'number' || !Number.isFinite(amount) || Math.abs(amount * 100 - Math.round(amount * 100)) > 1e-6) {
            return failure(400, 'VALIDATION_ERROR', 'The refund amount is a number with at most two decimals.');
          }
          minor = toMinor(amount);
          if (minor < 1) return failure(400, 'VALIDATION_ERROR', 'The refund amount must be at least 0.01.');
        } else {
          minor = left;
        }
        if (minor > left) return failure(422, 'REFUND_EXCEEDS_SALE', `The refund is more than what is left to refund (${(left / 100).toFixed(2)}).`);
        sale.refundedAmount = (refunded + minor) / 100;
        sale.refundedItemIds = [...(sale.refundedItemIds ?? []), ...itemIds];
        (sale.refunds ??= []).push({ amount: minor / 100, itemIds, method: body.refundMethod ?? 'CASH', reason: body.refundReason ?? '', at: new Date(ctx.business.now()).toISOString() });
        if (refunded + minor >= toMinor(sale.totalAmount)) sale.status = 'REFUNDED';
      }
      sale.statusChange = { ...body, at: new Date(ctx.business.now()).toISOString() };
      return envelope(ctx, sale);
    });
  });
}
