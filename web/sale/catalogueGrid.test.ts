import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeBridge, uninstallFakeBridge, type FakeBridge } from '../services/testing/fakeBridge';
import { FakeSalesServer } from '../outbox/testing/fakeSalesServer';
import { SCOPE, signInCashier } from '../outbox/testing/fixture';
import { appState, resetAppState } from '../shell/state';
import { currentCart, startNewCart } from './cart';
import { forgetCatalogueCaches, saveCatalogueCache } from './catalogue';
import { createCatalogueGrid } from './catalogueGrid';
import type { CatalogueItem } from './cartModel';

let bridge: FakeBridge;
let server: FakeSalesServer;

const latte: CatalogueItem = {
  id: 'latte',
  name: 'Latte',
  price: 16.5,
  barcode: '628100',
  variants: [
    { id: 'small', name: 'Small', price: 14, barcode: '628101' },
    { id: 'large', name: 'Large', price: 19.5, barcode: '628102' },
  ],
};
const tea: CatalogueItem = { id: 'tea', name: 'Tea', price: 5, barcode: '628200' };
const far: CatalogueItem = { id: 'far', name: 'Far away', price: 7, barcode: '999001' };
const milk = {
  id: 'milk',
  name: 'Milk',
  nameAr: 'حليب',
  maxChoices: 1,
  modifiers: [
    { id: 'oat', name: 'Oat', priceDelta: 2 },
    { id: 'soy', name: 'Soy', priceDelta: 1.5 },
  ],
};

const lines = () => currentCart()!.lines;

function listAnswer(items: CatalogueItem[]) {
  return () => ({ status: 200, body: { items, total: items.length } });
}

function routeList(path: string, answer: () => { status: number; body?: unknown }) {
  server.intercept((r) => (r.path.startsWith(path) ? answer() : 'pass'));
}

function restaurant(capabilities: Record<string, boolean> = { modifiers: true }) {
  appState.configuration = { profile: 'QUICK_SERVICE', capabilities };
  startNewCart();
}

beforeEach(() => {
  bridge = installFakeBridge();
  server = new FakeSalesServer().attach(bridge);
  signInCashier();
  appState.busy = false;
  appState.categories = [{ id: 'c1', name: 'Hot' }];
  appState.items = [latte, tea] as unknown as typeof appState.items;
  startNewCart();
});

afterEach(() => {
  uninstallFakeBridge();
  resetAppState();
  forgetCatalogueCaches();
});

describe('tapping items', () => {
  it('adds a plain retail item at once; a second tap makes one line of 2', () => {
    const grid = createCatalogueGrid();
    grid.openItem(tea);
    grid.openItem(tea);
    expect(lines()).toHaveLength(1);
    expect(lines()[0].quantity).toBe(2);
    expect(grid.state.picked).toBeNull();
  });

  it.each([
    ['busy', () => (appState.busy = true)],
    ['a sale result shown', () => (appState.lastResult = { status: 'COMPLETED' } as typeof appState.lastResult)],
    ['the cart locked by an open checkout', () => {
      appState.outbox = [{ id: 'k', status: 'UNCERTAIN', payload: { cart: { cartId: currentCart()!.cartId } } }] as unknown as typeof appState.outbox;
    }],
  ])('does nothing while %s', (_name, arrange) => {
    arrange();
    const grid = createCatalogueGrid();
    grid.openItem(tea);
    grid.openItem(latte);
    expect(lines()).toHaveLength(0);
    expect(grid.state.picked).toBeNull();
  });

  it('an item with variants asks for one before adding', () => {
    const grid = createCatalogueGrid();
    grid.openItem(latte);
    grid.confirmItem();
    expect(grid.state.dialogMessage).toBe('Choose an option before adding this item.');
    expect(lines()).toHaveLength(0);
    grid.state.chosenVariant = latte.variants![1];
    grid.confirmItem();
    expect(lines()[0]).toMatchObject({ name: 'Latte · Large', unitPrice: 19.5, identity: { variantId: 'large' } });
    expect(grid.state.picked).toBeNull();
  });

  it('opens the gift-card dialog and adds the card with its extension', () => {
    appState.catalogueKind = 'GIFT_CARD';
    const card = { id: 'g', name: 'Gift', minAmount: 20, maxAmount: 100 } as CatalogueItem;
    const grid = createCatalogueGrid();
    grid.openItem(card);
    expect(grid.state.picked?.id).toBe(card.id);
    grid.confirmGiftCard({ type: 'GIFT_CARD', amount: 40 });
    expect(lines()[0]).toMatchObject({ unitPrice: 40, identity: { kind: 'GIFT_CARD', giftCardProductId: 'g' } });
    expect(grid.state.picked).toBeNull();
  });
});

