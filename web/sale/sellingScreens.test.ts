import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import { nextTick } from 'vue';
import { installFakeBridge, uninstallFakeBridge, type FakeBridge } from '../services/testing/fakeBridge';
import { FakeSalesServer } from '../outbox/testing/fakeSalesServer';
import { cake, coffee, SCOPE, signInCashier } from '../outbox/testing/fixture';
import { offlineCatalogueKey } from '../services/storageKeys';
import { forgetCatalogueCaches, loadCatalogue } from './catalogue';
import { appState, resetAppState } from '../shell/state';
import { addItem, currentCart, startNewCart } from './cart';
import { confirmTotal } from './quote';
import type { Quote } from './tenders';
import CatalogueGrid from './CatalogueGrid.vue';
import CartPanel from './CartPanel.vue';
import PaymentDialog from './PaymentDialog.vue';
import CheckoutWorkspace from './CheckoutWorkspace.vue';


let bridge: FakeBridge;
let server: FakeSalesServer;
let wrapper: VueWrapper | null = null;

const latte = {
  id: 'latte',
  name: 'Latte',
  nameAr: 'لاتيه',
  price: 16.5,
  variants: [{ id: 'small', name: 'Small', price: 14, barcode: '628101' }],
};

function button(w: VueWrapper, text: string) {
  const found = w.findAll('button').find((b) => b.text() === text || b.attributes('aria-label') === text);
  if (!found) throw new Error(`no button "${text}" in ${w.html()}`);
  return found;
}

beforeEach(() => {
  bridge = installFakeBridge();
  server = new FakeSalesServer().attach(bridge);
  signInCashier({ scopes: ['sales:create', 'sales:view', 'catalogue:view', 'clients:view'] });
  appState.busy = false;
  appState.language = 'en';
  appState.items = [coffee, latte] as unknown as typeof appState.items;
  appState.total = 2;
  startNewCart();
});

afterEach(() => {
  wrapper?.unmount();
  wrapper = null;
  uninstallFakeBridge();
  resetAppState();
  appState.busy = false;
  appState.language = 'en';
});

describe('CatalogueGrid', () => {
  it('adds a plain item on a tap and shows the count on its tile', async () => {
    wrapper = mount(CatalogueGrid);
    const tile = () => wrapper!.findAll('button.product')[0];
    await tile().trigger('click');
    await tile().trigger('click');
    expect(currentCart()!.lines[0].quantity).toBe(2);
    expect(tile().find('.on-check').text()).toBe('2');
  });

  it('a scan typed into the search field and Enter adds the variant and empties the field', async () => {
    wrapper = mount(CatalogueGrid);
    const input = wrapper.get('input[data-pos-item-search]');
    await input.setValue('628101');
    await wrapper.get('form.search-field').trigger('submit');
    await flushPromises();
    expect(currentCart()!.lines[0].identity.variantId).toBe('small');
    expect((input.element as HTMLInputElement).value).toBe('');
  });

  it('a scan ended with Enter while the page is busy is sent once the work is done', async () => {
    wrapper = mount(CatalogueGrid);
    const input = wrapper.get('input[data-pos-item-search]');
    appState.busy = true;
    await input.setValue('628101');
    await input.trigger('keydown', { key: 'Enter' });
    await flushPromises();
    expect(currentCart()!.lines).toHaveLength(0);
    appState.busy = false;
    await flushPromises();
    expect(currentCart()!.lines[0].identity.variantId).toBe('small');
    expect((input.element as HTMLInputElement).value).toBe('');
    // Once sent, the held Enter is gone: the next busy spell does not send the field again.
    appState.busy = true;
    await input.setValue('628101');
    appState.busy = false;
    await flushPromises();
    expect(currentCart()!.lines).toHaveLength(1);
  });

  it('shows no kind tabs with one kind on, and the tabs in order with more', async () => {
    appState.configuration = { profile: 'RETAIL', capabilities: { products: true } };
    wrapper = mount(CatalogueGrid);
    expect(wrapper.find('[role="tablist"]').exists()).toBe(false);
    appState.configuration = { profile: 'RETAIL', capabilities: { products: true, giftCards: true, services: true } };
    await nextTick();
    expect(wrapper.findAll('[role="tab"]').map((t) => t.text())).toEqual(['Products', 'Services', 'Gift cards']);
  });

  it('the gift-card dialog refuses a value outside the range and adds one inside', async () => {
    appState.catalogueKind = 'GIFT_CARD';
    appState.items = [{ id: 'g', name: 'Gift card', minAmount: 50, maxAmount: 500 }] as unknown as typeof appState.items;
    wrapper = mount(CatalogueGrid);
    await wrapper.get('button.product').trigger('click');
    const amount = wrapper.get('.dialog input[type="number"]');
    expect((amount.element as HTMLInputElement).value).toBe('50');
    await amount.setValue('20');
    await wrapper.get('.dialog form').trigger('submit');
    expect(wrapper.get('.dialog [role="alert"]').text()).toBe('Enter a gift card value within the permitted range.');
    expect(currentCart()!.lines).toHaveLength(0);
    await amount.setValue('75');
    await wrapper.get('.dialog form').trigger('submit');
    expect(currentCart()!.lines[0]).toMatchObject({ unitPrice: 75 });
    expect(wrapper.find('.dialog').exists()).toBe(false);
  });

  it('restaurant: category tiles first, then items with a back button that clears the search', async () => {
    appState.configuration = { profile: 'QUICK_SERVICE', capabilities: {} };
    appState.categories = [{ id: 'hot', name: 'Hot drinks', _count: { products: 4 } }];
    server.intercept((r) => (r.path.startsWith('/catalogue/products') ? { status: 200, body: { items: [coffee], total: 1 } } : 'pass'));
    wrapper = mount(CatalogueGrid);
    expect(wrapper.findAll('.category-tile .tile-copy').map((t) => t.text())).toEqual(['All categories2', 'Hot drinks4']);
    await wrapper.findAll('.category-tile')[1].trigger('click');
    await flushPromises();
    expect(wrapper.get('.category-back').text()).toContain('All categories / Hot drinks');
    server.intercept((r) => (r.path.startsWith('/catalogue/products') ? { status: 200, body: { items: [coffee], total: 1 } } : 'pass'));
    await wrapper.get('.category-back').trigger('click');
    await flushPromises();
    expect(wrapper.find('.category-grid').exists()).toBe(true);
  });
});

