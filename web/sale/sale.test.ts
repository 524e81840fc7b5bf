import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeBridge, uninstallFakeBridge, type FakeBridge } from '../services/testing/fakeBridge';
import { appState, resetAppState } from '../shell/state';
import { addItem, buildCartContext, changeQuantity, currentCart, currentTotals, getCashierName, startNewCart } from './cart';
import { forgetCatalogueCaches, loadCatalogue, saveCatalogueCache, showKeptCatalogue } from './catalogue';
import { canSellOffline, confirmTotal } from './quote';
import { setOfflineSaleHooks } from './offlineHooks';
import { runBusy } from '../shell/busy';
import { FakeSalesServer } from '../outbox/testing/fakeSalesServer';
import { SCOPE, cake, coffee, signInCashier } from '../outbox/testing/fixture';

let bridge: FakeBridge;
let server: FakeSalesServer;

beforeEach(() => {
  bridge = installFakeBridge();
  server = new FakeSalesServer().attach(bridge);
  signInCashier();
});

afterEach(() => {
  uninstallFakeBridge();
  resetAppState();
  setOfflineSaleHooks({ confirmOfflineTotal: null, submitOfflinePayment: null });
  forgetCatalogueCaches();
});

describe('cart context and cashier', () => {
  it('stamps the register, member and tax mode on a new cart', () => {
    startNewCart();
    expect(currentCart()?.context).toEqual({
      tenantId: 't1',
      locationId: 'l1',
      deviceId: 'd1',
      operatorId: 'm1',
      profile: 'RETAIL',
      currency: 'SAR',
      pricesTaxInclusive: true,
    });
    appState.deviceId = '';
    appState.tenant = { ...appState.tenant!, retailPricesTaxInc: false };
    expect(buildCartContext()).toMatchObject({ deviceId: null, pricesTaxInclusive: false });
  });

  it.each([
    [{ id: 'm', name: 'Noor' }, 'Noor'],
    [{ id: 'm', user: { firstName: ' Sara', lastName: '' } }, 'Sara'],
    [{ id: 'm', firstName: 'Ali', lastName: 'Saleh' }, 'Ali Saleh'],
    [{ id: 'm', user: { email: 'a@b.c' } }, 'a@b.c'],
    [{ id: 'm' }, 'm'],
  ])('cashier name of %j', (member, expected) => {
    appState.principal = { member } as never;
    expect(getCashierName()).toBe(expected);
  });

  it('has no cashier name when nobody is signed in', () => {
    appState.principal = null;
    expect(getCashierName()).toBe('');
  });
});

describe('cart edits', () => {
  it('adds, merges, changes quantities and drops the quote on every change', () => {
    startNewCart();
    addItem(coffee);
    addItem(coffee);
    expect(currentCart()!.lines.map((l) => l.quantity)).toEqual([2]);
    appState.quote = { total: 1 } as never;
    const line = currentCart()!.lines[0];
    changeQuantity('missing', -1);
    expect(appState.quote).not.toBeNull(); // nothing changed, the quote stays
    changeQuantity(line.clientLineId, -1);
    expect(appState.quote).toBeNull();
    changeQuantity(line.clientLineId, -1);
    expect(currentCart()!.lines).toEqual([]);
  });

  it('takes the tenant default rate for an item without one', () => {
    startNewCart();
    addItem({ id: 'x', name: 'X', price: 10 });
    expect(currentCart()!.lines[0].taxRate).toBe(15);
    signInCashier({ profile: 'QUICK_SERVICE' });
    startNewCart();
    addItem({ id: 'x', name: 'X', price: 10 });
    addItem({ id: 'x', name: 'X', price: 10 });
    expect(currentCart()!.lines.map((l) => [l.taxRate, l.extensions[0]?.type])).toEqual([
      [5, 'RESTAURANT'],
      [5, 'RESTAURANT'],
    ]);
  });

  it.each([
    ['busy', () => (appState.busy = true)],
    ['a sale result shown', () => (appState.lastResult = { status: 'COMPLETED' })],
    ['an open job for the cart', () => appState.outbox.push({ id: 'k', status: 'UNCERTAIN', payload: { cart: { cartId: currentCart()!.cartId } } } as never)],
  ])('refuses edits silently while %s', (_name, setup) => {
    startNewCart();
    addItem(coffee);
    const line = currentCart()!.lines[0];
    setup();
    addItem(cake);
    changeQuantity(line.clientLineId, 1);
    expect(currentCart()!.lines.map((l) => [l.identity.productId, l.quantity])).toEqual([['p-coffee', 1]]);
    appState.busy = false;
  });

  it('shows the quote, else the estimate, else zeros', () => {
    expect(currentTotals.value).toEqual({ subtotal: 0, tax: 0, discount: 0, total: 0 });
    startNewCart();
    addItem(coffee);
    expect(currentTotals.value).toEqual({ subtotal: 10.43, tax: 1.57, discount: 0, total: 12 });
    appState.quote = { subtotal: 9, tax: 1, discount: 1, total: 9 } as never;
    expect(currentTotals.value.total).toBe(9);
  });
});

