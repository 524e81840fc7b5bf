// The test business server: the business API over HTTPS on 127.0.0.1 and a plain-HTTP control
// interface on a second loopback port. Endpoint modules live in ./routes, one per area; add a
// module there and list it in ROUTE_MODULES.
import { createServer as createHttpsServer } from 'node:https';
import { createServer as createHttpServer } from 'node:http';
import { setTimeout as sleep } from 'node:timers/promises';
import { API_ROOT, Router, answer, failure, newRequestId } from './http.mjs';
import { Business } from './business.mjs';
import { Counters, Faults } from './faults.mjs';
import { makeCertificates } from './tls.mjs';
import { createControlHandler } from './control.mjs';
import * as auth from './routes/auth.mjs';
import * as me from './routes/me.mjs';
import * as catalogue from './routes/catalogue.mjs';
import * as checkout from './routes/checkout.mjs';
import * as registerRoutes from './routes/register.mjs';
import * as offline from './routes/offline.mjs';
import * as orders from './routes/orders.mjs';
import * as devices from './routes/devices.mjs';
import * as customers from './routes/customers.mjs';

const ROUTE_MODULES = [auth, me, catalogue, checkout, registerRoutes, offline, orders, devices, customers];

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

function bearerToken(headers) {
  const value = headers.authorization;
  if (typeof value !== 'string' || !value.startsWith('Bearer ')) return null;
  return value.slice('Bearer '.length);
}

/** Encodes an answer into status, headers and body bytes. */
function encode({ status, body, headers = {} }) {
  let bytes;
  let contentType = headers['content-type'];
  if (body === undefined || body === null) bytes = Buffer.alloc(0);
  else if (Buffer.isBuffer(body)) bytes = body;
  else if (typeof body === 'string') {
    bytes = Buffer.from(body, 'utf8');
    contentType ??= 'text/plain; charset=utf-8';
  } else {
    bytes = Buffer.from(JSON.stringify(body), 'utf8');
    contentType ??= 'application/json';
  }
  const out = { ...headers, 'content-length': String(bytes.length) };
  if (contentType && bytes.length) out['content-type'] = contentType;
  return { status, headers: out, bytes };
}

function faultAnswer(rule) {
  switch (rule.mode) {
    case 'respond':
      return answer(rule.status ?? 200, rule.body ?? null, rule.contentType ? { 'content-type': rule.contentType } : {});
    case 'html':
      return answer(rule.status ?? 502, rule.body ?? '<html><body><h1>502 Bad Gateway</h1></body></html>', {
        'content-type': 'text/html',
        ...(rule.headers ?? {}),
      });
    case 'non-json':
      return answer(rule.status ?? 200, rule.body ?? 'this is not JSON', { 'content-type': 'text/plain' });
    case 'unauthorized-once':
      return failure(401, 'UNAUTHORIZED', 'The access token has expired.');
    default:
      return null;
  }
}

/**
 * Starts the server. Answers {apiPort, controlPort, baseUrl, controlUrl, caFile, connectionCode,
 * business, faults, counters, close()}. `data` picks the seed it starts with and resets to
 * ('normal', or 'long', 'one', 'large', 'empty': see data.mjs).
 */