describe('CatalogueGrid offline, over the list kept on the device', () => {
  // 130 items: every seventh has sizes, each has an Arabic name and a barcode.
  const kept = Array.from({ length: 130 }, (_, n) => {
    const i = n + 1;
    return {
      id: `p${i}`,
      name: `${['Rice', 'Tea', 'Honey'][i % 3]} ${i}`,
      nameAr: `صنف ${i}`,
      categoryId: `c${i % 2}`,
      price: 2 + i,
      taxRate: 15,
      barcode: String(6290000000000 + i),
      variants: i % 7 === 0 ? [{ id: `p${i}s`, name: 'Small', price: 1, barcode: String(6295000000000 + i) }] : undefined,
    };
  });

  async function mountOffline(): Promise<VueWrapper> {
    forgetCatalogueCaches();
    appState.online = false;
    bridge.store.write(SCOPE, offlineCatalogueKey('PRODUCT'), { items: kept, categories: [{ id: 'c0', name: 'Even' }, { id: 'c1', name: 'Odd' }], savedAt: 1, total: 130 });
    appState.items = [];
    appState.search = '';
    appState.page = 1;
    await loadCatalogue();
    const w = mount(CatalogueGrid);
    await flushPromises();
    return w;
  }

  const shown = (w: VueWrapper) => w.findAll('button.product').map((b) => b.find('.tile-copy').text());
  const pager = (w: VueWrapper) => w.get('.pagination span').text();
  async function search(w: VueWrapper, text: string): Promise<void> {
    await w.get('input[data-pos-item-search]').setValue(text);
    await w.get('form.search-field').trigger('submit');
    await flushPromises();
  }

  it('searches, narrows, finds nothing, widens again and clears, tiles and pager each time', async () => {
    wrapper = await mountOffline();
    expect(shown(wrapper)).toHaveLength(100);
    expect(pager(wrapper)).toBe('1 / 2');
    const steps: Array<[string, string[], string]> = [
      ['honey 1', ['Honey 11', 'Honey 14', 'Honey 17', 'Honey 101', 'Honey 104', 'Honey 107', 'Honey 110', 'Honey 113', 'Honey 116', 'Honey 119', 'Honey 122', 'Honey 125', 'Honey 128'], '1 / 1'],
      ['HONEY 12', ['Honey 122', 'Honey 125', 'Honey 128'], '1 / 1'],
      ['صنف 12', ['Rice 12', 'Rice 120', 'Tea 121', 'Honey 122', 'Rice 123', 'Tea 124', 'Honey 125', 'Rice 126', 'Tea 127', 'Honey 128', 'Rice 129'], '1 / 1'],
      ['honey 12x', [], '1 / 1'],
      ['tea 2', ['Tea 22', 'Tea 25', 'Tea 28'], '1 / 1'],
      ['', kept.slice(0, 100).map((item) => item.name), '1 / 2'],
      ['E', kept.slice(0, 100).map((item) => item.name), '1 / 2'],
    ];
    for (const [text, names, pages] of steps) {
      await search(wrapper, text);
      expect(shown(wrapper), text).toEqual(names);
      expect(wrapper.find('.empty-state').exists(), text).toBe(names.length === 0);
      if (!names.length) {
        expect(wrapper.get('.empty-state .empty-title').text()).toBe('No records to show');
        expect(wrapper.get('.empty-state .empty-guidance').text()).toMatch(/^Nothing matches this search\./);
        expect(wrapper.get('.empty-state .empty-action').text()).toBe('Clear search');
      }
      expect(pager(wrapper), text).toBe(pages);
    }
    await search(wrapper, 'honey 12x');
    await wrapper.get('.empty-state .empty-action').trigger('click');
    await flushPromises();
    expect(shown(wrapper)).toEqual(kept.slice(0, 100).map((item) => item.name));
    expect(wrapper.find('.empty-state').exists()).toBe(false);
    expect(pager(wrapper)).toBe('1 / 2');
  });

  it('a scanned variant barcode from another page adds that size', async () => {
    wrapper = await mountOffline();
    await search(wrapper, '6295000000126');
    expect(currentCart()!.lines[0].identity.variantId).toBe('p126s');
    expect(appState.search).toBe('');
  });

  it('pages through the list with the options mark on the items with sizes only', async () => {
    wrapper = await mountOffline();
    const marked = () =>
      wrapper!
        .findAll('button.product')
        .filter((b) => (b.find('.tile-options').element as HTMLElement).style.display !== 'none')
        .map((b) => b.find('.tile-copy').text());
    expect(marked()).toEqual(kept.slice(0, 100).filter((item) => item.variants).map((item) => item.name));
    await wrapper.findAll('.pagination button')[1].trigger('click');
    await flushPromises();
    expect(shown(wrapper)).toEqual(kept.slice(100).map((item) => item.name));
    expect(marked()).toEqual(['Rice 105', 'Tea 112', 'Honey 119', 'Rice 126']);
    expect(pager(wrapper)).toBe('2 / 2');
    await wrapper.findAll('.pagination button')[0].trigger('click');
    await flushPromises();
    expect(shown(wrapper)).toEqual(kept.slice(0, 100).map((item) => item.name));
  });
});

