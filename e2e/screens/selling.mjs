// Screens of selling: the catalogue grid and its dialogs, the check panel with its options and
// customer dialog, the checkout step, the payment dialog (inline in retail, over the check in a
// restaurant) and the finished sale. Steps click in the page the way the cashier would.

const click = (app, selector) => app.execute('document.querySelector(arguments[0]).click();', [selector]);
const tapTile = (app, name) =>
  app.execute(
    `[...document.querySelectorAll('.product-grid .product, .category-tile')]
       .find((el) => el.querySelector('.tile-copy')?.firstChild?.textContent.trim() === arguments[0]).click();`,
    [name],
  );
const until = (app, expression) => app.waitFor(expression, 30_000);
const idle = (app) => until(app, '!window.__QM_SCREENS__.appState.busy');

/** Names as the tiles show them in the current language. */
const NAMES = {
  en: { latte: 'Latte', karak: 'Karak tea', croissant: 'Croissant', drinks: 'Drinks', giftCard: 'Gift card', coffeeBreak: 'Coffee break' },
  ar: { latte: 'لاتيه', karak: 'شاي كرك', croissant: 'كرواسون', drinks: 'مشروبات', giftCard: 'بطاقة هدية', coffeeBreak: 'استراحة قهوة' },
};

/** A shift open on the register and the catalogue loaded: the selling view, not the shift form. */
async function ready(app) {
  // A dialog or a catalogue kind left from the screen before is put back first.
  await app.execute("document.querySelector('.modal-backdrop .dialog header button')?.click();");
  await app.run(`
    const q = window.__QM_SCREENS__;
    const s = q.appState;
    if (s.catalogueKind !== 'PRODUCT') {
      s.catalogueKind = 'PRODUCT';
      s.items = [];
    }
    if (s.session?.status !== 'OPEN') {
      const where = 'locationId=' + encodeURIComponent(s.locationId) + '&posDeviceId=' + encodeURIComponent(s.deviceId);
      let current = (await q.callApi('/cash-register/current?' + where))?.session ?? null;
      if (current?.status !== 'OPEN') {
        current = await q.callApi('/cash-register/open', {
          method: 'POST',
          body: { locationId: s.locationId, posDeviceId: s.deviceId, openingBalance: 100 },
          key: crypto.randomUUID(),
        });
      }
      s.session = current;
    }`);
  await until(app, "document.querySelector('.catalogue-toolbar > button.icon-button:not([disabled])')");
  if (await app.execute('return window.__QM_SCREENS__.appState.items.length === 0')) {
    await click(app, '.catalogue-toolbar > button.icon-button');
    await idle(app);
  }
}

const normalData = (ctx) => !ctx.data || ctx.data === 'normal';

async function productsShown(app, ctx) {
  await ready(app);
  await idle(app);
  if (ctx.profile === 'restaurant') {
    // The grid stays on screen between pictures: back to the category tiles when a category is open.
    await app.execute("document.querySelector('.category-back')?.click();");
    await idle(app);
    await until(app, "document.querySelector('.category-tile')");
    // Under other data the drinks may be named otherwise, or missing: the first category is opened.
    if (normalData(ctx)) await tapTile(app, NAMES[ctx.language].drinks);
    else await app.execute("(document.querySelectorAll('.category-grid .category-tile')[1] ?? document.querySelector('.category-tile')).click();");
    await idle(app);
  }
  if (ctx.data === 'empty') await until(app, "document.querySelector('.catalogue .empty-state')");
  else await until(app, "document.querySelector('.product-grid .product:not([disabled])')");
}

/** A cart with a few lines, added through the grid. */
async function fillCart(app, ctx) {
  await productsShown(app, ctx);
  await app.execute(`
    const s = window.__QM_SCREENS__.appState;
    const items = s.items.filter((i) => !i.variants).slice(0, 3);
    for (const [n, item] of items.entries()) {
      s.cart.lines.push({
        clientLineId: 'screen-' + n, identity: { kind: 'PRODUCT', productId: item.id }, name: item.name, nameAr: item.nameAr,
        quantity: n + 1, unitPrice: Number(item.price ?? item.sellingPrice ?? 0), taxRate: 15,
        displayTotals: { subtotal: 0, discount: 0, tax: 0, total: 0 }, extensions: [],
      });
    }`);
}