describe('restaurant modifiers', () => {
  it('loads the item\'s groups, refuses two in a group of one, and adds the chosen modifier', async () => {
    restaurant();
    server.intercept((r) =>
      r.path === '/fnb/product-links?productId=tea&locationId=l1&pos=1'
        ? { status: 200, body: [{ productId: 'tea', isActive: true, isRequired: true, group: milk }] }
        : 'pass',
    );
    const grid = createCatalogueGrid();
    await grid.openItem(tea);
    expect(grid.state.loadState).toBe('');
    expect(grid.state.modifierGroups[0]).toMatchObject({ id: 'milk', minChoices: 1, maxChoices: 1 });

    grid.state.chosenModifiers = ['oat', 'soy'];
    grid.confirmItem();
    expect(grid.state.dialogMessage).toBe('Milk: check the required selections');
    appState.language = 'ar';
    grid.confirmItem();
    expect(grid.state.dialogMessage.startsWith('حليب: ')).toBe(true);
    appState.language = 'en';

    grid.state.chosenModifiers = ['soy'];
    grid.confirmItem();
    expect(lines()[0].extensions).toEqual([
      { type: 'RESTAURANT', modifiers: [{ modifierId: 'soy', name: 'Soy', priceDelta: 1.5 }], modifierTotalDelta: 1.5, comboChoices: [], courseNo: 1 },
    ]);
  });

  it('opens the dialog even without groups; saving adds the default extension', async () => {
    restaurant();
    server.intercept((r) => (r.path.startsWith('/fnb/product-links') ? { status: 200, body: { data: [] } } : 'pass'));
    const grid = createCatalogueGrid();
    await grid.openItem(tea);
    expect(grid.state.picked?.id).toBe(tea.id);
    grid.confirmItem();
    expect(lines()[0].extensions).toEqual([{ type: 'RESTAURANT', modifiers: [], modifierTotalDelta: 0, comboChoices: [], courseNo: 1 }]);
  });

  it('offline takes the prepared links of the item', async () => {
    restaurant();
    appState.online = false;
    appState.modifierLinks = [
      { productId: 'latte', isActive: true, group: { ...milk, id: 'other' } },
      { productId: 'tea', isActive: true, group: milk },
    ];
    const grid = createCatalogueGrid();
    await grid.openItem(tea);
    expect(grid.state.modifierGroups.map((g) => g.id)).toEqual(['milk']);
    expect(server.requests).toHaveLength(0);
  });

  it('a failed load stays in the dialog with its detail, refuses the add, and a retry recovers', async () => {
    restaurant();
    server.intercept((r) => (r.path.startsWith('/fnb/product-links') ? { status: 503, body: { error: { message: 'Menu service down' } } } : 'pass'));
    const grid = createCatalogueGrid();
    await grid.openItem(tea);
    expect(grid.state.loadState).toBe('error');
    expect(grid.state.loadDetail).toBe('Menu service down');
    expect(appState.error).toBe('');
    grid.confirmItem();
    expect(grid.state.dialogMessage).toMatch(/^Could not load this item/);
    expect(lines()).toHaveLength(0);

    server.intercept((r) => (r.path.startsWith('/fnb/product-links') ? { status: 200, body: [{ isActive: true, group: milk }] } : 'pass'));
    await grid.loadModifierGroups();
    expect(grid.state.loadState).toBe('');
    expect(grid.state.modifierGroups).toHaveLength(1);
  });

  it('a slow answer for a closed dialog does not reach the next item', async () => {
    restaurant();
    let releaseFirst!: () => void;
    server.intercept((r) =>
      r.path.includes('productId=tea')
        ? new Promise((resolve) => (releaseFirst = () => resolve({ status: 200, body: [{ isActive: true, group: milk }] })))
        : 'pass',
    );
    server.intercept((r) => (r.path.includes('productId=latte') ? { status: 200, body: [] } : 'pass'));
    const grid = createCatalogueGrid();
    const first = grid.openItem(tea);
    grid.closeItem();
    appState.busy = false;
    await grid.openItem(latte);
    releaseFirst();
    await first;
    expect(grid.state.picked?.id).toBe(latte.id);
    expect(grid.state.modifierGroups).toEqual([]);
    expect(grid.state.loadState).toBe('');
  });

  it('a combo opens with its default size and needs its required choices', () => {
    restaurant({ modifiers: true, combos: true });
    appState.catalogueKind = 'COMBO';
    const combo = {
      id: 'combo',
      name: 'Breakfast',
      sizes: [
        { id: 'big', name: 'Big', price: 26, isActive: true, isDefault: false },
        { id: 'reg', name: 'Regular', price: 20, isActive: true, isDefault: true },
      ],
      choiceGroups: [{ id: 'drinks', name: 'Drinks', minChoices: 2, maxChoices: 2, options: [{ id: 'o1', product: { name: 'Tea' } }, { id: 'o2', product: { name: 'Juice' } }] }],
      modifierLinks: [],
    } as unknown as CatalogueItem;
    const grid = createCatalogueGrid();
    grid.openItem(combo);
    expect(grid.state.chosenVariant).toMatchObject({ id: 'reg' });
    expect(server.requests).toHaveLength(0);
    grid.state.chosenOptions = ['o1'];
    grid.confirmItem();
    expect(grid.state.dialogMessage).toBe('Drinks: check the required selections');
    grid.state.chosenOptions = ['o2', 'o1'];
    grid.confirmItem();
    expect(lines()[0]).toMatchObject({
      unitPrice: 20,
      identity: { kind: 'COMBO', comboId: 'combo', comboSizeId: 'reg' },
      extensions: [{ type: 'RESTAURANT', comboChoices: [{ optionId: 'o1', name: 'Tea' }, { optionId: 'o2', name: 'Juice' }] }],
    });
  });
});

