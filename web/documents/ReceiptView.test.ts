import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { enableAutoUnmount, flushPromises, mount } from '@vue/test-utils';
import { appState, resetAppState } from '../shell/state';
import type { SaleReceipt } from './documentContext';

const printed = vi.hoisted(() => vi.fn());
vi.mock('../printing/printJobs', async (original) => ({
  ...(await original<typeof import('../printing/printJobs')>()),
  printReceiptImage: printed,
}));

import ReceiptView from './ReceiptView.vue';

const tenant = { name: 'Dune Goods', legalNameEn: 'Dune Goods Est.', vatNumber: '300000000000003', currency: 'SAR', timezone: 'Asia/Riyadh', phone: '+966 11 000 0000' };

const tenantWithNames = { ...tenant, legalNameAr: 'بضائع الكثبان' };

function receipt(overrides: Partial<SaleReceipt> = {}): SaleReceipt {
  return {
    tenant,
    invoiceContext: { handoverBlocked: false, qrCodeData: 'AQpEdW5lIEdvb2Rz' },
    sale: {
      id: 'sale_7',
      saleNumber: 'S-000007',
      status: 'COMPLETED',
      completedAt: '2026-05-01T22:30:00Z',
      items: [{ id: 'i1', name: 'Latte', nameAr: 'لاتيه', quantity: 2, unitPrice: 16.5, taxAmount: 4.3, totalPrice: 33 }],
      payments: [{ id: 'p1', method: 'CARD', amount: 33 }],
      subtotalAmount: 28.7,
      taxAmount: 4.3,
      totalAmount: 33,
    },
    ...overrides,
  };
}

const offlineCart = {
  cartId: 'cart_1',
  lines: [
    { clientLineId: 'l1', name: 'Karak tea', nameAr: 'شاي كرك', quantity: 3, unitPrice: 5 },
    { clientLineId: 'l2', name: 'Croissant', nameAr: 'كرواسون', quantity: 1, unitPrice: 9 },
  ],
};
const offlineResult = {
  status: 'OFFLINE_QUEUED',
  receiptNumber: 'OFF-0012',
  createdAt: '2026-05-01T22:30:00Z',
  tenders: [
    { kind: 'CASH', amount: 14, tendered: 50, change: 0 },
    { kind: 'CASH', amount: 10, tendered: 100, change: 10 },
  ],
};

function show(props: Record<string, unknown>) {
  return mount(ReceiptView, { props, attachTo: document.body });
}

