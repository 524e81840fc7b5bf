import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startApp } from './harness.mjs';
import { startTestServer } from '../testing/server/server.mjs';
import { offlineState } from '../testing/server/routes/offline.mjs';

// Sales through the real window against the test business server: the cashier signs in with a
// connection code, scans, taps, chooses options, sells a gift card, pays in cash with a quick
// amount and split over cash and card, sells cash offline and sees it synced once back online.

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
const ENTER = '\uE007';
const END = '\uE010';
const BACKSPACE = '\uE003';
const LONG = 45_000;

/** The cashier's WebDriver hands: find, click and type as a person (or a scanner) would. */
function cashier(app) {
  const find = async (css) => {
    const found = await app.session('POST', '/element', { using: 'css selector', value: css });
    return found[ELEMENT];
  };
  const byText = async (css, text) => {
    await app.waitFor(
      `[...document.querySelectorAll(${JSON.stringify(css)})].some((e) => e.offsetParent !== null && !e.disabled && e.textContent.trim().includes(${JSON.stringify(text)}))`,
      LONG,
    );
    const found = await app.execute(
      `return [...document.querySelectorAll(arguments[0])].find((e) => e.offsetParent !== null && !e.disabled && e.textContent.trim().includes(arguments[1]));`,
      [css, text],
    );
    return found[ELEMENT];
  };
  // Fixed bars (the check bar, the sheet) may cover an element scrolled to the window's edge.
  const clickId = async (id) => {
    await app.execute("arguments[0].scrollIntoView({ block: 'center', inline: 'center' });", [{ [ELEMENT]: id }]);
    await app.session('POST', `/element/${id}/click`, {});
  };
  const typeId = (id, text) => app.session('POST', `/element/${id}/value`, { text });
  const shown = (css) =>
    app.waitFor(`(() => { const e = document.querySelector(${JSON.stringify(css)}); return !!e && e.offsetParent !== null && !e.disabled; })()`, LONG);
  const idle = () => app.waitFor('!document.querySelector("button[disabled] .loading, [aria-busy=\\"true\\"]")', LONG);
  return {
    find,
    shown,
    idle,
    text: (css) => app.execute(`return document.querySelector(arguments[0])?.textContent.trim() ?? '';`, [css]),
    texts: (css) => app.execute(`return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim());`, [css]),
    async click(css, text) {
      if (text === undefined) await shown(css);
      const id = text === undefined ? await find(css) : await byText(css, text);
      await clickId(id);
    },
    async clickLast(css) {
      await shown(css);
      const found = await app.execute('const all = document.querySelectorAll(arguments[0]); return all[all.length - 1];', [css]);
      await clickId(found[ELEMENT]);
    },
    async type(css, text) {
      await shown(css);
      await typeId(await find(css), text);
    },
    /** Deletes what the field holds with the keyboard, then types the new text. */
    async replace(css, text) {
      await shown(css);
      const id = await find(css);
      const length = await app.execute('return String(document.querySelector(arguments[0]).value).length;', [css]);
      await typeId(id, END + BACKSPACE.repeat(length) + text);
    },
    async choose(css, value) {
      await shown(css);
      await app.execute(
        `const s = document.querySelector(arguments[0]); s.focus(); s.value = arguments[1]; s.dispatchEvent(new Event('change', { bubbles: true }));`,
        [css, value],
      );
    },
    /** Taps the catalogue tile whose name is exactly `name`. */
    async tile(name) {
      await app.waitFor(
        `[...document.querySelectorAll('.product-grid .product, .category-tile')].some((e) => !e.disabled && e.querySelector('.tile-copy')?.firstChild?.textContent.trim() === ${JSON.stringify(name)})`,
        LONG,
      );
      const found = await app.execute(
        "return [...document.querySelectorAll('.product-grid .product, .category-tile')].find((e) => !e.disabled && e.querySelector('.tile-copy')?.firstChild?.textContent.trim() === arguments[0]);",
        [name],
      );
      await clickId(found[ELEMENT]);
    },
    /** Ticks the check box whose label holds `text`. */
    async tick(text) {
      const id = await byText('.dialog label.check', text);
      const box = await app.session('POST', `/element/${id}/element`, { using: 'css selector', value: 'input' });
      await clickId(box[ELEMENT]);
    },
    /** Waits for a cart line whose text holds `name` (and the quantity when given). */
    line: (name, quantity) =>
      app.waitFor(
        `[...document.querySelectorAll('.cart-line')].some((l) => l.textContent.includes(${JSON.stringify(name)})` +
          (quantity === undefined ? '' : ` && l.querySelector('.quantity-controls span')?.textContent.trim() === ${JSON.stringify(String(quantity))}`) +
          ')',
        LONG,
      ),
  };
}

