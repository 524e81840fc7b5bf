// Sale engine benchmarks, run in Node against the page's own modules (loaded through Vite's
// module loader; the host bridge is the in-memory fake, which copies every argument as JSON the
// way the real bridge serialises it):
//   - payment latency with 0, 1,000 and 5,000 jobs already in the outbox: the write before the
//     send (job created -> checkout request leaves), and the whole payment (-> outcome written);
//   - local totals of a 200-line cart.
// Usage: node bench/sale.mjs   (RUNS=n to change the number of payments per outbox size)
import { resolve } from 'node:path';
import { performance } from 'node:perf_hooks';
import { createServer } from 'vite';

process.env.NODE_ENV ??= 'production';
globalThis.window ??= globalThis;

const ROOT = resolve(new URL('..', import.meta.url).pathname);
const RUNS = Number(process.env.RUNS ?? 40);

const vite = await createServer({
  root: ROOT,
  configFile: false,
  logLevel: 'error',
  appType: 'custom',
  server: { middlewareMode: true, hmr: false, ws: false },
});
const load = (path) => vite.ssrLoadModule(path);

const { installFakeBridge } = await load('/web/services/testing/fakeBridge.ts');
const { FakeSalesServer } = await load('/web/outbox/testing/fakeSalesServer.ts');
const { signInCashier, coffee, cake } = await load('/web/outbox/testing/fixture.ts');
const { appState, resetAppState } = await load('/web/shell/state.ts');
const cart = await load('/web/sale/cart.ts');
const { confirmTotal } = await load('/web/sale/quote.ts');
const { submitPayment } = await load('/web/outbox/checkout.ts');
const model = await load('/web/sale/cartModel.ts');

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const at = (p) => s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)];
  return { median: at(50), p95: at(95), max: s[s.length - 1] };
};
const ms = (x) => `${x.toFixed(2)} ms`;

function finishedJob(i, now) {
  const c = model.createCart({ tenantId: 't1', locationId: 'l1', deviceId: 'd1', operatorId: 'm1', profile: 'RETAIL', currency: 'SAR', pricesTaxInclusive: true });
  c.lines.push(model.createCartLine(coffee), model.createCartLine(cake), model.createCartLine({ id: `p${i}`, name: `Item ${i}`, price: 7.25, taxRate: 15 }));
  const submittedAt = new Date(now - (i % 25) * 86_400_000).toISOString();
  return {
    id: c.idempotencyKey,
    payload: {
      cart: c,
      quote: { quoteId: `q${i}`, cartId: c.cartId, idempotencyKey: c.idempotencyKey, subtotal: 25.3, tax: 3.94, discount: 0, total: 29.24, currency: 'SAR' },
      tenders: [{ tenderId: `t${i}`, kind: 'CASH', amount: 29.24, reference: '', tendered: 50, change: 20.76 }],
    },
    scope: 't1:m1:l1:d1',
    memberId: 'm1',
    memberName: 'Noor Haddad',
    submittedAt,
    status: 'COMPLETED',
    result: { status: 'COMPLETED', saleId: `s${i}`, receiptNumber: `R-${i}` },
    error: '',
  };
}

// A bridge that hands values over without copying them: what is left is the page's own work.
function installDirectBridge() {
  const records = new Map();
  const server = new FakeSalesServer();
  window.__QUILLMARCH_IPC__ = {
    invoke: async (name, args) => {
      if (name === 'store_save') return void records.set(`${args.scope}\u0000${args.key}`, args.value);
      if (name === 'store_load') return records.get(`${args.scope}\u0000${args.key}`) ?? null;
      if (name === 'api_request') return server.handle(args);
      throw `Unknown command: ${name}`;
    },
  };
  return { size: (scope, key) => records.get(`${scope}\u0000${key}`)?.length ?? 0, write: (scope, key, v) => records.set(`${scope}\u0000${key}`, JSON.stringify(v)) };
}

async function paymentLatency(existing, direct) {
  resetAppState();
  let store;
  if (direct) {
    store = installDirectBridge();
  } else {
    const bridge = installFakeBridge();
    new FakeSalesServer().attach(bridge);
    store = { size: (scope, key) => bridge.store.get(scope, key)?.length ?? 0, write: (scope, key, v) => bridge.store.write(scope, key, v) };
  }
  signInCashier();
  const now = Date.now();
  appState.outbox = Array.from({ length: existing }, (_, i) => finishedJob(i, now));
  store.write('t1:m1:l1:d1', 'outbox', appState.outbox);
  const listBytes = store.size('t1:m1:l1:d1', 'outbox');

  let sentAt = 0;
  const invoke = window.__QUILLMARCH_IPC__.invoke;
  window.__QUILLMARCH_IPC__ = {
    invoke: (name, args) => {
      if (name === 'api_request' && args.path === '/pos/checkout') sentAt = performance.now();
      return invoke(name, args);
    },
  };

  const writeBeforeSend = [];
  const whole = [];
  for (let run = 0; run < RUNS + 3; run++) {
    cart.startNewCart();
    cart.addItem(coffee);
    cart.addItem(cake);
    await confirmTotal();
    const total = appState.quote.total;
    const start = performance.now();
    await submitPayment([{ tenderId: 't', kind: 'CASH', amount: total, reference: '' }], { cashReceived: 50 });
    const end = performance.now();
    if (run < 3) continue; // warm-up
    writeBeforeSend.push(sentAt - start);
    whole.push(end - start);
  }
  return { listBytes, writeBeforeSend: stats(writeBeforeSend), whole: stats(whole) };
}

console.log(`sale engine benchmarks (Node ${process.version}, ${RUNS} payments per outbox size)`);
for (const [direct, label] of [
  [true, 'page only (bridge hands values over without copying)'],
  [false, 'through the fake bridge (every call copied as JSON, like the real bridge)'],
]) {
  console.log(label);
  for (const existing of [0, 1000, 5000]) {
    const r = await paymentLatency(existing, direct);
    console.log(
      `  outbox ${String(existing).padStart(5)} jobs (${(r.listBytes / 1048576).toFixed(2)} MiB stored): ` +
        `write before send median ${ms(r.writeBeforeSend.median)}, p95 ${ms(r.writeBeforeSend.p95)}; ` +
        `whole payment median ${ms(r.whole.median)}, p95 ${ms(r.whole.p95)}`,
    );
  }
}

{
  const c = model.createCart({ tenantId: 't1', locationId: 'l1', deviceId: 'd1', operatorId: 'm1', profile: 'RETAIL', currency: 'SAR', pricesTaxInclusive: true });
  for (let i = 0; i < 200; i++) {
    const line = model.createCartLine({ id: `p${i}`, name: `Item ${i}`, price: 1 + (i % 37) * 0.35, taxRate: i % 5 ? 15 : 0 });
    line.quantity = 1 + (i % 4);
    c.lines.push(line);
  }
  const restaurant = { ...c, source: 'RESTAURANT' };
  for (const [name, target] of [['retail', c], ['restaurant', restaurant]]) {
    for (let i = 0; i < 200; i++) model.computeCartTotals(target);
    const times = [];
    for (let i = 0; i < 2000; i++) {
      const t0 = performance.now();
      model.computeCartTotals(target);
      times.push(performance.now() - t0);
    }
    const s = stats(times);
    console.log(`totals of a 200-line ${name} cart: median ${(s.median * 1000).toFixed(1)} µs, p95 ${(s.p95 * 1000).toFixed(1)} µs`);
  }
}

await vite.close();
