// The control interface (plain HTTP, loopback only): fault switches, counters, the request log,
// connection codes, token expiry and a reset to the seed. See README.md for the endpoints.
import { offlineState } from './routes/offline.mjs';
import { setReceiptState } from './routes/receipts.mjs';

function reply(res, status, body) {
  const bytes = Buffer.from(JSON.stringify(body ?? null));
  res.writeHead(status, { 'content-type': 'application/json', 'content-length': bytes.length });
  res.end(bytes);
}

function readJson(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const text = Buffer.concat(chunks).toString('utf8');
      try {
        resolve(text ? JSON.parse(text) : {});
      } catch (error) {
        reject(error);
      }
    });
    req.on('error', reject);
  });
}

export function createControlHandler(server) {
  const { business, faults, counters } = server;
  const routes = {
    'GET /health': () => ({ ok: true }),
    'GET /business': () => business.describe(),
    'GET /faults': () => faults.rules,
    'POST /faults': (body) => (Array.isArray(body) ? body.map((r) => faults.add(r)) : faults.add(body)),
    'DELETE /faults': () => {
      faults.clear();
      return { ok: true };
    },
    'GET /counters': () => counters.snapshot(),
    'GET /requests': () => counters.log,
    'DELETE /counters': () => {
      counters.reset();
      return { ok: true };
    },
    'POST /connection-codes': (body) => ({ code: business.issueConnectionCode(body ?? {}) }),
    'POST /tokens/expire': () => ({ expired: business.expireAccessTokens() }),
    'POST /tokens/revoke-all': () => {
      business.revokeAll();
      return { ok: true };
    },
    'POST /reset': () => ({ connectionCode: server.reset() }),
    // Changes what the server charges for a product (or one of its variants), to force a price review.
    'POST /prices': (body) => business.setPrice(body ?? {}),
    // An outage of the API port: {listening:false} refuses every connection, {listening:true} ends it.
    'POST /listener': async ({ listening } = {}) => {
      if (typeof listening !== 'boolean') throw new Error('Send {listening: true | false}.');
      await (listening ? server.listenAgain() : server.stopListening());
      return { listening: server.listening, apiPort: server.apiPort };
    },
    // Offline switches: {closedBefore, profile, capabilities, configurationRevision}.
    'POST /offline': (body) => Object.assign(offlineState(business), body ?? {}),
    // The printers the business set up for a register: {deviceId, configuration} (null: none).
    'POST /printer-configurations': ({ deviceId, configuration } = {}) => {
      business.printerConfigurations[deviceId] = configuration ?? null;
      return business.printerConfigurations[deviceId];
    },
    'GET /heartbeats': () => business.heartbeats ?? [],
    // Retires or brings back a register: {id, isActive}.
    'POST /registers': (body) => business.setRegisterActive(body ?? {}),
    // Several hundred generated products after the seeded ones: {count?} (default 640).
    'POST /catalogue/large': (body) => business.useLargeCatalogue(body ?? {}),
    // Receipt switches: {template (object or null), clearance "CLEARED" | "PENDING" | "REJECTED", saleId?}.
    'POST /receipts': (body) => setReceiptState(business, body ?? {}),
    // A member leaves the business: {memberId}. Their tokens stop working and they cannot receive cash.
    'POST /members/leave': (body) => business.memberLeaves(body?.memberId),
  };

  return async (req, res) => {
    const path = new URL(req.url, 'http://127.0.0.1').pathname;
    const route = routes[`${req.method} ${path}`];
    if (!route) return reply(res, 404, { error: `no control endpoint ${req.method} ${path}` });
    try {
      const body = req.method === 'GET' ? undefined : await readJson(req);
      reply(res, 200, await route(body));
    } catch (error) {
      reply(res, 400, { error: String(error?.message ?? error) });
    }
  };
}