async function signIn(app, server, language = 'en') {
  const c = cashier(app);
  await c.shown('#login-server');
  if (language === 'ar') {
    await c.click('.login-language');
    await app.waitFor("document.documentElement.dir === 'rtl'");
  }
  await c.type('#login-server', server.baseUrl);
  await c.type('#login-code', server.connectionCode + ENTER);
  await app.waitFor("!!document.querySelector('.catalogue, #terminal-register')", LONG);
  if (await app.execute("return !!document.querySelector('#terminal-register')")) {
    await c.choose('#terminal-register', 'reg_olaya_1');
    await c.click('.terminal-setup button[type="submit"]');
  }
  await c.shown('.catalogue');
  return c;
}

function openShift(server) {
  server.business.cashSessions.push({
    id: `cs_e2e_${server.business.cashSessions.length + 1}`,
    status: 'OPEN',
    locationId: 'loc_olaya',
    posDeviceId: 'reg_olaya_1',
    memberId: 'mem_cashier',
    openingBalance: 100,
    openedAt: new Date().toISOString(),
    movements: [],
    totals: { expected: 100 },
    posShiftId: null,
  });
}

const newSales = (server, before) => server.business.sales.slice(before);

async function payStep(app, c) {
  // The check's charge moves a retail sale on: items -> checkout -> payment.
  await c.click('.cart-payment-actions .primary');
  await c.shown('.checkout-workspace');
  await c.click('.checkout-workspace .primary.full');
  await c.shown('.payment-dialog');
}

describe('selling in a retail profile, English', () => {
  let app;
  let server;
  let c;
  before(async () => {
    server = await startTestServer();
    server.business.useLargeCatalogue({ count: 640 });
    Object.assign(offlineState(server.business), {
      profile: 'RETAIL',
      capabilities: { products: true, giftCards: true, holdAndRecall: true, offlineCarts: true },
    });
    openShift(server);
    app = await startApp({ env: { QUILLMARCH_EXTRA_CA: server.caFile } });
    c = await signIn(app, server);
  });
  after(async () => {
    await app?.close();
    await server?.close();
  });

  it('scans a variant, adds a plain item twice, sells a gift card, and takes cash with a quick amount', async () => {
    const before = server.business.sales.length;
    await c.type('input[data-pos-item-search]', '6281000000110' + ENTER);
    await c.line('Latte · Large', 1);
    assert.equal(await app.execute('return document.querySelector("input[data-pos-item-search]").value'), '');
    // What was typed stays on the web view's undo list until a frame closes its document, which is
    // how the page lets that list go once screens with fields have left.
    const canUndo = () => app.execute("return document.queryCommandEnabled('undo');");
    assert.equal(await canUndo(), true);
    await app.execute("const frame = document.createElement('iframe'); frame.hidden = true; document.body.append(frame); frame.remove(); return null;");
    assert.equal(await canUndo(), false);

    await c.tile('Croissant');
    await c.tile('Croissant');
    await c.line('Croissant', 2);
    assert.deepEqual(await c.texts('.cart-line strong'), ['Latte · Large', 'Croissant']);

    await c.click('.tabs button', 'Gift cards');
    await c.tile('Gift card');
    await c.shown('.dialog input[type="number"]');
    await c.replace('.dialog input[type="number"]', '5');
    await c.click('.dialog button[type="submit"]');
    assert.equal(await c.text('.dialog .dialog-error'), 'Enter a gift card value within the permitted range.');
    await c.replace('.dialog input[type="number"]', '150');
    await c.click('.dialog button[type="submit"]');
    await c.line('Gift card', 1);

    await payStep(app, c);
    assert.match(await c.text('.payment-total'), /187\.50/);
    const quick = await c.texts('.cash-shortcuts button');
    assert.deepEqual(quick.slice(0, 1), ['Exact amount']);
    await c.clickLast('.cash-shortcuts button');
    await app.waitFor("!/\\b0\\.00\\b/.test(document.querySelector('.change-line')?.textContent ?? '0.00')", LONG);
    const change = await c.text('.change-line');
    await c.click('.payment-dialog button[type="submit"]');
    await c.shown('.done-workspace');
    assert.equal(await c.text('.done-workspace h1'), 'Sale completed');
    const [sale] = newSales(server, before);
    assert.ok(sale, 'the server booked the sale');
    assert.equal(sale.totalAmount ?? sale.total, 187.5);
    assert.equal(newSales(server, before).length, 1);
    assert.match(change, /\d/);
  });

  it('splits a payment over cash and card', async () => {
    const before = server.business.sales.length;
    await c.click('.cart-panel .completed button', 'New sale');
    await c.shown('.catalogue');
    await c.click('.tabs button', 'Products');
    await c.type('input[data-pos-item-search]', '6281000000011' + ENTER);
    await c.line('Karak tea', 1);
    await payStep(app, c);
    await c.replace('.payment-row input[type="number"]', '2');
    await c.click('.payment-dialog button', 'Add payment');
    await app.waitFor("document.querySelectorAll('.payment-row').length === 2", LONG);
    await c.choose('.payment-row:nth-of-type(2) select', 'CARD');
    await c.type('.payment-row:nth-of-type(2) input[type="text"]', 'AUTH-42');
    await c.click('.payment-dialog button[type="submit"]');
    await c.shown('.done-workspace');
    const [sale] = newSales(server, before);
    const tenders = (sale.tenders ?? sale.payments ?? []).map((t) => [t.kind ?? t.method, Number(t.amount)]);
    assert.deepEqual(tenders, [['CASH', 2], ['CARD', 3]]);
  });

  it('sells cash offline, then sees the sale synced when back online', async () => {
    await c.click('.cart-panel .completed button', 'New sale');
    // Prepare this register for offline selling (the register workspace's own action).
    await app.execute("document.querySelector('.shift-button')?.click()");
    await c.click('button', 'Prepare this register for offline cash sales');
    await app.waitFor("/\\d+/.test(document.querySelector('.global-message.notice')?.textContent ?? '')", LONG);
    await c.click('.bottom-nav button, .retail-step-nav button', 'Home').catch(() => app.execute("document.querySelector('.bottom-nav button')?.click()"));
    await c.shown('.catalogue');

    const before = server.business.sales.length;
    server.faults.add({ path: '*', mode: 'close-before' });
    await c.type('input[data-pos-item-search]', '6281000000035' + ENTER);
    await c.line('Croissant', 1);
    await app.waitFor("document.querySelector('.connection-status')?.classList.contains('offline')", LONG);
    await payStep(app, c);
    const methods = await app.execute("return [...document.querySelectorAll('.payment-row select option')].map((o) => o.value)");
    assert.deepEqual(methods, ['CASH']);
    await c.click('.payment-dialog button[type="submit"]');
    await c.shown('.done-workspace');
    assert.equal(await c.text('.done-workspace h1'), 'Offline cash sale saved');
    assert.equal(server.business.sales.length, before);

    server.faults.clear();
    await app.execute("window.dispatchEvent(new Event('online'))");
    await app.waitFor("!document.querySelector('.connection-status')?.classList.contains('offline')", LONG);
    for (let i = 0; i < 150 && server.business.sales.length === before; i += 1) await new Promise((r) => setTimeout(r, 200));
    assert.equal(server.business.sales.length, before + 1, 'the offline sale reached the server once');
  });
});