export async function startTestServer({ apiPort = 0, controlPort = 0, clock = null, data = 'normal' } = {}) {
  const business = new Business({ data });
  const tls = makeCertificates();
  if (clock) business.clock = clock;
  const faults = new Faults();
  const counters = new Counters();
  const router = new Router();
  for (const module of ROUTE_MODULES) module.register(router);
  const hanging = new Set();

  async function handle(req, res) {
    const url = new URL(req.url, 'https://127.0.0.1');
    const body = await readBody(req);
    if (!url.pathname.startsWith(`${API_ROOT}/`)) {
      return send(res, encode(failure(404, 'NOT_FOUND', 'Not an API path.')));
    }
    const path = url.pathname.slice(API_ROOT.length);
    let json;
    if (body.length) {
      try {
        json = JSON.parse(body.toString('utf8'));
      } catch {
        json = undefined;
      }
    }
    counters.record({ method: req.method, path, query: url.search, headers: req.headers, body, json });

    const ctx = {
      method: req.method,
      path,
      query: url.searchParams,
      headers: req.headers,
      body,
      json,
      idempotencyKey: req.headers['x-idempotency-key'] ?? null,
      requestId: newRequestId(),
      business,
      member: business.authenticate(bearerToken(req.headers)),
      params: {},
    };

    const rule = faults.take(req.method, path, ctx.idempotencyKey);
    if (rule?.mode === 'hang') {
      hanging.add(res);
      res.on('close', () => hanging.delete(res));
      return undefined;
    }
    if (rule?.mode === 'close-before') return req.socket.destroy();
    if (rule?.mode === 'large') return large(res, rule);
    if (rule?.mode === 'delay') await sleep(rule.ms ?? 1000);
    // Worked on slowly: the key is taken at once, so a repeat meanwhile meets it in flight.
    if (rule?.mode === 'hold') ctx.hold = rule.until ?? sleep(rule.ms ?? 1000);
    const canned = rule && faultAnswer(rule);
    if (canned) return send(res, encode(canned));

    const route = router.match(req.method, path);
    let result;
    if (route.handler) {
      ctx.params = route.params;
      result = await route.handler(ctx);
    } else if (route.allowed.length) {
      result = failure(405, 'METHOD_NOT_ALLOWED', `Use ${route.allowed.join(', ')}.`);
    } else {
      result = failure(404, 'NOT_FOUND', `No endpoint ${req.method} ${path}.`);
    }

    if (rule?.mode === 'close-after') return req.socket.destroy();
    if (rule?.mode === 'fail-after') {
      return send(res, encode(answer(rule.status ?? 500, rule.body ?? { error: { code: 'INTERNAL', message: 'The server failed after saving.' } })));
    }
    const encoded = encode(result);
    if (rule?.mode === 'trickle') return trickle(res, encoded, rule);
    return send(res, encoded);
  }

  function send(res, { status, headers, bytes }) {
    res.writeHead(status, headers);
    res.end(bytes);
  }

  async function trickle(res, { status, headers, bytes }, rule) {
    const step = Math.max(1, rule.chunkBytes ?? 1);
    const interval = rule.intervalMs ?? 100;
    const payload = rule.body !== undefined ? Buffer.from(String(rule.body)) : bytes;
    res.writeHead(status, { ...headers, 'content-length': String(payload.length) });
    res.flushHeaders();
    for (let i = 0; i < payload.length && !res.destroyed; i += step) {
      res.write(payload.subarray(i, i + step));
      await sleep(interval);
    }
    if (!res.destroyed) res.end();
  }

  // A JSON string `bytes` long in total ("aaa…"), written a piece at a time so that an answer of
  // hundreds of MiB never sits in this process; stops when the client hangs up.
  async function large(res, rule) {
    const total = Math.max(2, rule.bytes ?? 1024);
    const headers = { 'content-type': 'application/json' };
    if (!rule.chunked) headers['content-length'] = String(total);
    res.writeHead(rule.status ?? 200, headers);
    const piece = Buffer.alloc(1 << 20, 0x61);
    res.write('"');
    for (let left = total - 2; left > 0 && !res.destroyed; left -= piece.length) {
      if (!res.write(left >= piece.length ? piece : piece.subarray(0, left))) {
        await new Promise((resolve) => {
          res.once('drain', resolve);
          res.once('close', resolve);
        });
      }
    }
    if (!res.destroyed) res.end('"');
  }

  const api = createHttpsServer({ key: tls.key, cert: tls.cert }, (req, res) => {
    handle(req, res).catch((error) => {
      if (!res.headersSent) send(res, encode(failure(500, 'INTERNAL', String(error?.message ?? error))));
      else res.destroy();
    });
  });
  api.keepAliveTimeout = 30_000;
  api.on('secureConnection', () => (counters.connections += 1));

  const server = {
    business,
    faults,
    counters,
    caFile: tls.caFile,
    connectionCode: null,
    apiPort: 0,
    controlPort: 0,
    baseUrl: '',
    controlUrl: '',
    reset() {
      for (const res of hanging) res.destroy();
      business.reset();
      faults.clear();
      counters.reset();
      server.connectionCode = business.issueConnectionCode();
      return server.connectionCode;
    },
    /** Whether the API port accepts connections (false during an outage). */
    get listening() {
      return api.listening;
    },
    /**
     * An outage: the API port stops listening and every open connection is dropped, so clients
     * meet a refused connection rather than an error answer. The control port stays up.
     */
    async stopListening() {
      if (!api.listening) return;
      for (const res of hanging) res.destroy();
      const closed = new Promise((r) => api.close(r));
      api.closeAllConnections?.();
      await closed;
    },
    /** Ends an outage: the API listens again on the same port, with the same business. */
    async listenAgain() {
      if (api.listening) return;
      await new Promise((resolve, reject) => {
        api.once('error', reject);
        api.listen(server.apiPort, '127.0.0.1', () => {
          api.off('error', reject);
          resolve();
        });
      });
    },
    async close() {
      for (const res of hanging) res.destroy();
      api.closeAllConnections?.();
      control.closeAllConnections?.();
      await Promise.all([new Promise((r) => api.close(r)), new Promise((r) => control.close(r))]);
      tls.remove();
    },
  };
  const control = createHttpServer(createControlHandler(server));

  await new Promise((resolve, reject) => {
    api.once('error', reject);
    api.listen(apiPort, '127.0.0.1', resolve);
  });
  await new Promise((resolve, reject) => {
    control.once('error', reject);
    control.listen(controlPort, '127.0.0.1', resolve);
  });
  server.apiPort = api.address().port;
  server.controlPort = control.address().port;
  server.baseUrl = `https://127.0.0.1:${server.apiPort}`;
  server.controlUrl = `http://127.0.0.1:${server.controlPort}`;
  server.connectionCode = business.issueConnectionCode();
  return server;
}