describe('submitSearch', () => {
  it('a scanned variant barcode adds that variant without a dialog and empties the field', async () => {
    restaurant();
    appState.items = [latte, tea] as unknown as typeof appState.items;
    appState.search = ' 628101 ';
    const grid = createCatalogueGrid();
    await grid.submitSearch();
    expect(lines()[0]).toMatchObject({ identity: { variantId: 'small' } });
    expect(grid.state.picked).toBeNull();
    expect(appState.search).toBe('');
    expect(server.requests).toHaveLength(0);
  });

  it('an item barcode acts as a tap', async () => {
    appState.search = '628100';
    const grid = createCatalogueGrid();
    await grid.submitSearch();
    expect(grid.state.picked?.id).toBe(latte.id);
    expect(appState.search).toBe('');
  });

  it('a code outside the page is searched once on the server, from page 1, and then added', async () => {
    appState.page = 3;
    appState.search = '999001';
    routeList('/catalogue/products', listAnswer([far]));
    const grid = createCatalogueGrid();
    await grid.submitSearch();
    expect(server.requests.map((r) => r.path)).toEqual(['/catalogue/products?locationId=l1&search=999001&page=1&limit=100&status=active&retail=1']);
    expect(lines()[0]).toMatchObject({ identity: { productId: 'far' }, quantity: 1 });
    expect(appState.search).toBe('');
  });

  it('a code that matches nothing shows the server\'s result and keeps the text and the cart', async () => {
    grid0AddTea();
    appState.search = 'nothing-here';
    routeList('/catalogue/products', listAnswer([]));
    const grid = createCatalogueGrid();
    await grid.submitSearch();
    expect(appState.items).toEqual([]);
    expect(appState.search).toBe('nothing-here');
    expect(lines()).toHaveLength(1);
    expect(appState.error).toBe('');
  });

  it('stops when the search text changed while the server answered', async () => {
    appState.search = '999001';
    let release!: () => void;
    server.intercept((r) =>
      r.path.startsWith('/catalogue/products') ? new Promise((resolve) => (release = () => resolve(listAnswer([far])()))) : 'pass',
    );
    const grid = createCatalogueGrid();
    const pending = grid.submitSearch();
    await Promise.resolve();
    appState.search = '999';
    await new Promise((r) => setTimeout(r, 0));
    release();
    await pending;
    expect(lines()).toHaveLength(0);
  });

  function grid0AddTea() {
    createCatalogueGrid().openItem(tea);
  }
});

