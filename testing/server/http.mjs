// Small helpers shared by the endpoint modules: answers, the API envelope, errors and a router
// with ":name" path parameters.
import { randomUUID } from 'node:crypto';

export const API_ROOT = '/api/v1';

/** An answer. `body` is JSON-encoded unless it is a string or a Buffer. */
export function answer(status, body, headers = {}) {
  return { status, body, headers };
}

/** The API envelope {data, meta:{requestId}}; `meta` may carry more (a list total, a cursor). */
export function envelope(ctx, data, meta = {}, status = 200) {
  return answer(status, { data, meta: { requestId: ctx.requestId, ...meta } });
}

/** A failure answer with its code in `error.code` and its text in `error.message`. */
export function failure(status, code, message, extra = {}) {
  return answer(status, { error: { code, message, ...extra } });
}

export function newRequestId() {
  return `req_${randomUUID()}`;
}

export class Router {
  constructor() {
    this.routes = [];
  }

  /** `pattern` is an API path such as "/cash-register/devices/:id/printer-configuration". */
  add(method, pattern, handler) {
    const names = [];
    const source = pattern
      .split('/')
      .map((part) => {
        if (!part.startsWith(':')) return part.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
        names.push(part.slice(1));
        return '([^/]+)';
      })
      .join('/');
    this.routes.push({ method, regex: new RegExp(`^${source}$`), names, handler });
    return this;
  }

  get(pattern, handler) {
    return this.add('GET', pattern, handler);
  }
  post(pattern, handler) {
    return this.add('POST', pattern, handler);
  }

  /** {handler, params} for the request, or {allowed} when only the method differs. */
  match(method, path) {
    const allowed = [];
    for (const route of this.routes) {
      const m = route.regex.exec(path);
      if (!m) continue;
      if (route.method !== method) {
        allowed.push(route.method);
        continue;
      }
      const params = {};
      route.names.forEach((name, i) => (params[name] = decodeURIComponent(m[i + 1])));
      return { handler: route.handler, params };
    }
    return { allowed };
  }
}

/** The signed-in member of the request, or a 401 answer to return. */
export function requireMember(ctx) {
  if (!ctx.member) {
    return {
      refusal: failure(401, 'UNAUTHORIZED', 'The access token is missing, expired or revoked.'),
    };
  }
  return { member: ctx.member };
}

/**
 * Runs a write once per idempotency key. The first request with a key applies `apply(ctx)` and its
 * answer is kept; a repeat with the same key and body gets the same answer without applying again;
 * the same key with another body is 422 IDEMPOTENCY_KEY_REUSED; a repeat while the first is still
 * running is 409 IDEMPOTENCY_IN_FLIGHT. A write without a key is 400 IDEMPOTENCY_KEY_REQUIRED.
 */
export async function idempotent(ctx, apply) {
  const key = ctx.idempotencyKey;
  if (!key) return failure(400, 'IDEMPOTENCY_KEY_REQUIRED', 'Send an X-Idempotency-Key header.');
  const store = ctx.business.idempotency;
  const id = `${ctx.method} ${ctx.path} ${key}`;
  const fingerprint = ctx.body.toString('utf8');
  const seen = store.get(id);
  if (seen) {
    if (seen.fingerprint !== fingerprint) {
      return failure(422, 'IDEMPOTENCY_KEY_REUSED', 'This key was used for another request.');
    }
    if (!seen.answer) return failure(409, 'IDEMPOTENCY_IN_FLIGHT', 'The first request with this key is still running.');
    return { ...seen.answer, headers: { ...(seen.answer.headers ?? {}), 'idempotent-replay': 'true' } };
  }
  const entry = { fingerprint, answer: null };
  store.set(id, entry);
  try {
    if (ctx.hold) await ctx.hold;
    entry.answer = await apply(ctx);
  } catch (error) {
    store.delete(id);
    throw error;
  }
  return entry.answer;
}
