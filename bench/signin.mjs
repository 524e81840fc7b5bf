// Sign-in benchmark: from pressing Unlock on the sign-in screen to the register ready to sell (its
// configuration, cash session, records and catalogue loaded and the assignment written), in the
// real app against the test business server, with 10,000 products cached for the register. Also
// the unlock command alone (key derivation and vault opening), and the same press with the server
// unreachable (the register restored offline from the cache).
// Run through bench/signin (it provides the display and bus). Build first (scripts/build).
import { performance } from 'node:perf_hooks';
import { startApp } from '../e2e/harness.mjs';
import { startTestServer } from '../testing/server/server.mjs';

const RUNS = Number(process.env.RUNS ?? 5);
const PRODUCTS = Number(process.env.PRODUCTS ?? 10_000);
const PASSWORD = 'unlock-pass-1';
const TENANT = 'ten_quillmarch';
const MEMBER = 'mem_cashier';
const LOCATION = 'loc_olaya';
const REGISTER = 'reg_olaya_1';
const SCOPE = `${TENANT}:${MEMBER}:${LOCATION}:${REGISTER}`;
const TERMINAL = `terminal:${TENANT}:${MEMBER}`;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const ms = (x) => `${x.toFixed(0)} ms`;

function catalogue(count) {
  const items = [];
  for (let i = 0; i < count; i++) {
    items.push({
      id: `prd_bench_${i}`,
      kind: 'PRODUCT',
      name: `Product ${i}`,
      nameAr: `منتج ${i}`,
      price: 5 + (i % 90) / 4,
      taxRate: 15,
      categoryId: `cat_${i % 20}`,
      sku: `SKU${i}`,
      barcode: String(6280000000000 + i),
      status: 'active',
    });
  }
  const categories = Array.from({ length: 20 }, (_, i) => ({ id: `cat_${i}`, name: `Category ${i}` }));
  return { items, categories, savedAt: Date.now(), total: count };
}

async function must(app, name, args) {
  const answer = await app.invoke(name, args);
  if (!answer.ok) throw new Error(`${name}: ${JSON.stringify(answer)}`);
  return answer.value;
}

/** Pairs a kept session, chooses the register and caches what an unlock reads, through the bridge. */
async function prepare(server) {
  const app = await startApp({ env: { QUILLMARCH_EXTRA_CA: server.caFile } });
  await must(app, 'session_pair', { base: server.baseUrl, code: server.reset(), password: PASSWORD, remember: true });
  const me = await must(app, 'api_request', { path: '/me', method: 'GET', body: null, key: null });
  const boot = await must(app, 'api_request', { path: '/pos/bootstrap', method: 'GET', body: null, key: null });
  const config = await must(app, 'api_request', {
    path: `/pos/configuration?locationId=${LOCATION}&deviceId=${REGISTER}`,
    method: 'GET',
    body: null,
    key: null,
  });
  const devices = await must(app, 'api_request', { path: `/cash-register/devices?locationId=${LOCATION}`, method: 'GET', body: null, key: null });
  await must(app, 'cache_offline_context', {
    context: {
      tenant: boot.body.data.tenant,
      locations: boot.body.data.locations,
      devices: devices.body.data.devices.filter((d) => d.isActive),
      locationId: LOCATION,
      deviceId: REGISTER,
      configuration: config.body.data,
      session: null,
      offlinePreparedAt: Date.now(),
      principal: me.body.data,
    },
  });
  const cache = JSON.stringify(catalogue(PRODUCTS));
  await must(app, 'store_save', { scope: SCOPE, key: 'offline-catalogue:PRODUCT', value: cache });
  await must(app, 'store_save', { scope: SCOPE, key: 'catalogue:PRODUCT', value: cache });
  await app.close();
  return { dataHome: app.dataHome, cacheBytes: cache.length };
}

/**
 * Starts the app on the prepared data, marks the stored assignment, presses Unlock and waits in the
 * page until the register choice has rewritten the assignment (its last step before selling).
 */
