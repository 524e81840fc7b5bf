// Screens of the receipt view: a server receipt drawn with its template in the done step (retail)
// and in the check panel's result (restaurant), an offline sale's plain receipt, and an invoice
// awaiting clearance. The pictures of every built-in design on paper and on the roll come from
// e2e/documents.test.mjs (QM_SCREENS_DIR).
async function control(server, path, body) {
  const res = await fetch(`${server.controlUrl}${path}`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify(body ?? {}),
  });
  return res.json();
}

/** Shows the receipt of the newest sale on the server as the result of the sale just made. */
async function showServerReceipt(app) {
  await app.run(`
    const q = window.__QM_SCREENS__;
    const sales = await q.callApi('/sales?limit=1&page=1');
    const sale = (Array.isArray(sales) ? sales : sales.data)[0];
    q.appState.lastReceipt = await q.callApi('/sales/' + encodeURIComponent(sale.id) + '/receipt');
    q.appState.lastResult = { status: 'COMPLETED', saleId: sale.id, receiptNumber: sale.receiptNumber, createdAt: sale.createdAt };`);
  await app.waitFor("document.querySelector('.receipt-section')");
}

export const screens = [
  {
    name: 'receipt-server',
    data: ['normal', 'long:retail'],
    profiles: ['retail', 'restaurant'],
    async steps(app, { server }) {
      await control(server, '/receipts', { template: null, clearance: 'CLEARED' });
      await showServerReceipt(app);
      await app.waitFor("!document.querySelector('.tpl-qr-wrap') || document.querySelector('.tpl-qr-wrap img')");
    },
  },
  {
    name: 'receipt-offline',
    profiles: ['retail'],
    async steps(app) {
      await app.execute(`
        const s = window.__QM_SCREENS__.appState;
        s.cart.lines.push(
          { clientLineId: 'l1', name: 'Karak tea', nameAr: 'شاي كرك', quantity: 3, unitPrice: 5, taxRate: 15 },
          { clientLineId: 'l2', name: 'Saffron cake, large slice', nameAr: 'كعكة الزعفران، شريحة كبيرة', quantity: 1, unitPrice: 23.5, taxRate: 15 });
        s.quote = { quoteId: 'offline-q1', cartId: s.cart.cartId, subtotal: 33.48, tax: 5.02, discount: 0, total: 38.5, currency: 'SAR', offline: true };
        s.lastReceipt = null;
        s.lastResult = { status: 'OFFLINE_QUEUED', receiptNumber: 'OFF-0012', createdAt: '2026-05-01T22:30:00Z',
          tenders: [{ kind: 'CASH', amount: 38.5, tendered: 50, change: 11.5 }] };`);
      await app.waitFor("document.querySelector('[data-testid=\"plain-receipt\"]')");
    },
  },
  {
    name: 'receipt-clearance',
    profiles: ['retail'],
    async steps(app, { server }) {
      await control(server, '/receipts', { template: null, clearance: 'PENDING' });
      await showServerReceipt(app);
      await control(server, '/receipts', { clearance: 'CLEARED' });
    },
  },
];
