// The fault run through the screens: a seeded run of sales rung up in the real window (scan, charge,
// pay cash or card, read the outcome on screen) while the test server drops connections before and
// after applying, answers 5xx, answers slowly or too late, and goes away for a while; the app is
// killed with SIGKILL at random moments and started again (unlock, then Pending operations). At the
// end, with the server healthy and the app started once more and synced, what each screen said is
// held against the server's books. Shared by the end-to-end test (a short run) and bench/faultrun.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startApp } from '../harness.mjs';
import { startTestServer } from '../../testing/server/server.mjs';
import { startGate } from './gate.mjs';
import { click, clickWhen, openMenu, press, scan, select, text, type } from '../journey/steps.mjs';

const SEARCH = 'input[data-pos-item-search]';
const DEVICE_PASSWORD = 'fault-run-unlock-1';
const KARAK = 'prd_karak';
const CROISSANT = 'prd_croissant';
/** The host gives up on a request after 25 s; a checkout held longer is applied after that. */
const LATE_MS = 27_000;

/** A small seeded generator (mulberry32): the same seed gives the same plan. */
export function seededRandom(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// What the server does to one sale, with weights. Each names the rule added before the sale's
// payment, or none.
const FAULTS = [
  ['none', 34],
  ['checkout-close-before', 8], // dropped before the sale is booked
  ['checkout-close-after', 10], // booked, then the connection dropped unanswered
  ['checkout-503', 7], // refused for now, nothing booked
  ['checkout-fail-after', 8], // booked, then answered 500
  ['checkout-slow', 8], // booked after a few seconds
  ['checkout-late', 2], // booked after the host stopped waiting
  ['checkout-refused', 4], // refused for good (422): the sale is not taken
  ['quote-503', 5],
  ['quote-close-before', 4],
  ['any-close-before', 5], // whatever request comes next
  ['any-slow', 5],
];

const SYNC_FAULTS = [
  ['none', 55],
  ['checkout-close-after', 15],
  ['checkout-503', 10],
  ['checkout-fail-after', 10],
  ['quote-503', 5], // an offline sale is priced before it is sent
  ['quote-close-before', 5],
];

const FAULT_RULES = {
  'checkout-close-before': { path: '/pos/checkout', method: 'POST', mode: 'close-before' },
  'checkout-close-after': { path: '/pos/checkout', method: 'POST', mode: 'close-after' },
  'checkout-503': { path: '/pos/checkout', method: 'POST', mode: 'respond', status: 503, body: { error: { code: 'UNAVAILABLE', message: 'Service unavailable' } } },
  'checkout-fail-after': { path: '/pos/checkout', method: 'POST', mode: 'fail-after', status: 500 },
  'checkout-slow': { path: '/pos/checkout', method: 'POST', mode: 'delay' },
  'checkout-late': { path: '/pos/checkout', method: 'POST', mode: 'delay', ms: LATE_MS },
  'checkout-refused': {
    path: '/pos/checkout',
    method: 'POST',
    mode: 'respond',
    status: 422,
    body: { error: { code: 'POS_TENDER_MISMATCH', message: 'The payment does not match the total.' } },
  },
  'quote-503': { path: '/pos/quote', method: 'POST', mode: 'respond', status: 503, body: { error: { code: 'UNAVAILABLE', message: 'Service unavailable' } } },
  'quote-close-before': { path: '/pos/quote', method: 'POST', mode: 'close-before' },
  'any-close-before': { path: '*', mode: 'close-before' },
  'any-slow': { path: '*', mode: 'delay' },
};

function draw(random, table) {
  const total = table.reduce((n, [, w]) => n + w, 0);
  let x = random() * total;
  for (const [name, weight] of table) {
    x -= weight;
    if (x < 0) return name;
  }
  return table[table.length - 1][0];
}

/**
 * The plan of a run, from the seed alone: for each sale its product lines, how it is paid, the
 * fault the server has ready for it, whether the server goes away before it (and for how many
 * sales), and whether the app is killed during it (and when).
 */
export function planRun({ sales, seed, kills = Math.max(2, Math.round(sales * 0.06)), late = true }) {
  const random = seededRandom(seed);
  const killAt = new Set();
  // Kills are spread over the run, never on the first sale (the run must have sold before).
  while (killAt.size < Math.min(kills, sales - 1)) killAt.add(1 + Math.floor(random() * (sales - 1)));
  const plan = [];
  let outageLeft = 0;
  for (let i = 0; i < sales; i++) {
    let outage = 0;
    let outageMidPayment = null;
    if (outageLeft === 0 && i > 0 && random() < 0.06) {
      outage = outageLeft = 2 + Math.floor(random() * 3);
      // Half the outages begin while this sale's payment is on its way (a slow answer keeps it
      // there): the cashier waits for the server, and the outage ends when it is back.
      if (random() < 0.5) outageMidPayment = { afterMs: 200 + Math.floor(random() * 1_000) };
    }
    const offline = outageLeft > 0 && !outageMidPayment;
    if (outageLeft > 0) outageLeft -= 1;
    if (outageMidPayment) outageLeft = 0;
    let fault = outageMidPayment ? 'checkout-slow' : offline ? 'none' : draw(random, FAULTS);
    if (fault === 'checkout-late' && !late) fault = 'checkout-slow';
    const slowMs = 1_500 + Math.floor(random() * 4_000);
    const extras = [];
    const karak = Math.floor(random() * 3);
    const croissant = Math.floor(random() * 2);
    if (karak) extras.push({ productId: KARAK, quantity: karak });
    if (croissant) extras.push({ productId: CROISSANT, quantity: croissant });
    const method = !offline && random() < 0.4 ? 'CARD' : 'CASH';
    let kill = null;
    if (killAt.has(i)) {
      const moment = draw(random, [
        ['after-complete', 6], // somewhere in the payment: before, during or after the send
        ['before-complete', 1], // the cart on screen, not paid
        ['after-done', 1], // the outcome on screen
      ]);
      // Half the kills after Complete sale meet a slow answer, so they land while the send is out.
      if (moment === 'after-complete' && !offline && random() < 0.5) fault = 'checkout-slow';
      kill = { moment, afterMs: Math.floor(random() * (fault === 'checkout-slow' ? slowMs + 500 : 1_200)) };
    }
    if (outageMidPayment) kill = null;
    plan.push({ index: i, outage, outageMidPayment, offline, fault, slowMs, extras, method, kill });
  }
  // Back from an outage the cashier syncs the offline sales: half of those syncs are cut by a kill.
  for (let i = 1; i < plan.length; i++) {
    const cut = random();
    if (plan[i - 1].offline && !plan[i].offline && cut < 0.5) plan[i].syncKill = { afterMs: Math.floor(random() * 1_500) };
  }
  // What the server does to the first send of a sync in Pending operations during that sale, if one runs.
  for (const step of plan) step.syncFault = draw(random, SYNC_FAULTS);
  // A third of the starts after a kill are cut again soon after the unlock, while the register loads.
  for (const step of plan) {
    const again = random();
    if ((step.kill || step.syncKill) && again < 0.33) step.killAfterUnlock = { afterMs: Math.floor(random() * 1_500) };
  }
  return plan;
}

/** Amounts as the screen writes them, read back as numbers (Arabic-Indic digits too). */
function amountOf(shown) {
  const plain = String(shown)
    .replace(/[\u0660-\u0669]/g, (d) => String(d.charCodeAt(0) - 0x0660))
    .replace(/\u066B/g, '.')
    .replace(/[\u066C,]/g, '');
  const match = plain.match(/-?\d+(?:\.\d+)?/);
  return match ? Number(match[0]) : Number.NaN;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * Runs the plan against the real app and gives the report. `log` gets one line per sale and per
 * event. `language` is the screen language.
 */
export async function faultRun({ sales, seed, kills, late = true, language = 'en', log = () => {}, trace = false }) {
  const started = Date.now();
  const note = trace ? (line) => log(`    ${((Date.now() - started) / 1000).toFixed(1)} s ${line}`) : () => {};
  const plan = planRun({ sales, seed, kills, late });
  const t = (key) => text(language, key);
  const server = await startTestServer();
  const gate = await startGate(server.apiPort);
  const baseUrl = `https://127.0.0.1:${gate.port}`;
  const dataHome = mkdtempSync(join(tmpdir(), 'qm-faultrun-'));
  const env = { QUILLMARCH_EXTRA_CA: server.caFile, no_proxy: '127.0.0.1', NO_PROXY: '127.0.0.1' };
  const figures = { kills: 0, faultsHit: {}, outages: 0, restarts: 0, recoveries: 0 };
  const told = [];
  let app = null;

  // One product of the large catalogue per sale, none with variants: its name on the server's
  // sale says which sale it was, whatever key or cart it came under.
  server.business.useLargeCatalogue({ count: Math.ceil(sales * 1.25) + 20 });
  const unique = server.business.catalogue.products.filter((p) => p.id.startsWith('prd_gen_') && !p.variants);
  const product = (id) => server.business.catalogue.products.find((p) => p.id === id);
  await fetch(`${server.controlUrl}/offline`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ profile: 'RETAIL', capabilities: { products: true, holdAndRecall: true, offlineCarts: true } }),
  });

  const shown = (css) => app.execute('return document.querySelector(arguments[0])?.textContent.trim() ?? "";', [css]);
  const exists = (expression) => app.execute(`return !!(${expression});`);
  const workspaceIs = (name) => `document.querySelector('.work-body')?.dataset.workspace === '${name}'`;
  // Busy work disables the top bar's quick actions: that is what the cashier sees of it.
  const notBusy = "!document.querySelector('.header-actions button.quick-action:disabled')";
  const errorShown = "document.querySelector('.global-message.error, .dialog-error')";

  async function dismissError() {
    await app.execute("document.querySelectorAll('.global-message.error button').forEach((b) => b.click()); return null;");
    await app.waitFor(`!document.querySelector('.global-message.error')`, 15_000);
  }

  const selling = `['CatalogueGrid', 'CheckoutWorkspace', 'PaymentDialog', 'Done', 'RegisterStart'].includes(document.querySelector('.work-body')?.dataset.workspace)`;

  async function goHome() {
    if (await exists(selling)) return;
    await press(app, t('home'), '.bottom-nav');
    await app.waitFor(selling, 45_000);
  }

  // ---- sign-in, shift, offline preparation ----

  async function pairOnScreen() {
    const code = server.business.issueConnectionCode({ memberId: 'mem_owner', locationId: 'loc_olaya', registerId: 'reg_olaya_1' });
    await app.waitFor("document.querySelector('#login-code')", 45_000);
    if ((await app.execute('return document.documentElement.lang;')) !== language) {
      await app.execute(`localStorage.setItem('pos-language', arguments[0]); location.reload(); return null;`, [language]);
      await sleep(500);
      await app.waitFor(`document.documentElement.lang === '${language}' && document.querySelector('#login-code')`, 45_000);
    }
    await type(app, '#login-server', baseUrl);
    await type(app, '#login-code', code);
    await app.execute("const e = document.querySelector('#login-remember'); if (!e.checked) e.click(); return null;");
    await click(app, '.login-submit');
    await app.waitFor("document.querySelector('#login-confirmation')", 45_000);
    await type(app, '#login-password', DEVICE_PASSWORD);
    await type(app, '#login-confirmation', DEVICE_PASSWORD);
    await click(app, '.login-submit');
    await app.waitFor("document.querySelector('.app-shell .work-body[data-workspace]')", 60_000);
    if (await exists(workspaceIs('TerminalSetup'))) {
      await app.waitFor("document.querySelector('#terminal-register option[value=\"reg_olaya_1\"]')", 30_000);
      await select(app, '#terminal-register', 'reg_olaya_1');
      await click(app, '.terminal-setup button[type=submit]');
      await app.waitFor(`!(${workspaceIs('TerminalSetup')})`, 30_000);
    }
  }

  async function openShift() {
    await app.waitFor(workspaceIs('RegisterStart'), 45_000);
    await app.waitFor("document.querySelector('.start-panel input[type=number]')", 45_000);
    await type(app, '.start-panel input[type=number]', '500');
    await click(app, '.start-panel button[type=submit]');
    await app.waitFor(workspaceIs('CatalogueGrid'), 45_000);
  }

  async function prepareOffline() {
    await openMenu(app, t('register'));
    await app.waitFor(workspaceIs('RegisterWorkspace'), 45_000);
    await press(app, t('prepareOffline'), '.work-body');
    // Other notices may be up (the device could not keep the connection in a keyring, say).
    const prepared = t('noticeOfflinePrepared').split('{count}')[0];
    await app.waitFor(`[...document.querySelectorAll('.global-message.notice')].some((n) => n.textContent.includes(${JSON.stringify(prepared)}))`, 120_000);
    await app.execute("document.querySelectorAll('.global-message.notice button').forEach((b) => b.click()); return null;");
    await goHome();
  }

  // ---- kill and restart ----

  async function killApp(why) {
    figures.kills += 1;
    log(`  kill (${why})`);
    await app.kill();
    app = null;
  }

  /** Starts the app on the same data, unlocks it with the device password, and opens the register. */
  async function restart() {
    figures.restarts += 1;
    note('start the app again');
    app = await startApp({ env, dataHome });
    await app.waitFor("document.querySelector('.saved-unlock')", 45_000);
    await click(app, '.saved-unlock');
    await app.waitFor("document.querySelector('#login-password')", 30_000);
    await type(app, '#login-password', DEVICE_PASSWORD);
    await click(app, '.login-submit');
    await app.waitFor("document.querySelector('.app-shell .work-body[data-workspace]')", 90_000);
    await app.waitFor(`!(${workspaceIs('TerminalSetup')})`, 60_000);
    note('unlocked');
  }

  // ---- Pending operations ----

  /** The pending count in the top bar (0 when the button is not shown). */
  async function pendingCount() {
    const label = await app.execute("return document.querySelector('.pending-button')?.textContent.trim() ?? '0';");
    return Number(label) || 0;
  }

  /**
   * Pending operations on screen: reconnect when offline, sync, and wait for it to settle. Gives
   * the open jobs as the screen lists them: status and the reason shown, if any.
   */
  async function recoverOnScreen({ killAfterMs = null, fault = 'none' } = {}) {
    figures.recoveries += 1;
    note(`pending operations${fault !== 'none' ? ` (${fault} ready)` : ''}`);
    if (fault !== 'none') armFault({ fault });
    await openMenu(app, t('recovery'));
    await app.waitFor(workspaceIs('RecoveryWorkspace'), 45_000);
    await app.waitFor(notBusy, 60_000);
    const button = (label) => `[...document.querySelectorAll('.recovery-workspace .section-header button')].find((b) => b.textContent.trim() === ${JSON.stringify(label)})`;
    // Both buttons are disabled while a sync runs; Sync also while offline.
    if (await exists(`${button(t('reconnect'))} && !${button(t('reconnect'))}.disabled`)) {
      await press(app, t('reconnect'), '.recovery-workspace .section-header');
      if (killAfterMs !== null) {
        await sleep(killAfterMs);
        await killApp(`${killAfterMs} ms into reconnect and sync`);
        return [];
      }
      await sleep(300);
      await app.waitFor(`${notBusy} && !${button(t('reconnect'))}?.disabled`, 120_000);
    }
    if (await exists(`${button(t('sync'))} && !${button(t('sync'))}.disabled`)) {
      await press(app, t('sync'), '.recovery-workspace .section-header');
      if (killAfterMs !== null) {
        await sleep(killAfterMs);
        await killApp(`${killAfterMs} ms into sync`);
        return [];
      }
      await sleep(300);
      await app.waitFor(`${notBusy} && (!${button(t('sync'))}?.disabled || document.querySelector('.connection-status.offline'))`, 120_000);
    }
    collectFired();
    const listed = await readPending();
    note(`pending operations list ${JSON.stringify(listed)}`);
    return listed;
  }

  async function readPending() {
    return app.execute(`
      const open = ['queued', 'price_review', 'submitting', 'uncertain', 'review', 'needs_reconciliation'];
      return [...document.querySelectorAll('.recovery-workspace .job-card')].map((card) => {
        const status = [...card.querySelector('.operation-status')?.classList ?? []].find((c) => c !== 'operation-status') ?? '';
        const reason = [...card.querySelectorAll('p.muted')].map((p) => p.textContent.trim()).filter((s, i) => i > 0 && s).join(' ');
        return { status, open: open.includes(status), reason, amount: card.querySelector('strong')?.textContent.trim() ?? '' };
      });`);
  }

  // ---- one sale ----

  /** The selling screen with an empty cart, whatever the last sale left. */
  async function freshCart() {
    await goHome();
    for (let attempt = 0; attempt < 20; attempt++) {
      await app.waitFor(notBusy, 60_000);
      if (await exists(workspaceIs('Done'))) {
        await click(app, '.done-workspace > button.primary.full');
        await app.waitFor(`!(${workspaceIs('Done')})`, 30_000);
        continue;
      }
      if (await exists("document.querySelector('.cart-panel .completed button.primary')")) {
        await click(app, '.cart-panel .completed button.primary');
        continue;
      }
      if (!(await exists("document.querySelector('.cart-line')"))) break;
      if (await exists("document.querySelector('.cart-panel > p.notice[role=status]')")) {
        // The cart waits on an open payment: Pending operations settles it.
        await recoverOnScreen();
        await goHome();
        await sleep(500);
        continue;
      }
      await click(app, '.cart-header button.danger-text');
      await app.waitFor("document.querySelector('.modal-backdrop .dialog')", 15_000);
      await press(app, t('clearAndNew'), '.modal-backdrop');
      await app.waitFor("!document.querySelector('.cart-line')", 15_000);
    }
    if (await exists(errorShown)) await dismissError();
    if (!(await exists(workspaceIs('CatalogueGrid')))) await clickWhen(app, "document.querySelector('.retail-step-nav button')");
    await app.waitFor(workspaceIs('CatalogueGrid'), 30_000);
  }

  /** Scans a product until its line shows the quantity wanted (a scan cut by a fault is scanned again). */
  async function scanItem(item, quantity) {
    const name = language === 'ar' ? item.nameAr : item.name;
    const line = `[...document.querySelectorAll('.cart-line')].find((l) => l.querySelector('strong')?.textContent.trim() === ${JSON.stringify(name)})`;
    const qty = `(() => { const l = ${line}; return l ? Number(l.querySelector('.quantity-controls span')?.textContent.trim()) : 0; })()`;
    for (let attempt = 0; attempt < 8; attempt++) {
      const have = await app.execute(`return ${qty};`);
      if (have >= quantity) return;
      await app.waitFor(notBusy, 60_000);
      if (await exists(errorShown)) {
        note(`scan of ${item.name} met: ${await app.execute(`return (${errorShown})?.textContent.trim();`)}`);
        await dismissError();
      }
      note(`scan ${item.name} (have ${have})`);
      await scan(app, SEARCH, item.barcode);
      await app.waitFor(`${notBusy} && (${qty} > ${have} || ${errorShown})`, 60_000).catch(() => {});
    }
    throw new Error(`could not add ${item.name}`);
  }

  /** Charge and confirm the total; an error (a cut quote) is met by pressing again. Gives the total due. */
  async function toPayment() {
    for (let attempt = 0; attempt < 8; attempt++) {
      await app.waitFor(notBusy, 60_000);
      if (await exists(workspaceIs('PaymentDialog'))) break;
      if (await exists(errorShown)) {
        note(`total met: ${await app.execute(`return (${errorShown})?.textContent.trim();`)}`);
        await dismissError();
      }
      note('confirm the total');
      if (await exists(workspaceIs('CatalogueGrid'))) {
        await click(app, '.cart-payment-actions .primary');
        await app.waitFor(workspaceIs('CheckoutWorkspace'), 30_000);
      }
      await click(app, '.checkout-workspace .primary.full');
      await app.waitFor(`${workspaceIs('PaymentDialog')} || (${notBusy} && ${errorShown})`, 60_000);
    }
    await app.waitFor("document.querySelector('.payment-dialog .payment-total')", 30_000);
    return amountOf(await shown('.payment-dialog .payment-total'));
  }

  /** What the screen says of the sale: completed, offline, or the error it shows (and whether the cart waits). */
  async function readOutcome(ms) {
    await app.waitFor(`${workspaceIs('Done')} || document.querySelector('.cart-panel .completed') || (${notBusy} && ${errorShown})`, ms);
    if (await exists(`${workspaceIs('Done')} || document.querySelector('.cart-panel .completed')`)) {
      const headline = (await shown('.done-workspace h1')) || (await shown('.cart-panel .completed h3')).replace('✓', '').trim();
      if (headline === t('offlineSaved')) return { outcome: 'offline' };
      if (headline === t('confirmed')) return { outcome: 'completed' };
      throw new Error(`unknown outcome on screen: ${headline}`);
    }
    const error = await app.execute(`return (${errorShown})?.textContent.trim() ?? '';`);
    const waits = await exists("document.querySelector('.cart-panel > p.notice[role=status]')");
    return { outcome: waits ? 'pending' : 'failed', error };
  }

  /** Sets the sale's fault on the server just before the request it is meant for. */
  function armFault(step) {
    if (!gate.up) return;
    const rule = { ...FAULT_RULES[step.fault], times: 1 };
    if (rule.mode === 'delay' && rule.ms === undefined) rule.ms = step.slowMs;
    armed.push({ name: step.fault, rule: server.faults.add(rule) });
  }

  /** Faults armed for the sale that a request met (a met rule leaves the server's list). */
  const armed = [];
  const firedFaults = [];
  function collectFired() {
    for (const { name, rule } of armed.splice(0)) {
      if (!server.faults.rules.includes(rule)) firedFaults.push(name);
      else server.faults.rules = server.faults.rules.filter((r) => r !== rule);
    }
  }

  async function sell(step, entry) {
    // Unique product, then the extras.
    await scanItem(entry.item, 1);
    for (const extra of step.extras) await scanItem(product(extra.productId), extra.quantity);
    if (step.kill?.moment === 'before-complete') {
      await killApp('cart on screen, not paid');
      return { outcome: 'notPaid' };
    }
    if (step.fault.startsWith('quote-')) armFault(step);
    entry.total = await toPayment();
    entry.offline = await exists("document.querySelector('.payment-dialog') && document.querySelector('.payment-dialog select option[value=CARD]') === null");
    const method = entry.offline ? 'CASH' : step.method;
    entry.method = method;
    if (method === 'CARD') {
      await select(app, '.payment-dialog .payment-row select', 'CARD');
      await app.waitFor("document.querySelector('.payment-dialog .payment-row input[type=text]')", 15_000);
      await type(app, '.payment-dialog .payment-row input[type=text]', `AUTH-${step.index}`);
    } else {
      await app.waitFor("document.querySelector('.cash-shortcuts button')", 15_000);
      await click(app, '.cash-shortcuts button');
    }
    if (step.fault.startsWith('checkout-')) armFault(step);
    if (await exists(errorShown)) await dismissError();
    note(`complete sale (${method})`);
    await click(app, '.payment-dialog button[type=submit]');
    if (step.outageMidPayment) {
      await sleep(step.outageMidPayment.afterMs);
      startOutage(`the rest of the payment (${step.outageMidPayment.afterMs} ms after Complete sale)`);
    }
    if (step.kill?.moment === 'after-complete') {
      await sleep(step.kill.afterMs);
      // What the screen showed just before the kill still counts as what it said.
      const before = await exists(`${workspaceIs('Done')}`).catch(() => false);
      const said = before ? await readOutcome(5_000).catch(() => ({ outcome: 'unknown' })) : { outcome: 'unknown' };
      await killApp(`${step.kill.afterMs} ms after Complete sale`);
      return said;
    }
    let said = await readOutcome(step.fault === 'checkout-late' ? 90_000 : 60_000);
    note(`screen: ${JSON.stringify(said)}`);
    // A payment whose outcome the app could not learn waits in Pending operations: the cashier
    // settles it there (the server back first, if it is away) and comes back to the sale.
    for (let round = 0; said.outcome === 'pending' && round < 6; round++) {
      entry.errors.push(said.error);
      if (!gate.up) endOutage('the cashier waits for the server');
      await sleep(500 * (round + 1));
      await recoverOnScreen({ fault: round === 0 ? step.syncFault : 'none' });
      await goHome();
      said = await readOutcome(30_000);
    }
    if (said.outcome === 'failed') entry.errors.push(said.error);
    if (step.kill?.moment === 'after-done') {
      await killApp('outcome on screen');
    }
    return said;
  }

  /** What the screen showed when a step gave up, and a picture of it, for the failure message. */
  async function whereItStopped() {
    if (!app) return '';
    try {
      const state = await app.execute(
        `return { workspace: document.querySelector('.work-body')?.dataset.workspace, error: document.querySelector('.global-message.error, .dialog-error')?.textContent.trim() ?? '', notice: document.querySelector('.global-message.notice')?.textContent.trim() ?? '', online: !document.querySelector('.connection-status.offline'), lines: [...document.querySelectorAll('.cart-line')].map((l) => l.textContent.trim().replace(/\\s+/g, ' ')) };`,
      );
      const picture = join(tmpdir(), `qm-faultrun-${process.pid}-${Date.now()}.png`);
      writeFileSync(picture, Buffer.from(await app.screenshot(), 'base64'));
      return `\n  screen: ${JSON.stringify(state)}\n  picture: ${picture}`;
    } catch (error) {
      return `\n  (the screen could not be read: ${error.message})`;
    }
  }

  function startOutage(length) {
    figures.outages += 1;
    log(`  server away for ${typeof length === 'number' ? `${length} sales` : length}`);
    gate.down();
  }

  function endOutage(why) {
    log(`  server back (${why})`);
    gate.restore();
  }

  try {
    app = await startApp({ env, dataHome });
    await pairOnScreen();
    await openShift();
    await prepareOffline();
    log(`seed ${seed}: ${sales} sales, ${plan.filter((s) => s.kill).length} kills planned`);

    // The step whose kill the next start follows, for a second kill soon after the unlock.
    let cutBy = null;
    for (const step of plan) {
      if (step.outage && !step.outageMidPayment) startOutage(step.outage);
      if (!step.offline && !gate.up) endOutage('planned');
      const item = unique[step.index];
      const saleStarted = Date.now();
      const entry = { index: step.index, productId: item.id, name: item.name, item, fault: step.fault, kill: step.kill, errors: [], total: null, offline: false };
      // Back from an outage the cashier reconnects in Pending operations (offline sales sync there).
      if (app && gate.up && (await exists("document.querySelector('.connection-status.offline')"))) {
        await recoverOnScreen({ killAfterMs: step.syncKill?.afterMs ?? null, fault: step.syncFault });
        if (!app) cutBy = step;
      }
      // Started again after a kill: unlock, then Pending operations.
      if (!app) {
        await restart();
        if (cutBy?.killAfterUnlock) {
          await sleep(cutBy.killAfterUnlock.afterMs);
          await killApp(`${cutBy.killAfterUnlock.afterMs} ms after the unlock`);
          await restart();
        }
        cutBy = null;
        await recoverOnScreen();
      }
      await freshCart();
      if (step.fault.startsWith('any-')) armFault(step);
      let said;
      try {
        said = await sell(step, entry);
      } catch (error) {
        throw new Error(`sale ${step.index + 1} (${step.fault}): ${error.message}${await whereItStopped()}`);
      }
      entry.outcome = said.outcome;
      if (!app) cutBy = step;
      // A rule the sale never met is not left for the next one.
      collectFired();
      server.faults.clear();
      for (const hit of firedFaults.splice(0)) figures.faultsHit[hit] = (figures.faultsHit[hit] ?? 0) + 1;
      delete entry.item;
      told.push(entry);
      log(`sale ${step.index + 1}/${sales} (${Math.round((Date.now() - saleStarted) / 1000)} s) ${item.name}: ${entry.outcome}${entry.total !== null ? ` ${entry.total}` : ''} [${step.fault}${step.offline ? ', server away' : ''}${step.outageMidPayment ? ', server gone mid-payment' : ''}${step.kill ? `, killed ${step.kill.moment}` : ''}]${entry.errors.length ? ` — ${entry.errors.join(' / ')}` : ''}`);
    }

    // The end: the server healthy, the app started again, Pending operations synced until nothing moves.
    server.faults.clear();
    if (!gate.up) endOutage('end of the run');
    if (app) await killApp('end of the run');
    await restart();
    let pending = [];
    for (let round = 0; round < 6; round++) {
      pending = await recoverOnScreen();
      if (!pending.some((job) => job.open && ['queued', 'uncertain', 'submitting'].includes(job.status))) break;
      await sleep(1_000);
    }
    await goHome();
    const screenPending = await pendingCount();
    return checkOutcome({ told, sales: server.business.sales.filter((s) => !s.seeded), pending, screenPending, figures, seed, started, plan });
  } finally {
    await app?.close();
    await gate.close();
    await server.close();
    rmSync(dataHome, { recursive: true, force: true });
  }
}