describe('confirmTotal', () => {
  it('checks in order: items, register, shift', async () => {
    appState.deviceId = '';
    startNewCart();
    await expect(confirmTotal()).rejects.toMatchObject({ key: 'errAddItem' });
    addItem(coffee);
    await expect(confirmTotal()).rejects.toMatchObject({ key: 'errChooseRegisterCheckout' });
    signInCashier({ scopes: ['sales:create', 'cashRegister:manage'] });
    await expect(confirmTotal()).rejects.toMatchObject({ key: 'errStartShift' });
    appState.session = { id: 's1', status: 'OPEN' };
    await confirmTotal();
    expect(appState.quote).toMatchObject({ cartId: currentCart()!.cartId, total: 12 });
  });

  it('asks with a fresh key each time and keeps the quote when the request fails', async () => {
    startNewCart();
    addItem(coffee);
    await confirmTotal();
    await confirmTotal();
    const keys = server.requests.filter((r) => r.path === '/pos/quote').map((r) => r.key);
    expect(keys).toHaveLength(2);
    expect(keys[0]).not.toBe(keys[1]);
    const before = appState.quote;
    server.intercept(() => ({ status: 500, body: { error: { message: 'Down' } } }));
    await expect(confirmTotal()).rejects.toMatchObject({ status: 500 });
    expect(appState.quote).toStrictEqual(before);
  });

  it('offline: needs the offline permission of the cart kind, then hands over to offline selling', async () => {
    signInCashier({ scopes: ['sales:create'], profile: 'TAKEAWAY', online: false });
    startNewCart();
    addItem(coffee);
    expect(canSellOffline(currentCart())).toBe(false);
    await expect(confirmTotal()).rejects.toMatchObject({ key: 'errOfflinePermission' });

    signInCashier({ scopes: ['sales:create'], online: false });
    startNewCart();
    addItem(coffee);
    await expect(confirmTotal()).rejects.toMatchObject({ key: 'errReconnectBeforePayment' });
    let called = 0;
    setOfflineSaleHooks({ confirmOfflineTotal: async () => void called++ });
    await confirmTotal();
    expect(called).toBe(1);
    expect(server.requests).toEqual([]);
  });
});