async function until(condition: () => boolean) {
  for (let i = 0; i < 200 && !condition(); i += 1) {
    await flushPromises();
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

beforeEach(() => {
  resetAppState();
  appState.language = 'en';
  appState.busy = false;
  appState.tenant = { id: 'ten_1', name: 'Store Name', currency: 'SAR', timezone: 'Asia/Riyadh' };
  appState.printers = [
    { id: 'pr_1', name: 'Front', width: '80mm', connectionType: 'NETWORK' },
    { id: 'pr_2', name: 'Back', width: '58mm', connectionType: 'NETWORK' },
  ];
  appState.defaultPrinterId = '';
  printed.mockReset();
  printed.mockResolvedValue({ id: 'job_1' });
});

afterEach(() => {
  document.body.innerHTML = '';
});
// A receipt's QR code arrives after its test may have ended: an unmounted view no longer draws it.
enableAutoUnmount(afterEach);

describe('ReceiptView with a server receipt', () => {
  it('draws the English classic thermal layout, also in Arabic, and prints the shown paper by sale id', async () => {
    appState.language = 'ar';
    const view = show({ receipt: receipt() });
    const root = view.get('.invoice-template-root');
    expect(root.classes()).toContain('tpl-thermal');
    expect(root.attributes('dir')).toBe('ltr');
    expect(view.text()).toContain('Simplified Tax Invoice');
    await view.get('button').trigger('click');
    await until(() => printed.mock.calls.length > 0);
    expect(printed).toHaveBeenCalledTimes(1);
    const [element, printer, options] = printed.mock.calls[0];
    expect(element).toBe(view.get('.receipt-paper').element);
    expect(printer.id).toBe('pr_1');
    expect(options).toEqual({ documentId: 'sale_7', reason: '' });
    expect(appState.notice).toBe('sent');
  });

  it('draws on the default printer roll, else the theme roll', () => {
    appState.defaultPrinterId = 'pr_2';
    const rollWidth = () => getComputedStyle(show({ receipt: receipt() }).get('.invoice-template-root').element).getPropertyValue('--tpl-thermal-width').trim();
    expect(rollWidth()).toBe('58mm');
    appState.printers = [];
    expect(rollWidth()).toBe('80mm');
  });

  it('shows the refusal of a template without a thermal layout and cannot print', () => {
    const view = show({ receipt: receipt({ template: { slug: 'broken', thermalTree: { version: 1 } } }) });
    expect(view.get('[role="alert"]').text()).toBe('The selected invoice template has no thermal layout. Ask your administrator to repair it in the app.');
    expect(view.find('.receipt-paper').exists()).toBe(false);
    expect(view.get('button').attributes('disabled')).toBeDefined();
  });

  it('withholds an invoice awaiting clearance, with its QR payload', async () => {
    const view = show({ receipt: receipt({ invoiceContext: { handoverBlocked: true, qrCodeData: 'AQ==' } }) });
    await flushPromises();
    expect(view.get('[role="alert"]').text()).toContain('awaiting clearance');
    expect(view.find('.receipt-paper').exists()).toBe(false);
    expect(view.find('img').exists()).toBe(false);
    expect(view.get('button').attributes('disabled')).toBeDefined();
  });

  it('prints only once its e-invoice QR code is drawn, even when pressed at once', async () => {
    const drawn: boolean[] = [];
    printed.mockImplementation(async (element: HTMLElement) => {
      drawn.push(!!element.querySelector('.tpl-qr-wrap img'));
      return { id: 'job_1' };
    });
    const view = show({ receipt: receipt({ invoiceContext: { handoverBlocked: false, qrCodeData: 'AQpQcmVzc2VkIGF0IG9uY2U=' } }) });
    await view.get('button').trigger('click');
    await until(() => printed.mock.calls.length > 0);
    expect(drawn).toEqual([true]);
  });

  it('draws the e-invoice QR code from the server payload', async () => {
    const view = show({ receipt: receipt() });
    await until(() => view.find('.tpl-qr-wrap img').exists());
    expect(view.get('.tpl-qr-wrap img').attributes('src')).toMatch(/^data:image\/png;base64,/);
  });

  it('shows money in the receipt business currency and zone', () => {
    const view = show({ receipt: receipt({ tenant: { ...tenant, currency: 'USD', timezone: 'Asia/Riyadh' } }) });
    expect(view.get('.tpl-totals-emph').text()).toContain('$33.00');
  });

  it('prints a restaurant guest check with its own lines and number, unpaid, without voided items', async () => {
    const order = {
      id: 'ord_1',
      orderNumber: 'T-12',
      status: 'OPEN',
      createdAt: '2026-05-01T22:00:00Z',
      completedAt: '2026-05-01T22:00:00Z',
      totalAmount: 41,
      items: [
        { id: 'a', name: 'Karak tea', quantity: 2, unitPrice: 5, totalAmount: 10 },
        { id: 'b', name: 'Cake', quantity: 1, unitPrice: 25, totalAmount: 25, isVoided: true },
        { id: 'c', name: 'Soup', quantity: 1, unitPrice: 31, totalAmount: 31 },
      ],
    };
    const view = show({ receipt: { sale: order, tenant } });
    const text = view.text().replace(/\u00a0/g, ' ');
    expect(view.get('h3').text()).toBe('Guest check');
    expect(text).toContain('T-12');
    expect(text).not.toContain('Cake');
    expect(view.findAll('.tpl-totals [role=rowheader]').map((td) => td.text())).not.toContain('Paid');
    expect(view.get('.tpl-items .tpl-tbody').text()).toContain('31.00');
    await view.get('button').trigger('click');
    await until(() => printed.mock.calls.length > 0);
    expect(printed.mock.calls[0][2]).toEqual({ documentId: 'ord_1', reason: '' });
  });

  it('falls back to the plain receipt with the store business name when the receipt has no tenant', () => {
    const view = show({ receipt: receipt({ tenant: undefined }) });
    expect(view.find('.invoice-template-root').exists()).toBe(false);
    expect(view.get('[data-testid="plain-receipt"] h2').text()).toBe('Store Name');
  });
});

describe('ReceiptView without a server sale', () => {
  it('shows an offline sale as the plain receipt and prints it by its local number', async () => {
    const view = show({ result: offlineResult, cart: offlineCart, offlineTotals: { subtotal: 20.87, tax: 3.13, discount: 0, total: 24 } });
    const paper = view.get('[data-testid="plain-receipt"]');
    const text = paper.text().replace(/\u00a0/g, ' ');
    expect(text).toContain('OFF-0012');
    expect(text).toContain('Cash received · pending server sync · not a tax invoice');
    expect(paper.findAll('.receipt-line').slice(0, 2).map((l) => l.text().replace(/\s+/g, ' '))).toEqual([
      expect.stringMatching(/^3 × Karak tea.*15\.00$/),
      expect.stringMatching(/^1 × Croissant.*9\.00$/),
    ]);
    expect(paper.get('.receipt-total').text()).toContain('24.00');
    expect(text).toMatch(/Cash received.*150\.00/);
    expect(text).toMatch(/Change.*10\.00/);
    await view.get('button').trigger('click');
    await until(() => printed.mock.calls.length > 0);
    expect(printed.mock.calls[0][2]).toEqual({ documentId: 'OFF-0012', reason: '' });
  });

  it('names lines in Arabic and writes right to left when the screen is in Arabic', () => {
    appState.language = 'ar';
    const view = show({ result: offlineResult, cart: offlineCart });
    const paper = view.get('[data-testid="plain-receipt"]');
    expect(paper.attributes('dir')).toBe('rtl');
    expect(paper.text()).toContain('شاي كرك');
  });

  it('refuses to print a completed sale whose receipt could not be fetched', async () => {
    const view = show({ result: { status: 'COMPLETED', receiptNumber: 'R-1' }, cart: offlineCart });
    expect(view.find('[data-testid="plain-receipt"]').exists()).toBe(true);
    await view.get('button').trigger('click');
    await flushPromises();
    expect(printed).not.toHaveBeenCalled();
    expect(appState.error).toBe('Retrieve the server receipt from Sales before printing. Do not collect payment again.');
  });

  it('puts the reprint reason on the paper and passes it as typed', async () => {
    const view = show({ result: offlineResult, cart: offlineCart });
    await view.get('input').setValue('  Paper jam ');
    expect(view.get('[data-testid="plain-receipt"]').text()).toContain('Reprint · Paper jam');
    await view.get('button').trigger('click');
    await until(() => printed.mock.calls.length > 0);
    expect(printed.mock.calls[0][2]).toEqual({ documentId: 'OFF-0012', reason: '  Paper jam ' });
    expect((view.get('input').element as HTMLInputElement).value).toBe('  Paper jam ');
  });

  it.each([
    ['no printer', () => (appState.printers = []), 'Add a printer to enable direct printing'],
    ['a failing send', () => printed.mockRejectedValue(new Error('Printer is out of paper.')), 'Printer is out of paper.'],
  ])('reports %s and can print again', async (_name, arrange, message) => {
    arrange();
    const view = show({ result: offlineResult, cart: offlineCart });
    await view.get('button').trigger('click');
    await flushPromises();
    expect(appState.error).toBe(message);
    expect(view.get('button').attributes('disabled')).toBeUndefined();
    expect(view.get('button').text()).toBe('Print');
  });

  it('starts one print at a time', async () => {
    let release: () => void = () => {};
    printed.mockImplementation(() => new Promise((resolve) => (release = () => resolve({ id: 'job' }))));
    const view = show({ result: offlineResult, cart: offlineCart });
    await view.get('button').trigger('click');
    await view.get('button').trigger('click');
    expect(view.get('button').text()).toBe('Loading…');
    release();
    await flushPromises();
    expect(printed).toHaveBeenCalledTimes(1);
  });

  it('draws the QR code of the plain receipt once generated', async () => {
    const view = show({ receipt: { sale: { id: 's', saleNumber: 'S-1', items: [] }, invoiceContext: { qrCodeData: 'AQ==' } }, result: null });
    await until(() => view.find('.receipt-qr').exists());
    expect(view.get('.receipt-qr').attributes('alt')).toBe('Invoice QR code');
  });

  it.each([
    { case: 'its own legal name in Arabic', receiptTenant: tenantWithNames, language: 'ar', title: 'بضائع الكثبان' },
    { case: 'its own legal name in English', receiptTenant: tenantWithNames, language: 'en', title: 'Dune Goods Est.' },
    { case: 'the store tenant\'s Arabic legal name when the receipt has no tenant', receiptTenant: undefined, language: 'ar', title: 'متجر الاسم' },
    { case: 'the store tenant\'s English legal name when the receipt has no tenant', receiptTenant: undefined, language: 'en', title: 'Store Name Co.' },
    { case: 'its own name when it has no legal name in the language', receiptTenant: { name: 'Dune Goods', legalNameEn: 'Dune Goods Est.' }, language: 'ar', title: 'Dune Goods' },
  ])('titles the plain receipt with $case', async ({ receiptTenant, language, title }) => {
    appState.language = language as 'en' | 'ar';
    appState.tenant = { id: 'ten_1', name: 'Store Name', legalNameAr: 'متجر الاسم', legalNameEn: 'Store Name Co.', currency: 'SAR', timezone: 'Asia/Riyadh' };
    // A receipt with a business of its own and no sale (an offline sale), or a sale without one.
    const view = show(
      receiptTenant
        ? { receipt: { tenant: receiptTenant }, result: offlineResult, cart: offlineCart }
        : { receipt: { sale: { id: 's', saleNumber: 'S-1', items: [] } }, result: null },
    );
    await flushPromises();
    expect(view.get('[data-testid="plain-receipt"] .receipt-title').text()).toBe(title);
  });
});