async function unlockOnce(server, dataHome, { offline }) {
  const app = await startApp({ env: { QUILLMARCH_EXTRA_CA: server.caFile }, dataHome });
  try {
    await app.waitFor(`document.querySelector('.saved-unlock')`, 30_000);
    await must(app, 'store_save', {
      scope: TERMINAL,
      key: 'assignment',
      value: JSON.stringify({ locationId: LOCATION, deviceId: REGISTER, bench: true }),
    });
    if (offline) server.faults.add({ path: '*', mode: 'close-before' });
    const result = await app.run(
      `const [password, terminal, offline] = args;
      const ipc = window.__QUILLMARCH_IPC__;
      document.querySelector('.saved-unlock').click();
      await new Promise((r) => requestAnimationFrame(() => r()));
      const field = document.querySelector('#login-password');
      field.value = password;
      field.dispatchEvent(new Event('input', { bubbles: true }));
      await new Promise((r) => requestAnimationFrame(() => r()));
      const started = performance.now();
      document.querySelector('.login-submit').click();
      const deadline = started + 60000;
      let signedIn = 0;
      for (;;) {
        if (!signedIn && !document.querySelector('.login-layout')) signedIn = performance.now();
        if (offline) {
          // Offline nothing is written: the restore ends with its notice on screen.
          if (signedIn && document.body.textContent.includes('Offline register restored')) {
            const text = await ipc.invoke('store_load', { scope: terminal, key: 'assignment' });
            return { total: performance.now() - started, signedIn: signedIn - started, text };
          }
        } else {
          const text = await ipc.invoke('store_load', { scope: terminal, key: 'assignment' });
          if (text && !text.includes('"bench"')) return { total: performance.now() - started, signedIn: signedIn - started, text };
        }
        if (performance.now() > deadline) throw new Error('the register was not ready within 60 s');
        await new Promise((r) => setTimeout(r, 2));
      }`,
      [PASSWORD, TERMINAL, offline],
    );
    return result;
  } finally {
    server.faults.clear();
    await app.close();
  }
}

async function unlockCommandOnce(server, dataHome) {
  const app = await startApp({ env: { QUILLMARCH_EXTRA_CA: server.caFile }, dataHome });
  try {
    const started = performance.now();
    await must(app, 'session_unlock', { password: PASSWORD });
    return performance.now() - started;
  } finally {
    await app.close();
  }
}

const server = await startTestServer();
try {
  const { dataHome, cacheBytes } = await prepare(server);
  console.log(`cached catalogue: ${PRODUCTS} products, ${(cacheBytes / 1024 / 1024).toFixed(1)} MiB of JSON, stored twice`);
  const command = [];
  const online = [];
  const offline = [];
  for (let i = 0; i < RUNS; i++) {
    command.push(await unlockCommandOnce(server, dataHome));
    online.push(await unlockOnce(server, dataHome, { offline: false }));
    offline.push(await unlockOnce(server, dataHome, { offline: true }));
  }
  console.log(`runs: ${RUNS}`);
  console.log(`unlock command alone (key derivation, vault), bridge round trip included: median ${ms(median(command))} (min ${ms(Math.min(...command))})`);
  console.log(
    `Unlock pressed -> register ready, online: median ${ms(median(online.map((r) => r.total)))} (min ${ms(Math.min(...online.map((r) => r.total)))}, max ${ms(Math.max(...online.map((r) => r.total)))}); sign-in screen gone after ${ms(median(online.map((r) => r.signedIn)))}`,
  );
  console.log(
    `Unlock pressed -> register restored, server unreachable: median ${ms(median(offline.map((r) => r.total)))} (min ${ms(Math.min(...offline.map((r) => r.total)))}, max ${ms(Math.max(...offline.map((r) => r.total)))})`,
  );
  console.log('goal: under 1500 ms from Unlock to ready, of which the key derivation about 200 ms');
} finally {
  await server.close();
}