describe('CatalogueGrid item dialog', () => {
  // A required group that takes at most one choice is a radio group; any other bound stays check boxes.
  const combo = {
    id: 'combo',
    name: 'Breakfast',
    sizes: [{ id: 'reg', name: 'Regular', price: 20, isActive: true, isDefault: true }],
    choiceGroups: [
      { id: 'drink', name: 'Drink', minChoices: 1, maxChoices: 1, options: [{ id: 'tea', product: { name: 'Tea' } }, { id: 'juice', product: { name: 'Juice' } }] },
      { id: 'side', name: 'Side', minChoices: 0, maxChoices: 1, options: [{ id: 'bread', product: { name: 'Bread' } }] },
      { id: 'extra', name: 'Extras', minChoices: 1, maxChoices: 2, options: [{ id: 'egg', product: { name: 'Egg' } }] },
    ],
    modifierLinks: [{ group: { id: 'milk', name: 'Milk', minChoices: 1, maxChoices: 1, modifiers: [{ id: 'oat', name: 'Oat' }, { id: 'full', name: 'Full' }] } }],
  };

  async function openCombo(): Promise<VueWrapper> {
    appState.configuration = { profile: 'QUICK_SERVICE', capabilities: { modifiers: true, combos: true } };
    appState.catalogueKind = 'COMBO';
    appState.items = [combo] as unknown as typeof appState.items;
    appState.total = 1;
    startNewCart();
    const w = mount(CatalogueGrid, { attachTo: document.body });
    await w.get('button.product').trigger('click');
    await flushPromises();
    return w;
  }

  const inputTypes = (w: VueWrapper) =>
    w.findAll('fieldset').map((group) => [group.get('legend').text().split(' ')[0], group.attributes('role') ?? '', ...group.findAll('input').map((i) => i.attributes('type'))]);

  it('offers a required one-choice group as radio buttons and the others as check boxes', async () => {
    wrapper = await openCombo();
    expect(inputTypes(wrapper)).toEqual([
      ['Drink', 'radiogroup', 'radio', 'radio'],
      ['Side', '', 'checkbox'],
      ['Extras', '', 'checkbox'],
      ['Milk', 'radiogroup', 'radio', 'radio'],
    ]);
  });

  it('choosing again in a one-choice group replaces its choice and keeps the other groups', async () => {
    wrapper = await openCombo();
    const radios = () => wrapper!.findAll('fieldset')[0].findAll('input');
    await wrapper.findAll('fieldset')[2].get('input').setValue(true);
    await radios()[0].setValue(true);
    await radios()[1].setValue(true);
    await wrapper.findAll('fieldset')[3].findAll('input')[1].setValue(true);
    await wrapper.findAll('fieldset')[3].findAll('input')[0].setValue(true);
    await wrapper.get('.dialog form').trigger('submit');
    await flushPromises();
    expect(currentCart()!.lines[0]).toMatchObject({
      extensions: [{ type: 'RESTAURANT', modifiers: [{ modifierId: 'oat' }], comboChoices: [{ optionId: 'juice' }, { optionId: 'egg' }] }],
    });
  });

  it('outlines the group the error names', async () => {
    wrapper = await openCombo();
    await wrapper.get('.dialog form').trigger('submit');
    await flushPromises();
    expect(wrapper.findAll('fieldset').map((f) => f.attributes('aria-invalid') ?? '')).toEqual(['', '', '', 'true']);
    expect(wrapper.text()).toContain('Milk: check the required selections');
  });
});