export const screens = [
  {
    name: 'selling-catalogue',
    data: ['normal', 'long', 'one:retail', 'large:retail', 'empty'],
    profiles: ['retail', 'restaurant'],
    async steps(app, ctx) {
      await productsShown(app, ctx);
      await fillCart(app, ctx);
    },
  },
  {
    name: 'selling-restaurant-categories',
    data: ['normal', 'long'],
    profiles: ['restaurant'],
    async steps(app) {
      await ready(app);
      await app.execute("document.querySelector('.category-back')?.click();");
      await idle(app);
      await until(app, "document.querySelector('.category-tile')");
    },
  },
  {
    name: 'selling-variant-dialog',
    profiles: ['retail'],
    async steps(app, ctx) {
      await productsShown(app, ctx);
      await tapTile(app, NAMES[ctx.language].latte);
      await until(app, "document.querySelector('.dialog select')");
      await click(app, '.dialog button[type="submit"]');
      await until(app, "document.querySelector('.dialog .dialog-error')");
    },
  },
  {
    name: 'selling-modifier-dialog',
    profiles: ['restaurant'],
    async steps(app, ctx) {
      await productsShown(app, ctx);
      await tapTile(app, NAMES[ctx.language].latte);
      await until(app, "document.querySelector('.dialog fieldset')");
      await app.execute("[...document.querySelectorAll('.dialog fieldset')][1].querySelectorAll('input').forEach((box) => box.click());");
      await click(app, '.dialog button[type="submit"]');
      await until(app, "document.querySelector('.dialog .dialog-error')");
    },
  },
  {
    name: 'selling-modifier-load-failed',
    profiles: ['restaurant'],
    async steps(app, ctx) {
      await productsShown(app, ctx);
      ctx.server.faults.add({ path: '/fnb/product-links', mode: 'respond', status: 503, body: { error: { code: 'UNAVAILABLE', message: 'Menu service unavailable' } }, times: 1 });
      await tapTile(app, NAMES[ctx.language].karak);
      await until(app, "document.querySelector('.dialog .notice')");
    },
  },
  {
    name: 'selling-combo-dialog',
    profiles: ['restaurant'],
    async steps(app, ctx) {
      await ready(app);
      await app.execute(`
        const s = window.__QM_SCREENS__.appState;
        s.configuration = { ...s.configuration, capabilities: { ...s.configuration.capabilities, products: true, combos: true } };`);
      await until(app, "document.querySelectorAll('.tabs button').length > 1");
      await app.execute("[...document.querySelectorAll('.tabs button')].at(-1).click();");
      await idle(app);
      await until(app, "document.querySelector('.product-grid .product:not([disabled])')");
      await tapTile(app, NAMES[ctx.language].coffeeBreak);
      await until(app, "document.querySelector('.dialog fieldset')");
    },
  },
  {
    name: 'selling-gift-card-dialog',
    profiles: ['retail'],
    async steps(app, ctx) {
      await ready(app);
      await app.execute(`
        const s = window.__QM_SCREENS__.appState;
        s.configuration = { ...s.configuration, capabilities: { ...s.configuration.capabilities, products: true, giftCards: true } };`);
      await until(app, "document.querySelectorAll('.tabs button').length > 1");
      await app.execute("[...document.querySelectorAll('.tabs button')].at(-1).click();");
      await idle(app);
      await until(app, "document.querySelector('.product-grid .product:not([disabled])')");
      await tapTile(app, NAMES[ctx.language].giftCard);
      await until(app, "document.querySelector('.dialog textarea')");
      await app.execute(`
        const amount = document.querySelector('.dialog input[type=number]');
        amount.value = '5'; amount.dispatchEvent(new Event('input', { bubbles: true }));`);
      await click(app, '.dialog button[type="submit"]');
      await until(app, "document.querySelector('.dialog .dialog-error')");
    },
  },
  {
    name: 'selling-check-options',
    data: ['normal', 'long:retail'],
    profiles: ['retail', 'restaurant'],
    async steps(app, ctx) {
      await fillCart(app, ctx);
      await app.execute(`
        const s = window.__QM_SCREENS__.appState;
        s.configuration = { ...s.configuration, capabilities: { ...s.configuration.capabilities, discounts: true, couponEntry: true, tips: true } };`);
      if (ctx.width < 768 || (ctx.profile === 'restaurant' && ctx.width < 1440)) await click(app, '.check-summary');
      await until(app, "document.querySelector('.cart-options')");
      await app.execute("document.querySelector('.cart-options').open = true;");
    },
  },
  {
    name: 'selling-customer-dialog',
    data: ['normal', 'long'],
    profiles: ['retail'],
    async steps(app, ctx) {
      await fillCart(app, ctx);
      if (ctx.width < 768) await click(app, '.check-summary');
      await until(app, "document.querySelector('.customer-button:not([disabled])')");
      await click(app, '.customer-button');
      await until(app, "document.querySelector('.dialog input[type=search]')");
      // Under the long data both customers of 60 characters (and only they) have a phone with 05.
      await app.execute(`
        const field = document.querySelector('.dialog input[type=search]');
        field.value = arguments[0]; field.dispatchEvent(new Event('input', { bubbles: true }));
        field.form.requestSubmit();`, [normalData(ctx) ? 'a' : '05']);
      await until(app, "document.querySelector('.dialog .list-choice')");
    },
  },
  {
    name: 'selling-checkout-step',
    data: ['normal', 'long'],
    profiles: ['retail'],
    async steps(app, ctx) {
      await fillCart(app, ctx);
      await until(app, "document.querySelector('.retail-step-nav button:nth-child(2):not([disabled])')");
      await click(app, '.retail-step-nav button:nth-child(2)');
      await until(app, "document.querySelector('.checkout-workspace')");
    },
  },
  {
    name: 'selling-payment',
    data: ['normal', 'long'],
    profiles: ['retail', 'restaurant'],
    async steps(app, ctx) {
      await fillCart(app, ctx);
      await idle(app);
      await click(app, '.charge-button');
      if (ctx.profile === 'retail') {
        await until(app, "document.querySelector('.checkout-workspace')");
        await click(app, '.checkout-workspace .primary.full');
      }
      await until(app, "document.querySelector('.payment-dialog .cash-shortcuts')");
    },
  },
  {
    name: 'selling-payment-split',
    profiles: ['retail'],
    async steps(app, ctx) {
      await fillCart(app, ctx);
      await idle(app);
      await click(app, '.charge-button');
      await until(app, "document.querySelector('.checkout-workspace')");
      await click(app, '.checkout-workspace .primary.full');
      await until(app, "document.querySelector('.payment-dialog .payment-row input[type=number]')");
      await app.execute(`
        const amount = document.querySelector('.payment-row input[type=number]');
        amount.value = '5'; amount.dispatchEvent(new Event('input', { bubbles: true }));`);
      await until(app, "document.querySelector('.payment-dialog .totals-line + label, .payment-dialog button.small.secondary:not([disabled])')");
      await app.execute("[...document.querySelectorAll('.payment-dialog button.small.secondary')].find((b) => !b.closest('.cash-shortcuts') && !b.closest('header')).click();");
      await until(app, "document.querySelectorAll('.payment-row').length === 2");
      await app.execute(`
        const select = document.querySelectorAll('.payment-row select')[1];
        select.value = 'CARD'; select.dispatchEvent(new Event('change', { bubbles: true }));`);
    },
  },
  {
    name: 'selling-sale-completed',
    data: ['normal', 'long'],
    profiles: ['restaurant'],
    async steps(app, ctx) {
      await fillCart(app, ctx);
      await idle(app);
      await click(app, '.charge-button');
      await until(app, "document.querySelector('.payment-dialog button[type=submit]:not([disabled])')");
      await click(app, '.payment-dialog button[type=submit]');
      // The payment dialog goes as the sale completes: measured once it has gone, not while it leaves.
      await until(app, "document.querySelector('.cart-panel .completed') && !document.querySelector('.payment-dialog')");
    },
  },
];