describe('loadCatalogue', () => {
  const products = [coffee, cake, { id: 'p-tea', name: 'Tea', nameAr: 'شاي', barcode: 'ab12', categoryId: 'hot', price: 6 }];
  const list = (items = products) => () => ({ status: 200, body: { data: items, pagination: { total: 42 } } });
  const categories = () => ({ status: 200, body: [{ id: 'hot', name: 'Hot' }] });

  function route(path: string, answer: () => { status: number; body?: unknown }) {
    server.intercept((r) => (r.path.startsWith(path) ? answer() : 'pass'));
  }

  it('asks for the list with the query in order, then categories once, and caches what it shows', async () => {
    route('/catalogue/products', list());
    route('/catalogue/categories', categories);
    await loadCatalogue();
    expect(server.requests.map((r) => r.path)).toEqual([
      '/catalogue/products?locationId=l1&search=&page=1&limit=100&status=active&retail=1',
      '/catalogue/categories',
    ]);
    expect(appState.items).toHaveLength(3);
    expect(appState.total).toBe(42);
    expect(bridge.store.read(SCOPE, 'catalogue:PRODUCT')).toMatchObject({ total: 42, categories: [{ id: 'hot' }] });

    appState.catalogueKind = 'SERVICE';
    route('/catalogue/services', list([]));
    await loadCatalogue();
    expect(server.requests.map((r) => r.path).slice(2)).toEqual(['/catalogue/services?locationId=l1&search=&page=1&limit=100&status=active']);
  });

  it('applies only the latest of overlapping loads, and drops the older one\'s failure', async () => {
    appState.categories = [{ id: 'hot' }];
    let releaseFirst!: () => void;
    server.intercept((r) =>
      r.path.includes('page=1')
        ? new Promise((resolve) => (releaseFirst = () => resolve({ status: 500, body: { error: { message: 'late' } } })))
        : 'pass',
    );
    route('/catalogue/products', list([cake]));
    const first = loadCatalogue();
    appState.page = 2;
    const second = loadCatalogue();
    await second;
    releaseFirst();
    await expect(first).resolves.toBeUndefined();
    expect(appState.items.map((i) => i.id)).toEqual(['p-cake']);
  });

  it('raises a server refusal and keeps the list on screen', async () => {
    appState.items = [coffee];
    bridge.store.write(SCOPE, 'catalogue:PRODUCT', { items: [cake], categories: [], savedAt: 1, total: 1 });
    route('/catalogue/products', () => ({ status: 500, body: { error: { message: 'Down' } } }));
    await expect(loadCatalogue()).rejects.toMatchObject({ status: 500 });
    expect(appState.items).toEqual([coffee]);
  });

  it('falls back to the prepared list, then the last shown list, with a notice', async () => {
    bridge.store.write(SCOPE, 'catalogue:PRODUCT', { items: [cake], categories: [], savedAt: 5, total: 1 });
    bridge.failNext('api_request', 'TRANSIENT: The server could not be reached.');
    await loadCatalogue();
    expect(appState.items).toEqual([cake]);
    expect(appState.notice).toEqual({ key: 'noticeCachedCatalogue', params: { time: 5 }, dates: ['time'] });

    const many = Array.from({ length: 250 }, (_, i) => ({ id: `p${i}`, name: `Item ${i}`, categoryId: i % 2 ? 'odd' : 'even' }));
    // Prepared while this page ran: the list is kept as preparation writes it.
    await saveCatalogueCache(SCOPE, 'offline-catalogue:PRODUCT', { items: [...products, ...many], categories: [{ id: 'hot' }], savedAt: 9, total: 253 });
    appState.online = false;
    await loadCatalogue();
    expect(appState.items).toHaveLength(100);
    expect(appState.total).toBe(253);
    appState.page = 3;
    await loadCatalogue();
    expect(appState.items.map((i) => i.id)).toEqual(many.slice(197).map((i) => i.id));
    appState.page = 1;
    appState.search = 'AB';
    await loadCatalogue();
    expect(appState.items.map((i) => i.id)).toEqual(['p-tea']);
    appState.search = '';
    appState.categoryId = 'hot';
    await loadCatalogue();
    expect(appState.items.map((i) => i.id)).toEqual(['p-coffee', 'p-tea']);
  });

  it('offline with both the last online page and a prepared list of 250 kept, shows the prepared list', async () => {
    const prepared = Array.from({ length: 250 }, (_, i) => ({ id: `p${i}`, name: `Item ${i}`, categoryId: 'hot' }));
    await saveCatalogueCache(SCOPE, 'offline-catalogue:PRODUCT', { items: prepared, categories: [], savedAt: 9, total: 250 });
    route('/catalogue/products', list());
    route('/catalogue/categories', categories);
    await loadCatalogue();
    expect(appState.total).toBe(42);
    appState.online = false;
    // Read from the device, then shown from memory: the same list either way.
    for (const show of [() => loadCatalogue(), async () => expect(showKeptCatalogue()).toBe(true)]) {
      appState.items = [];
      await show();
      expect(appState.total).toBe(250);
      expect(appState.items[0].id).toBe('p0');
      expect(appState.notice).toMatchObject({ key: 'noticeCachedCatalogue', params: { time: 9 } });
    }
  });

  describe('offline, when the prepared list is not there to read', () => {
    const tea = products[2];
    const unreadable = { key: 'noticePreparedCatalogueUnreadable', params: { time: 5 }, dates: ['time'] };
    const prepare = () => (appState.offlinePreparedAt = Date.now() - 60_000);
    const cases: Array<[string, (b: FakeBridge) => void, unknown, string]> = [
      ['the register never prepared', () => {}, { key: 'noticeCachedCatalogue', params: { time: 5 }, dates: ['time'] }, ''],
      ['the store cannot read it', (b) => {
        prepare();
        b.on('store_load', (args) => {
          if (args.key === 'offline-catalogue:PRODUCT') throw 'Could not read the local store';
          return b.store.get(String(args.scope), String(args.key));
        });
      }, unreadable, 'errPreparedCatalogueUnreadable'],
      ['its record is not a list', (b) => {
        prepare();
        b.store.write(SCOPE, 'offline-catalogue:PRODUCT', { items: 'many', savedAt: 1 });
      }, unreadable, 'errPreparedCatalogueUnreadable'],
      ['its text was unreadable and set aside', (b) => {
        prepare();
        b.store.set(SCOPE, 'offline-catalogue:PRODUCT', '{"items": [');
      }, unreadable, 'errPreparedCatalogueUnreadable'],
    ];

    it.each(cases)('%s: the last online list, with a notice that says so', async (_name, arrange, notice) => {
      bridge.store.write(SCOPE, 'catalogue:PRODUCT', { items: [tea], categories: [], savedAt: 5, total: 1 });
      arrange(bridge);
      appState.online = false;
      await loadCatalogue();
      expect(appState.items).toEqual([tea]);
      expect(appState.notice).toEqual(notice);
      // From memory, on the next page or keystroke, the same list and the same notice.
      appState.notice = '';
      appState.search = 'ab';
      if (!showKeptCatalogue()) await loadCatalogue();
      expect(appState.items).toEqual([tea]);
      expect(appState.notice).toEqual(notice);
    });

    it.each(cases)('%s, and no online list either: the load fails and says why', async (_name, arrange, _notice, key) => {
      arrange(bridge);
      appState.online = false;
      const error = await loadCatalogue().catch((e) => e);
      expect(error).toBeInstanceOf(Error);
      expect(error.key ?? '').toBe(key);
    });
  });

  it('offline with the list read, shows a page at once and outruns a load still reading', async () => {
    const many = Array.from({ length: 150 }, (_, i) => ({ id: `p${i}`, name: `Item ${i}`, categoryId: 'hot' }));
    bridge.store.write(SCOPE, 'offline-catalogue:PRODUCT', { items: many, categories: [], savedAt: 3, total: 150 });
    appState.online = true;
    expect(showKeptCatalogue()).toBe(false);
    appState.online = false;
    expect(showKeptCatalogue()).toBe(false); // not read yet: the caller loads
    await loadCatalogue();
    appState.search = 'item 14';
    const older = loadCatalogue();
    appState.search = '';
    appState.page = 2;
    expect(showKeptCatalogue()).toBe(true);
    expect(appState.items.map((i) => i.id)).toEqual(many.slice(100).map((i) => i.id));
    await older;
    expect(appState.items).toHaveLength(50);
    expect(appState.total).toBe(150);
  });

  it('reads the offline list from the store once, not on every page turn', async () => {
    appState.online = false;
    bridge.store.write(SCOPE, 'offline-catalogue:SERVICE', { items: [coffee], categories: [], savedAt: 1, total: 1 });
    appState.catalogueKind = 'SERVICE';
    await loadCatalogue();
    appState.page = 2;
    await loadCatalogue();
    const reads = bridge.callsOf('store_load').filter((a) => a.key === 'offline-catalogue:SERVICE');
    expect(reads).toHaveLength(1);
  });

  it('shows a refused categories request as the error and keeps the fresh list on screen', async () => {
    bridge.store.write(SCOPE, 'catalogue:PRODUCT', { items: [cake], categories: [], savedAt: 1, total: 1 });
    route('/catalogue/products', list([coffee]));
    route('/catalogue/categories', () => ({ status: 503, body: { error: { message: 'Busy' } } }));
    await runBusy(() => loadCatalogue());
    expect(appState.error).toBe('Busy');
    expect(appState.items.map((i) => i.id)).toEqual(['p-coffee']);
    expect(appState.total).toBe(42);
    expect(appState.categories).toEqual([]);
    expect(appState.notice).toBe('');
  });

  it.each([
    ['the categories request cannot reach the server', (b: FakeBridge) => {
      route('/catalogue/categories', () => { throw 'TRANSIENT: The server could not be reached.'; });
    }, (_b: FakeBridge) => {}],
    ['the cache cannot be written', (_b: FakeBridge) => route('/catalogue/categories', categories), (b: FakeBridge) => {
      b.store.failSaves = 'Disk full';
    }],
  ])('keeps the fresh list on screen when %s after a good list', async (_name, routeCategories, breakStore) => {
    const errors: unknown[] = [];
    const original = console.error;
    console.error = (...args: unknown[]) => void errors.push(args);
    try {
      bridge.store.write(SCOPE, 'catalogue:PRODUCT', { items: [cake], categories: [], savedAt: 1, total: 1 });
      route('/catalogue/products', list([coffee]));
      routeCategories(bridge);
      breakStore(bridge);
      await expect(loadCatalogue()).resolves.toBeUndefined();
      expect(appState.items.map((i) => i.id)).toEqual(['p-coffee']);
      expect(appState.total).toBe(42);
      expect(appState.notice).toBe('');
      expect(errors.length).toBeGreaterThan(0);
    } finally {
      console.error = original;
    }
  });

  it('raises the failure when nothing is cached', async () => {
    appState.online = false;
    appState.catalogueKind = 'PACKAGE';
    await expect(loadCatalogue()).rejects.toThrow();
  });
});
