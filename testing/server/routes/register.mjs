// Cash-register sessions and the business-day close: the keyed writes that the page queues as
// actions, plus the current session it reads.
import { randomUUID } from 'node:crypto';
import { envelope, failure, idempotent } from '../http.mjs';
import { requireScope } from '../permissions.mjs';
import { toMinor } from './pricing.mjs';

function money(value) {
  const minor = toMinor(value);
  return Number.isFinite(minor) ? minor / 100 : Number.NaN;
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

  router.post('/cash-register/open', (ctx) => {
    const { member, refusal } = requireScope(ctx, 'cashRegister:manage');
    if (refusal) return refusal;
    return idempotent(ctx, () => {
      const { locationId, posDeviceId = null, openingBalance } = ctx.json ?? {};
      const opening = money(openingBalance);
      if (!locationId || !Number.isFinite(opening) || opening < 0) return failure(400, 'VALIDATION_ERROR', 'Send locationId and openingBalance.');
      if (ctx.business.cashSessions.some((s) => s.status === 'OPEN' && s.posDeviceId === posDeviceId && s.locationId === locationId)) {
        return failure(422, 'CASH_SESSION_ALREADY_OPEN', 'A cash session is already open on this register.');
      }
      const session = {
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
      const value = money(amount);
      if (!['CASH_IN', 'CASH_OUT', 'CASH_DROP'].includes(type) || !(value > 0)) return failure(400, 'VALIDATION_ERROR', 'Send type and a positive amount.');
      const movement = { id: `mv_${randomUUID()}`, type, amount: value, reason: reason ?? '', at: new Date().toISOString() };
      session.movements.push(movement);
      const sign = type === 'CASH_IN' ? 1 : -1;
      session.totals.expected = (toMinor(session.totals.expected) + sign * toMinor(value)) / 100;
      return envelope(ctx, movement, {}, 201);
    });
  });

  router.post('/cash-register/close', (ctx) => {
    const { refusal } = requireScope(ctx, 'cashRegister:manage');
    if (refusal) return refusal;
    return idempotent(ctx, () => {
      const { sessionId, actualClosing, notes } = ctx.json ?? {};
      const session = ctx.business.cashSessions.find((s) => s.id === sessionId);
      if (!session || session.status !== 'OPEN') return failure(422, 'CASH_SESSION_NOT_OPEN', 'The cash session is not open.');
      const counted = money(actualClosing);
      if (!Number.isFinite(counted) || counted < 0) return failure(400, 'VALIDATION_ERROR', 'Send actualClosing.');
      session.status = 'CLOSED';
      session.closedAt = new Date().toISOString();
      session.actualClosing = counted;
      session.notes = notes ?? '';
      const discrepancy = (toMinor(counted) - toMinor(session.totals.expected)) / 100;
      return envelope(ctx, { session, discrepancy });
    });
  });

  router.post('/fnb/business-days/close', (ctx) => {
    const { member, refusal } = requireScope(ctx, 'restaurantOps:businessDay:close');
    if (refusal) return refusal;
    return idempotent(ctx, () => {
      const { locationId, reason } = ctx.json ?? {};
      if (!locationId) return failure(400, 'VALIDATION_ERROR', 'Send locationId.');
      const day = { id: `bd_${randomUUID()}`, locationId, reason: reason ?? '', closedBy: member.id, closedAt: new Date().toISOString() };
      ctx.business.businessDays.push(day);
      return envelope(ctx, day);
    });
  });
}
