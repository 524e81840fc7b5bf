// What a register needs to prepare for and settle offline selling: the bootstrap, the register's
// configuration, the modifier links, the heartbeat, and the checks the server makes on a cash sale
// recorded offline before it prices or books it (its time, its authorisation window, its cash
// session and the accounting period).
import { envelope, failure, idempotent } from '../http.mjs';
import { requireMember } from '../http.mjs';
import { requireScope } from '../permissions.mjs';

const HOUR = 3_600_000;
/** An offline sale must have been made within 12 hours of the register's last online check. */
export const OFFLINE_WINDOW_MS = 12 * HOUR;
/** Older sales are not booked automatically. */
export const OFFLINE_MAX_AGE_MS = 72 * HOUR;
/** A device clock may run this far ahead of the server's. */
export const FUTURE_TOLERANCE_MS = 5 * 60_000;

/** The offline switches of the business, made on first use and put back by a reset. */
export function offlineState(business) {
  business.offline ??= { closedBefore: null, configurationRevision: 7, profile: 'RETAIL', capabilities: { offlineCarts: true, modifiers: false } };
  business.heartbeats ??= [];
  return business.offline;
}

/**
 * Why the server will not take this offline sale, as a refusal answer, or null. `offline` is the
 * `offline` member of the quote request or checkout body; `cart` the sale's cart.
 */
export function offlineRefusal(business, offline, cart, now = business.now()) {
  if (offline === undefined || offline === null) return null;
  const state = offlineState(business);
  const occurredAt = Date.parse(String(offline.occurredAt ?? ''));
  if (!Number.isFinite(occurredAt)) return failure(400, 'VALIDATION_ERROR', 'offline.occurredAt must be a time.');
  if (occurredAt > now + FUTURE_TOLERANCE_MS) return failure(422, 'OFFLINE_SALE_IN_FUTURE', 'The offline sale is dated in the future.');
  if (now - occurredAt > OFFLINE_MAX_AGE_MS) return failure(422, 'OFFLINE_SALE_TOO_OLD', 'The offline sale is too old to book automatically.');
  if (state.closedBefore && occurredAt < Date.parse(state.closedBefore)) {
    return failure(422, 'OFFLINE_PERIOD_CLOSED', 'The accounting period of the offline sale is closed.');
  }
  const verifiedAt = Date.parse(String(offline.verifiedAt ?? ''));
  if (!Number.isFinite(verifiedAt) || occurredAt < verifiedAt || occurredAt - verifiedAt > OFFLINE_WINDOW_MS) {
    return failure(422, 'OFFLINE_WINDOW_EXCEEDED', 'The offline sale is outside its authorisation window.');
  }
  const deviceId = offline.deviceId ?? cart?.context?.deviceId ?? null;
  const session = business.cashSessions.find((s) => s.id === offline.sessionId);
  if (!session || (deviceId && session.posDeviceId !== deviceId)) {
    return failure(422, 'OFFLINE_SESSION_MISMATCH', 'The cash session does not belong to this register.');
  }
  if (session.status !== 'OPEN') return failure(422, 'CASH_SESSION_CLOSED', 'The cash session of the offline sale is closed.');
  return null;
}

export function register(router) {
  router.get('/pos/bootstrap', (ctx) => {
    const { member, refusal } = requireMember(ctx);
    if (refusal) return refusal;
    const locations = ctx.business.locations.filter((l) => member.locationIds.includes(l.id));
    return envelope(ctx, { tenant: { ...ctx.business.tenant }, locations });
  });

  router.get('/pos/configuration', (ctx) => {
    const { refusal } = requireMember(ctx);
    if (refusal) return refusal;
    const state = offlineState(ctx.business);
    const deviceId = ctx.query.get('deviceId');
    const device = deviceId ? ctx.business.registers.find((r) => r.id === deviceId && r.locationId === ctx.query.get('locationId')) : null;
    if (deviceId && !device) return failure(404, 'REGISTER_NOT_FOUND', 'No such register at this branch.');
    if (device && !device.isActive) return failure(422, 'REGISTER_INACTIVE', 'This register is no longer active.');
    return envelope(ctx, {
      locationId: ctx.query.get('locationId'),
      deviceId,
      // A register may run its own profile (a restaurant counter); the others follow the switch.
      profile: device?.profile ?? state.profile,
      capabilities: { ...state.capabilities },
      configurationRevision: state.configurationRevision,
    });
  });

  router.get('/fnb/product-links', (ctx) => {
    const { refusal } = requireMember(ctx);
    if (refusal) return refusal;
    const productId = ctx.query.get('productId');
    const links = ctx.business.catalogue.modifierLinks ?? [];
    return envelope(ctx, productId ? links.filter((link) => link.productId === productId) : links);
  });

  router.post('/cash-register/devices/:id/heartbeat', (ctx) => {
    const { member, refusal } = requireScope(ctx, 'sales:create');
    if (refusal) return refusal;
    return idempotent(ctx, () => {
      if (!ctx.business.registers.some((r) => r.id === ctx.params.id)) return failure(404, 'NOT_FOUND', 'No such register.');
      offlineState(ctx.business);
      const beat = { deviceId: ctx.params.id, memberId: member.id, report: ctx.json ?? null, at: new Date().toISOString() };
      ctx.business.heartbeats.push(beat);
      return envelope(ctx, { ok: true, receivedAt: beat.at });
    });
  });
}
