// Screens of the App shell. Each entry: a name, the profiles it is pictured in, and the steps that
// bring the signed-in app (fresh cart, selling view) to it. `ctx` has `server` (the test server)
// and `profile`. Other areas add their own modules beside this one; run.mjs finds them.
export const screens = [
  {
    name: 'shell-selling',
    profiles: ['retail', 'restaurant'],
    async steps() {},
  },
  {
    name: 'shell-more-menu',
    profiles: ['retail'],
    async steps(app) {
      await app.execute("document.querySelector('.more-toggle').click();");
      await app.waitFor("document.querySelector('.more-menu')");
    },
  },
  {
    name: 'shell-terminal-controls',
    profiles: ['retail'],
    async steps(app) {
      // The expanded state outlives the other resets: open it only when it is closed.
      const expanded = await app.execute("return !!document.querySelector('.topbar.terminals-expanded')");
      if (!expanded) {
        await app.execute("document.querySelector('.more-toggle').click();");
        await app.waitFor("document.querySelector('.terminal-toggle')");
        await app.execute("document.querySelector('.terminal-toggle').click();");
      }
      await app.waitFor("document.querySelector('.topbar.terminals-expanded') && !document.querySelector('.more-menu')");
    },
  },
  {
    name: 'shell-messages',
    profiles: ['retail'],
    async steps(app) {
      await app.execute(`
        const s = window.__QM_SCREENS__.appState;
        s.error = s.language === 'ar' ? 'تعذّر الوصول إلى الخادم. حاول مرة أخرى.' : 'Could not reach the server. Try again.';
        s.notice = 'vaultSaveWarning';
        s.online = false;`);
      await app.waitFor("document.querySelector('.global-message.notice')");
    },
  },
  {
    name: 'shell-new-sale-dialog',
    profiles: ['retail', 'restaurant'],
    async steps(app) {
      await app.execute(`
        const s = window.__QM_SCREENS__.appState;
        s.cart.lines.push({ clientLineId: 'l1', itemId: 'prd_latte', name: 'Latte', nameAr: 'لاتيه', quantity: 2, unitPrice: 14.5, taxRate: 15 });
        s.view = 'recovery';`);
      await app.waitFor("document.querySelector('.new-action:not([disabled])')");
      await app.execute("document.querySelector('.new-action').click();");
      await app.waitFor("document.querySelector('[role=dialog]')");
    },
  },
];