/** Holds what each screen said against the server's books. */
export function checkOutcome({ told, sales, pending, screenPending, figures, seed, started, plan }) {
  const report = {
    seed,
    sales: told.length,
    completed: 0,
    offline: 0,
    failed: 0,
    unknown: 0,
    notPaid: 0,
    pending: 0,
    lost: [],
    doubled: [],
    wrongTotal: [],
    failedButBooked: [],
    stuck: [],
    awaitingCashier: [],
    unexplained: [],
    kills: figures.kills,
    outages: figures.outages,
    faultsPlanned: {},
    faultsHit: figures.faultsHit,
    screenPending,
    seconds: Math.round((Date.now() - started) / 1000),
  };
  for (const step of plan) if (step.fault !== 'none') report.faultsPlanned[step.fault] = (report.faultsPlanned[step.fault] ?? 0) + 1;
  const byName = new Map();
  for (const sale of sales) {
    const names = new Set((sale.items ?? []).map((i) => i.name));
    for (const name of names) {
      if (!byName.has(name)) byName.set(name, []);
      byName.get(name).push(sale);
    }
  }
  const perCart = new Map();
  for (const sale of sales) perCart.set(sale.cartId, (perCart.get(sale.cartId) ?? 0) + 1);
  for (const [cartId, count] of perCart) if (count > 1) report.doubled.push(`cart ${cartId} booked ${count} times`);

  const known = new Set();
  for (const entry of told) {
    report[entry.outcome] += 1;
    const found = byName.get(entry.name) ?? [];
    for (const s of found) known.add(s);
    const label = `sale ${entry.index + 1} (${entry.name}, ${entry.outcome}, ${entry.fault}${entry.kill ? `, killed ${entry.kill.moment}` : ''})`;
    if (found.length > 1) report.doubled.push(`${label}: ${found.length} times`);
    if (entry.outcome === 'failed' || entry.outcome === 'notPaid') {
      if (found.length > 0) report.failedButBooked.push(label);
      continue;
    }
    if ((entry.outcome === 'completed' || entry.outcome === 'offline') && found.length === 0) report.lost.push(label);
    // Told to check it in Pending operations: it is there with its reason, or it reached the server.
    if (entry.outcome === 'pending' && found.length === 0 && !pending.some((job) => job.open && job.reason && amountOf(job.amount) === entry.total)) {
      report.lost.push(label);
    }
    if (found.length === 1 && entry.total !== null && Math.round(found[0].totalAmount * 100) !== Math.round(entry.total * 100)) {
      report.wrongTotal.push(`${label}: screen ${entry.total}, server ${found[0].totalAmount}`);
    }
  }
  for (const sale of sales) if (!known.has(sale)) report.unexplained.push(`${sale.saleNumber} ${sale.items.map((i) => i.name).join(', ')}`);
  for (const job of pending) {
    if (!job.open) continue;
    if (job.reason) report.awaitingCashier.push(`${job.status} ${job.amount}: ${job.reason}`);
    else report.stuck.push(`${job.status} ${job.amount}`);
  }
  return report;
}

