// Fault switches per API path, and the request counters and log that tests assert on.

export const FAULT_MODES = [
  'delay', // wait `ms`, then apply and answer normally
  'hold', // keyed writes: take the key, then wait `ms` (or until the promise `until`) before applying
  'hang', // never answer (the connection stays open until the client gives up)
  'trickle', // apply, then send the answer `chunkBytes` at a time every `intervalMs`
  'close-before', // drop the connection without applying the request
  'close-after', // apply the request, then drop the connection without an answer
  'fail-after', // apply the request, then answer `status` (default 500) with `body` instead of its answer
  'respond', // answer `status` with `body` (text or JSON) and `contentType`, without applying
  'html', // answer `status` (default 502) with an HTML page, without applying
  'large', // answer `status` (default 200) with a JSON text `bytes` long, streamed; `chunked` hides the length
  'non-json', // answer `status` (default 200) with a text body that is not JSON
  'unauthorized-once', // answer 401 with a JSON error once, without applying
];

function pathMatches(pattern, path) {
  if (pattern === '*' || pattern === path) return true;
  return pattern.endsWith('*') && path.startsWith(pattern.slice(0, -1));
}

export class Faults {
  constructor() {
    this.rules = [];
    this.nextId = 1;
  }

  /** Adds a rule {path, method?, mode, times?, ...options}; answers the stored rule. */
  add(rule) {
    if (!rule || typeof rule.path !== 'string' || !FAULT_MODES.includes(rule.mode)) {
      throw new Error(`a fault needs a path and one of the modes: ${FAULT_MODES.join(', ')}`);
    }
    const stored = { id: this.nextId++, ...rule };
    if (stored.mode === 'unauthorized-once' && stored.times === undefined) stored.times = 1;
    this.rules.push(stored);
    return stored;
  }

  clear() {
    this.rules = [];
  }

  /** The first rule for this request, used up by one when it has a count. A rule with a `key` hits only that idempotency key. */
  take(method, path, key = null) {
    const rule = this.rules.find(
      (r) => pathMatches(r.path, path) && (!r.method || r.method.toUpperCase() === method) && (!r.key || r.key === key),
    );
    if (!rule) return null;
    if (typeof rule.times === 'number') {
      rule.times -= 1;
      if (rule.times <= 0) this.rules = this.rules.filter((r) => r !== rule);
    }
    return rule;
  }
}

const LOGGED_HEADERS = ['authorization', 'content-type', 'content-length', 'transfer-encoding', 'x-idempotency-key'];
const LOG_LIMIT = 2000;

export class Counters {
  constructor() {
    this.reset();
  }

  reset() {
    this.paths = {}; // "POST /auth/token" -> count
    this.keys = {}; // idempotency key -> count
    this.grants = {}; // grant_type of /auth/token -> count
    this.log = [];
    this.connections = 0; // TLS connections accepted
  }

  record({ method, path, query, headers, body, json }) {
    const name = `${method} ${path}`;
    this.paths[name] = (this.paths[name] ?? 0) + 1;
    const key = headers['x-idempotency-key'];
    if (key !== undefined) this.keys[key] = (this.keys[key] ?? 0) + 1;
    if (path === '/auth/token' && json && typeof json.grant_type === 'string') {
      this.grants[json.grant_type] = (this.grants[json.grant_type] ?? 0) + 1;
    }
    const logged = {};
    for (const h of LOGGED_HEADERS) if (headers[h] !== undefined) logged[h] = headers[h];
    this.log.push({ method, path, query, headers: logged, body: body.toString('utf8') });
    if (this.log.length > LOG_LIMIT) this.log.shift();
  }

  snapshot() {
    return { paths: this.paths, keys: this.keys, grants: this.grants, connections: this.connections };
  }
}