describe('CartPanel', () => {
  it('changes quantities, shows the line amount and the estimate note', async () => {
    addItem({ id: 'x', name: 'Bread', price: 2.5, taxRate: 15 });
    wrapper = mount(CartPanel);
    await button(wrapper, 'Quantity + Bread').trigger('click');
    await button(wrapper, 'Quantity + Bread').trigger('click');
    expect(currentCart()!.lines[0].quantity).toBe(3);
    expect(wrapper.get('.cart-line').text()).toContain('7.50');
    expect(wrapper.get('.estimate-note').text()).toBe('Estimated total · confirm before payment');
    await button(wrapper, 'Quantity - Bread').trigger('click');
    expect(currentCart()!.lines[0].quantity).toBe(2);
  });

  it('retail on the payment step locks the lines and hides hold and charge', async () => {
    appState.configuration = { profile: 'RETAIL', capabilities: { holdAndRecall: true } };
    addItem(coffee);
    wrapper = mount(CartPanel, { props: { checkoutStep: 'payment' } });
    expect(wrapper.get('.cart-locked').text()).toBe('The cart is locked while taking payment. Go back to checkout to change items.');
    expect(wrapper.find('.cart-payment-actions').exists()).toBe(false);
    expect(button(wrapper, 'Quantity + Coffee').attributes('disabled')).toBeDefined();
  });

  it('after a sale shows the completion and a new sale button', async () => {
    addItem(coffee);
    appState.lastResult = { status: 'OFFLINE_QUEUED' } as typeof appState.lastResult;
    wrapper = mount(CartPanel);
    expect(wrapper.get('.completed h3').text()).toBe('✓ Offline cash sale saved');
    await button(wrapper, 'New sale').trigger('click');
    expect(appState.lastResult).toBeNull();
    expect(currentCart()!.lines).toHaveLength(0);
  });

  it.each([
    ['its answer was lost', 'UNCERTAIN', true],
    ['the server answered it incompletely', 'REVIEW', true],
    ['it is still being sent', 'SUBMITTING', false],
  ])('a cart whose checkout is open because %s keeps the warning; only an unknown outcome may be set aside', async (_name, status, setAside) => {
    addItem(coffee);
    const cart = currentCart()!;
    appState.outbox.push({ id: cart.idempotencyKey, status, payload: { cart: { cartId: cart.cartId } } } as never);
    wrapper = mount(CartPanel);
    const warning = 'Check the sale and receipt before retrying. Never collect payment again for an uncertain operation.';
    expect(wrapper.get('.notice[role=status]').text()).toBe(warning);
    expect(wrapper.find('.set-aside').exists()).toBe(setAside);
    if (!setAside) return;
    await button(wrapper, 'New sale').trigger('click');
    expect(currentCart()!.cartId).not.toBe(cart.cartId);
    expect(currentCart()!.lines).toHaveLength(0);
    // The set-aside cart stays with its open job, and the warning stays over the next customer's cart.
    expect(appState.outbox).toEqual([expect.objectContaining({ id: cart.idempotencyKey, status })]);
    expect(wrapper.find('.notice[role=status]').exists()).toBe(false);
    expect(wrapper.get('.outcome-warning').text()).toBe(warning);
    expect(wrapper.find('.set-aside').exists()).toBe(false);
  });

  it('restaurant charge opens the payment dialog over the panel', async () => {
    appState.configuration = { profile: 'QUICK_SERVICE', capabilities: {} };
    startNewCart();
    addItem(coffee);
    wrapper = mount(CartPanel);
    await button(wrapper, 'Charge' + wrapper.get('.cart-payment-actions .primary small').text()).trigger('click');
    await flushPromises();
    expect(document.body.querySelector('.payment-dialog')).not.toBeNull();
  });
});