/** The report as the lines a person reads. */
export function describeReport(r) {
  const list = (counts) =>
    Object.entries(counts)
      .sort(([a], [b]) => a.localeCompare(b))
      .map(([k, v]) => `${k} ${v}`)
      .join(', ') || 'none';
  return [
    `seed ${r.seed}`,
    `sales ${r.sales}: completed ${r.completed}, saved offline ${r.offline}, failed ${r.failed}, cut by a kill after Complete sale ${r.unknown}, killed before payment ${r.notPaid}, left pending ${r.pending}`,
    `kills ${r.kills}, server outages ${r.outages}`,
    `faults planned for the sales: ${list(r.faultsPlanned)}`,
    `faults met (the sales' own and those ready for syncs in Pending operations): ${list(r.faultsHit)}`,
    `lost ${r.lost.length} / doubled ${r.doubled.length} / stuck ${r.stuck.length}`,
    `wrong totals ${r.wrongTotal.length}, failed but booked ${r.failedButBooked.length}, booked without a sale on screen ${r.unexplained.length}`,
    `open with a reason on screen ${r.awaitingCashier.length}; pending count in the top bar ${r.screenPending}`,
    `time ${r.seconds} s`,
    ...[...r.lost, ...r.doubled, ...r.wrongTotal, ...r.failedButBooked, ...r.unexplained, ...r.stuck, ...r.awaitingCashier].map((l) => `  ${l}`),
  ];
}
