// Cash-register sessions (shift templates, movements, the session report, the close with its cash
// handover and variance rules) and the business day (readiness and close): the keyed writes that the
// page queues as actions, plus what it reads.
import { randomUUID } from 'node:crypto';
import { envelope, failure, idempotent } from '../http.mjs';
import { requireScope } from '../permissions.mjs';
import { toMinor } from './pricing.mjs';
import { openOrderCount } from './orders.mjs';

/** A cash amount as sent: a number with at most two decimals, else NaN (a count of 10.005 is refused, not rounded). */
function exactMoney(value) {
  if (typeof value !== 'number' || !Number.isFinite(value)) return Number.NaN;
  const minor = toMinor(value);
  return Math.abs(value * 100 - minor) < 1e-6 ? minor / 100 : Number.NaN;
}

const sum = (list, pick) => list.reduce((total, entry) => total + toMinor(pick(entry) ?? 0), 0) / 100;

/** Staff who may take a closed shift's cash at a branch: present members who manage registers, not the closer. */
function staffRecipients(business, locationId, closerId) {
  return business.members
    .filter((m) => !m.leftAt && m.id !== closerId && m.locationIds.includes(locationId) && m.scopes.includes('cashRegister:manage'))
    .map((m) => ({ id: m.id, name: m.name }));
}

function safeRecipients(business, locationId) {
  return business.safes.filter((s) => s.locationId === locationId).map((s) => ({ id: s.id, name: s.name }));
}

/** What stops a branch's business day from closing: open orders and open cash sessions. */
function hardBlockers(business, locationId) {
  return [
    { code: 'OPEN_ORDERS', count: openOrderCount(business, locationId) },
    { code: 'OPEN_CASH_SESSIONS', count: business.cashSessions.filter((s) => s.locationId === locationId && s.status === 'OPEN').length },
  ];
}

function sessionReport(business, session) {
  const sales = business.sales.filter((s) => s.cashSessionId === session.id);
  const reversed = sales.filter((s) => s.status === 'REFUNDED' || s.status === 'VOIDED');
  const payments = sales.flatMap((s) => s.payments ?? []);
  const cashOf = (list) => sum(list.flatMap((s) => s.payments ?? []).filter((p) => p.method === 'CASH'), (p) => p.amount);
  const byMethod = {};
  for (const p of payments) byMethod[p.method] = (toMinor(byMethod[p.method] ?? 0) + toMinor(p.amount)) / 100;
  const grossSales = sum(sales, (s) => s.totalAmount);
  const refunds = sum(reversed, (s) => s.totalAmount);
  const salesCash = cashOf(sales);
  const refundsCash = cashOf(reversed);
  const net = (toMinor(grossSales) - toMinor(refunds)) / 100;
  const netCash = (toMinor(salesCash) - toMinor(refundsCash)) / 100;
  return {
    sessionId: session.id,
    status: session.status,
    totals: {
      grossSales,
      refunds,
      net,
      netCash,
      netNonCash: (toMinor(net) - toMinor(netCash)) / 100,
      delayed: 0,
      cashIn: sum(session.movements.filter((m) => m.type === 'CASH_IN'), (m) => m.amount),
      cashOut: sum(session.movements.filter((m) => m.type !== 'CASH_IN'), (m) => m.amount),
      salesCash,
      refundsCash,
      expectedCash: session.totals.expected,
      salesCount: sales.length,
      byMethod,
    },
  };
}