describe('selling in a restaurant profile, Arabic', () => {
  let app;
  let server;
  let c;
  before(async () => {
    server = await startTestServer();
    Object.assign(offlineState(server.business), {
      profile: 'QUICK_SERVICE',
      capabilities: { products: true, combos: true, modifiers: true, holdAndRecall: true },
    });
    openShift(server);
    app = await startApp({ env: { QUILLMARCH_EXTRA_CA: server.caFile } });
    c = await signIn(app, server, 'ar');
  });
  after(async () => {
    await app?.close();
    await server?.close();
  });

  it('chooses a required modifier and a combo, then pays in the check panel', async () => {
    const before = server.business.sales.length;
    await c.shown('.category-grid');
    await c.tile('مشروبات');
    await c.tile('شاي كرك');
    await c.shown('.dialog fieldset');
    await c.click('.dialog button[type="submit"]');
    assert.match(await c.text('.dialog .dialog-error'), /^السكر: /);
    await c.tick('بدون سكر');
    await c.click('.dialog button[type="submit"]');
    await c.line('شاي كرك', 1);

    await c.click('.tabs button', 'الوجبات المجمّعة');
    await c.tile('استراحة قهوة');
    await c.shown('.dialog fieldset');
    await c.tick('لاتيه');
    await c.tick('كرواسون');
    await c.tick('كوكيز');
    await c.tick('نصف سكر');
    await c.click('.dialog button[type="submit"]');
    await c.line('استراحة قهوة', 1);

    // Below 1440 pixels the restaurant check is a sheet; the check bar's charge runs the same charge.
    await c.click('.charge-button');
    await c.shown('.modal-backdrop .payment-dialog');
    await c.click('.cash-shortcuts button');
    await c.click('.payment-dialog button[type="submit"]');
    await c.shown('.cart-panel .completed');
    assert.equal(await c.text('.cart-panel .completed h3'), '✓ اكتمل البيع');
    const [sale] = newSales(server, before);
    assert.ok(sale, 'the server booked the restaurant sale');
  });
});
