// Customers for the check panel's search, and the tables a dine-in order is seated at. Lists are
// enveloped: the page reads them whole, without a total.
import { envelope } from '../http.mjs';
import { requireScope } from '../permissions.mjs';
import { requireMember } from '../http.mjs';

function clientText(client) {
  return [client.firstName, client.lastName, client.phone, client.email].filter((t) => typeof t === 'string').join(' ').toLowerCase();
}

export function register(router) {
  router.get('/clients', (ctx) => {
    const { refusal } = requireScope(ctx, 'clients:view');
    if (refusal) return refusal;
    const needle = (ctx.query.get('search') ?? '').trim().toLowerCase();
    const limit = Math.min(100, Math.max(1, Number.parseInt(ctx.query.get('limit') ?? '20', 10) || 20));
    const found = (ctx.business.clients ?? []).filter((c) => !needle || clientText(c).includes(needle));
    return envelope(ctx, found.slice(0, limit));
  });

  router.get('/fnb/tables', (ctx) => {
    const { refusal } = requireMember(ctx);
    if (refusal) return refusal;
    const locationId = ctx.query.get('locationId');
    return envelope(ctx, (ctx.business.tables ?? []).filter((t) => !locationId || t.locationId === locationId));
  });
}