describe('PaymentDialog', () => {
  async function quoted() {
    addItem(coffee);
    addItem(cake);
    await confirmTotal();
  }

  it('offers exact and rounded cash amounts and shows the change', async () => {
    await quoted();
    wrapper = mount(PaymentDialog, { props: { inline: true } });
    await nextTick();
    const quick = wrapper.findAll('.cash-shortcuts button').map((b) => b.text());
    expect(quick[0]).toBe('Exact amount');
    expect(quick).toHaveLength(4);
    await wrapper.findAll('.cash-shortcuts button')[3].trigger('click');
    expect(wrapper.get('.change-line').text()).toContain('78.01');
  });

  it.each([
    ['emptied', '', 'Cash received must cover the cash payment.'],
    ['typed with letters', '5O', 'Enter a valid amount for every payment.'],
  ])('cash received %s keeps completion off and says why', async (_name, typed, reason) => {
    await quoted();
    wrapper = mount(PaymentDialog, { props: { inline: true } });
    await nextTick();
    const field = wrapper.get('.payment-dialog input[min="0"]');
    (field.element as HTMLInputElement).type = 'text';
    await field.setValue(typed);
    expect(wrapper.text()).toContain(reason);
    expect(button(wrapper, 'Complete sale').attributes('disabled')).toBeDefined();
  });

  it('shows the refresh error and turns completion off when the quote has run out', async () => {
    await quoted();
    (appState.quote as unknown as Quote).expiresAt = new Date(Date.now() - 1).toISOString();
    wrapper = mount(PaymentDialog);
    await nextTick();
    expect(wrapper.text()).toContain('The total changed. Go back and confirm the total again.');
    expect(button(wrapper, 'Complete sale').attributes('disabled')).toBeDefined();
  });

  it('completes the sale and closes', async () => {
    await quoted();
    wrapper = mount(PaymentDialog, { props: { inline: true } });
    await nextTick();
    await wrapper.get('form').trigger('submit');
    await flushPromises();
    expect(server.sales).toHaveLength(1);
    expect(wrapper.emitted('close')).toHaveLength(1);
  });

  it('a gift-card tender without a reference blocks completion with its message', async () => {
    await quoted();
    appState.configuration = { profile: 'RETAIL', capabilities: { giftCards: true } };
    wrapper = mount(PaymentDialog, { props: { inline: true } });
    await wrapper.get('.payment-row select').setValue('GIFT_CARD');
    expect(wrapper.get('.payment-guidance').text()).toBe('Enter the gift card reference.');
    expect(button(wrapper, 'Complete sale').attributes('disabled')).toBeDefined();
  });
});

describe('CheckoutWorkspace', () => {
  it('lists the lines with their stored names and emits payment', async () => {
    addItem(coffee);
    addItem(coffee);
    wrapper = mount(CheckoutWorkspace);
    expect(wrapper.get('.review-line').text()).toContain('2 × Coffee');
    await button(wrapper, 'Proceed to payment').trigger('click');
    expect(wrapper.emitted('payment')).toHaveLength(1);
  });
});