export function register(router) {
  router.get('/cash-register/current', (ctx) => {
    const { refusal } = requireScope(ctx, 'cashRegister:manage');
    if (refusal) return refusal;
    const deviceId = ctx.query.get('posDeviceId');
    const session =
      ctx.business.cashSessions.find(
        (s) => s.status === 'OPEN' && s.locationId === ctx.query.get('locationId') && (!deviceId || s.posDeviceId === deviceId),
      ) ?? null;
    return envelope(ctx, { session });
  });

  router.get('/cash-register/shifts', (ctx) => {
    const { refusal } = requireScope(ctx, 'cashRegister:manage');
    if (refusal) return refusal;
    const locationId = ctx.query.get('locationId');
    const shifts = ctx.business.shiftTemplates.filter((t) => !locationId || t.locationId === locationId);
    return envelope(ctx, { shifts });
  });

  router.get('/cash-register/closing-options', (ctx) => {
    const { member, refusal } = requireScope(ctx, 'cashRegister:manage');
    if (refusal) return refusal;
    const locationId = ctx.query.get('locationId');
    const kind = ctx.query.get('kind');
    if (!locationId || (kind !== 'member' && kind !== 'safe')) return failure(400, 'VALIDATION_ERROR', 'Send locationId and kind "member" or "safe".');
    const limit = Math.max(1, Math.min(100, Number(ctx.query.get('limit')) || 100));
    const list = kind === 'member' ? staffRecipients(ctx.business, locationId, member.id) : safeRecipients(ctx.business, locationId);
    return envelope(ctx, list.slice(0, limit));
  });

  router.get('/cash-register/:id/report', (ctx) => {
    const { refusal } = requireScope(ctx, 'cashRegister:manage');
    if (refusal) return refusal;
    const session = ctx.business.cashSessions.find((s) => s.id === ctx.params.id);
    if (!session) return failure(404, 'NOT_FOUND', 'No such cash session.');
    return envelope(ctx, sessionReport(ctx.business, session));
  });

  router.get('/fnb/business-days/readiness', (ctx) => {
    const { refusal } = requireScope(ctx, 'restaurantOps:view');
    if (refusal) return refusal;
    const locationId = ctx.query.get('locationId');
    if (!locationId) return failure(400, 'VALIDATION_ERROR', 'Send locationId.');
    return envelope(ctx, { locationId, hardBlockers: hardBlockers(ctx.business, locationId) });
  });

  router.post('/cash-register/open', (ctx) => {
    const { member, refusal } = requireScope(ctx, 'cashRegister:manage');
    if (refusal) return refusal;
    return idempotent(ctx, () => {
      const { locationId, posDeviceId = null, openingBalance, posShiftId } = ctx.json ?? {};
      const opening = exactMoney(openingBalance);
      if (!locationId || !Number.isFinite(opening) || opening < 0) return failure(400, 'VALIDATION_ERROR', 'Send locationId and an openingBalance of 0 or more with at most two decimals.');
      let template = null;
      if (posShiftId !== undefined && posShiftId !== null) {
        template = ctx.business.shiftTemplates.find((t) => t.id === posShiftId && t.locationId === locationId) ?? null;
        if (!template || !template.isActive) return failure(422, 'SHIFT_TEMPLATE_INACTIVE', 'That shift schedule is not active at this branch.');
      }
      if (ctx.business.cashSessions.some((s) => s.status === 'OPEN' && s.posDeviceId === posDeviceId && s.locationId === locationId)) {
        return failure(422, 'CASH_SESSION_ALREADY_OPEN', 'A cash session is already open on this register.');
      }
      const session = {
        posShiftId: template?.id ?? null,
        id: `cs_${randomUUID()}`,
        status: 'OPEN',
        locationId,
        posDeviceId,
        memberId: member.id,
        openingBalance: opening,
        openedAt: new Date().toISOString(),
        movements: [],
        totals: { expected: opening },
      };
      ctx.business.cashSessions.push(session);
      return envelope(ctx, session, {}, 201);
    });
  });

  router.post('/cash-register/movements', (ctx) => {
    const { refusal } = requireScope(ctx, 'cashRegister:manage');
    if (refusal) return refusal;
    return idempotent(ctx, () => {
      const { sessionId, type, amount, reason } = ctx.json ?? {};
      const session = ctx.business.cashSessions.find((s) => s.id === sessionId);
      if (!session || session.status !== 'OPEN') return failure(422, 'CASH_SESSION_NOT_OPEN', 'The cash session is not open.');
      const value = exactMoney(amount);
      if (!['CASH_IN', 'CASH_OUT', 'CASH_DROP'].includes(type) || !(value > 0)) {
        return failure(400, 'VALIDATION_ERROR', 'Send type and a positive amount with at most two decimals.');
      }
      if (typeof reason !== 'string' || !reason.trim()) return failure(400, 'VALIDATION_ERROR', 'Send the reason for the movement.');
      const movement = { id: `mv_${randomUUID()}`, type, amount: value, reason: reason ?? '', at: new Date().toISOString() };
      session.movements.push(movement);
      const sign = type === 'CASH_IN' ? 1 : -1;
      session.totals.expected = (toMinor(session.totals.expected) + sign * toMinor(value)) / 100;
      return envelope(ctx, movement, {}, 201);
    });
  });

  router.post('/cash-register/close', (ctx) => {
    const { member, refusal } = requireScope(ctx, 'cashRegister:manage');
    if (refusal) return refusal;
    return idempotent(ctx, () => {
      const { sessionId, actualClosing, notes, deliveryParty, deliveredToMemberId, closeToSafeId } = ctx.json ?? {};
      const session = ctx.business.cashSessions.find((s) => s.id === sessionId);
      if (!session || session.status !== 'OPEN') return failure(422, 'CASH_SESSION_NOT_OPEN', 'The cash session is not open.');
      const counted = exactMoney(actualClosing);
      if (!Number.isFinite(counted) || counted < 0) return failure(400, 'VALIDATION_ERROR', 'Send actualClosing: 0 or more, with at most two decimals.');
      const discrepancy = (toMinor(counted) - toMinor(session.totals.expected)) / 100;
      const note = typeof notes === 'string' ? notes.trim() : '';
      if (discrepancy !== 0 && note.length < 3) {
        return failure(422, 'VARIANCE_REASON_REQUIRED', 'Explain the cash difference before closing the shift.');
      }
      let handover = null;
      if (counted > 0) {
        if (deliveryParty === 'STAFF') {
          const ok = staffRecipients(ctx.business, session.locationId, member.id).some((m) => m.id === deliveredToMemberId);
          if (!ok) return failure(422, 'RECIPIENT_UNAVAILABLE', 'That staff member cannot receive cash at this branch.');
          handover = { deliveryParty, deliveredToMemberId };
        } else if (deliveryParty === 'TREASURY') {
          const ok = safeRecipients(ctx.business, session.locationId).some((s) => s.id === closeToSafeId);
          if (!ok) return failure(422, 'RECIPIENT_UNAVAILABLE', 'That treasury cannot receive cash at this branch.');
          handover = { deliveryParty, closeToSafeId };
        } else {
          return failure(400, 'VALIDATION_ERROR', 'Say who receives the counted cash (TREASURY or STAFF).');
        }
      }
      session.status = 'CLOSED';
      session.closedAt = new Date(ctx.business.now()).toISOString();
      session.closedBy = member.id;
      session.actualClosing = counted;
      session.notes = note;
      session.discrepancy = discrepancy;
      session.handover = handover;
      return envelope(ctx, { session, discrepancy });
    });
  });

  router.post('/fnb/business-days/close', (ctx) => {
    const { member, refusal } = requireScope(ctx, 'restaurantOps:businessDay:close');
    if (refusal) return refusal;
    return idempotent(ctx, () => {
      const { locationId, reason } = ctx.json ?? {};
      const why = typeof reason === 'string' ? reason.trim() : '';
      if (!locationId || why.length < 3) return failure(400, 'VALIDATION_ERROR', 'Send locationId and a reason of at least 3 characters.');
      const blocking = hardBlockers(ctx.business, locationId).filter((b) => b.count > 0);
      if (blocking.length > 0) {
        return failure(422, 'BUSINESS_DAY_NOT_READY', 'Finish the open orders and shifts of this branch before closing the day.', { details: { hardBlockers: blocking } });
      }
      const day = { id: `bd_${randomUUID()}`, locationId, reason: why, closedBy: member.id, closedAt: new Date(ctx.business.now()).toISOString() };
      ctx.business.businessDays.push(day);
      return envelope(ctx, day);
    });
  });
}
