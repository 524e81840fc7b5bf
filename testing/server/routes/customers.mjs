// Customers for the check panel's search: an enveloped list, read whole, without a total.
import { envelope } from '../http.mjs';
import { requireScope } from '../permissions.mjs';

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

}