describe('query changes', () => {
  it('a kind tab resets page and category but keeps the search; the back button clears search and shows tiles', async () => {
    appState.page = 4;
    appState.categoryId = 'c1';
    appState.search = 'x';
    routeList('/catalogue/services', listAnswer([]));
    const grid = createCatalogueGrid();
    await grid.chooseKind('SERVICE');
    expect([appState.catalogueKind, appState.page, appState.categoryId, appState.search]).toEqual(['SERVICE', 1, '', 'x']);

    appState.catalogueKind = 'PRODUCT';
    routeList('/catalogue/products', listAnswer([tea]));
    await grid.chooseTile('c1');
    expect(grid.state.tilesMode).toBe(false);
    expect(appState.categoryId).toBe('c1');
    routeList('/catalogue/products', listAnswer([tea]));
    await grid.showAllCategories();
    expect([grid.state.tilesMode, appState.categoryId, appState.search, appState.page]).toEqual([true, '', '', 1]);
  });

  it('pages forward only while more items exist', async () => {
    appState.total = 150;
    routeList('/catalogue/products', () => ({ status: 200, body: { items: [far], total: 150 } }));
    const grid = createCatalogueGrid();
    await grid.goToPage(2);
    expect(appState.page).toBe(2);
    await grid.goToPage(3);
    expect(appState.page).toBe(2);
    expect(server.requests).toHaveLength(1);
  });
});

describe('offline, the list prepared for it', () => {
  // Prepared by an earlier run of the page: on the device, not in memory. This run then searched
  // online, and the server answered with one product only.
  const prepared: CatalogueItem[] = [
    far,
    ...Array.from({ length: 149 }, (_, i) => ({ id: `p${i}`, name: `Item ${i}`, price: 3, categoryId: i % 3 ? 'c1' : 'c2' })),
  ];
  const ids = (list: unknown[]) => (list as CatalogueItem[]).map((item) => item.id);

  async function searchedOnlineThenOffline() {
    bridge.store.write(SCOPE, 'offline-catalogue:PRODUCT', { items: prepared, categories: [{ id: 'c1' }, { id: 'c2' }], savedAt: 7, total: 150 });
    appState.search = 'tea';
    routeList('/catalogue/products', listAnswer([tea]));
    const grid = createCatalogueGrid();
    await grid.reload();
    expect(ids(appState.items)).toEqual(['tea']);
    appState.search = '';
    appState.online = false;
    return grid;
  }

  it.each<[string, (grid: ReturnType<typeof createCatalogueGrid>) => Promise<unknown>, () => void]>([
    ['a reload', (grid) => grid.reload(), () => expect(ids(appState.items)).toEqual(ids(prepared.slice(0, 100)))],
    ['a tab change', (grid) => {
      appState.catalogueKind = 'SERVICE';
      return grid.chooseKind('PRODUCT');
    }, () => expect(ids(appState.items)).toEqual(ids(prepared.slice(0, 100)))],
    ['a category', (grid) => grid.chooseCategory('c2'), () =>
      expect(ids(appState.items)).toEqual(ids(prepared.filter((item) => item.categoryId === 'c2')))],
    ['a page turn', (grid) => {
      appState.total = 150;
      return grid.goToPage(2);
    }, () => expect(ids(appState.items)).toEqual(ids(prepared.slice(100)))],
    ['a scan of a product outside the last answer', (grid) => {
      appState.search = far.barcode!;
      return grid.submitSearch();
    }, () => {
      expect(lines().map((line) => [line.identity.productId, line.quantity])).toEqual([['far', 1]]);
      expect(appState.search).toBe('');
    }],
  ])('%s shows the prepared list', async (_name, act, check) => {
    const grid = await searchedOnlineThenOffline();
    await act(grid);
    check();
    expect(appState.notice).toMatchObject({ key: 'noticeCachedCatalogue', params: { time: 7 } });
    expect(appState.error).toBe('');
  });

  it('belongs to its register: after a switch offline the other list is neither shown nor sold', async () => {
    const other = 't1:m1:l2:d7';
    await saveCatalogueCache(SCOPE, 'offline-catalogue:PRODUCT', { items: [far], categories: [], savedAt: 1, total: 1 });
    await saveCatalogueCache(other, 'offline-catalogue:PRODUCT', { items: [tea], categories: [], savedAt: 2, total: 1 });
    appState.online = false;
    const grid = createCatalogueGrid();
    await grid.reload();
    expect(ids(appState.items)).toEqual(['far']);

    appState.locationId = 'l2';
    appState.deviceId = 'd7';
    startNewCart();
    await grid.reload();
    expect(ids(appState.items)).toEqual(['tea']);
    appState.search = far.barcode!;
    await grid.submitSearch();
    expect(lines()).toEqual([]);
    expect(appState.items).toEqual([]);
  });
});
