import { afterEach, describe, expect, it } from 'vitest';
import { enableAutoUnmount, flushPromises, mount } from '@vue/test-utils';
import InvoiceTemplateRenderer from './InvoiceTemplateRenderer.vue';
import { builtinTemplates } from './builtinTemplates';
import { buildSaleDocumentContext, normalizeDocumentContext, type DocumentContext } from './documentContext';
import { defaultTheme, type DocumentTemplate, type TemplateBlock, type TemplateTheme } from './templateModel';
import { RIYAL_SIGN } from './templateFormat';
import { appState } from '../shell/state';
import { RECEIPT_FORMAT_TENANT } from './useTemplate';

function template(blocks: TemplateBlock[], theme: Partial<TemplateTheme> = {}): DocumentTemplate {
  return {
    slug: 'test',
    name: 'Test',
    fixtureId: 'tpl-test',
    paperTree: { version: 1, blocks },
    thermalTree: { version: 1, blocks },
    theme: { ...defaultTheme, language: 'en', ...theme },
  };
}

const saleContext = buildSaleDocumentContext({
  tenant: { name: 'Dune Goods', vatNumber: '300000000000003', currency: 'SAR', timezone: 'Asia/Riyadh', address: { street: 'Olaya St', city: 'Riyadh' } },
  invoiceContext: { handoverBlocked: false, qrCodeData: 'AQpEdW5l' },
  sale: {
    id: 'sale_1',
    saleNumber: 'S-000042',
    status: 'COMPLETED',
    completedAt: '2026-05-01T22:30:00Z',
    notes: 'Gate 3',
    createdBy: { user: { firstName: 'Noura', lastName: 'Alharbi' } },
    items: [
      { id: 'i1', name: 'Latte', quantity: 2, unitPrice: 16.5, taxAmount: 4.3, totalPrice: 33 },
      { id: 'i2', name: 'شاي كرك', quantity: 1, unitPrice: 5, taxAmount: 0, totalPrice: 5 },
    ],
    payments: [{ id: 'p1', method: 'CASH', amount: 38, tenderedAmount: 50, changeAmount: 12, paidAt: '2026-05-01T22:30:00Z' }],
    subtotalAmount: 33.7,
    taxAmount: 4.3,
    totalAmount: 38,
  },
})!;

// Block styles come from shared classes; what an element ends up with is what counts.
const styleOf = (wrapper: { element: Element }) => getComputedStyle(wrapper.element);

function draw(tpl: DocumentTemplate, context: DocumentContext | null = saleContext, surface: 'paper' | 'thermal' = 'paper', extra = {}) {
  return mount(InvoiceTemplateRenderer, { props: { template: tpl, context, surface, ...extra } });
}

afterEach(() => {
  appState.language = 'en';
});
// A QR code's library arrives after its test may have ended: an unmounted renderer no longer
// draws it, where a mounted one would draw into a torn-down document.
enableAutoUnmount(afterEach);

describe('InvoiceTemplateRenderer root', () => {
  it('sets the surface class, the direction and the theme variables', () => {
    const wrapper = draw(template([], { language: 'ar', paperSize: 'A5' }), saleContext, 'paper');
    const root = wrapper.get('.invoice-template-root');
    expect(root.classes()).toContain('tpl-paper');
    expect(root.attributes('dir')).toBe('rtl');
    expect(styleOf(root).getPropertyValue('--tpl-page-width').trim()).toBe('148mm');
    const thermal = draw(template([], { thermalWidth: '58mm', language: undefined }), saleContext, 'thermal', { thermalWidthOverride: '80mm' });
    expect(thermal.get('.invoice-template-root').classes()).toContain('tpl-thermal');
    expect(thermal.get('.invoice-template-root').attributes('dir')).toBeUndefined();
    expect(styleOf(thermal.get('.invoice-template-root')).getPropertyValue('--tpl-thermal-width').trim()).toBe('80mm');
  });

  it('lists the custom fields with Arabic labels and yes/no words in a right-to-left template', () => {
    const context = normalizeDocumentContext({
      kind: 'sale',
      tenant: {},
      totals: {},
      doc: {
        customFields: [
          { key: 'gift', label: 'Gift wrap', labelAr: 'تغليف', type: 'BOOLEAN', value: false },
          { key: 'note', label: 'Note', labelAr: '', type: 'TEXT', value: 'line 1\nline 2' },
        ],
      },
    });
    const arabic = draw(template([], { language: 'ar' }), context);
    expect(arabic.findAll('.tpl-custom-fields dt').map((dt) => dt.text())).toEqual(['تغليف', 'Note']);
    expect(arabic.findAll('.tpl-custom-fields dd')[0].text()).toBe('لا');
    expect(draw(template([]), context).findAll('.tpl-custom-fields dd')[0].text()).toBe('No');
  });
});

describe('layout blocks', () => {
  it.each([
    ['a VAT line with no VAT number still shows its label', { id: 'a', type: 'text', text: 'VAT {{tenant.nothing}}' }, 1],
    ['separators alone are not drawn', { id: 'a', type: 'text', text: '{{tenant.email}} · {{tenant.phone}}' }, 0],
    ['Arabic letters count', { id: 'a', type: 'text', text: 'شكراً' }, 1],
    ['a hidden block draws nothing', { id: 'a', type: 'text', text: 'Hello', visible: false }, 0],
  ])('text: %s', (_name, block, count) => {
    expect(draw(template([block])).findAll('.tpl-text')).toHaveLength(count);
  });

  it('draws a heading of spaces but not an empty one', () => {
    const wrapper = draw(template([
      { id: 'a', type: 'heading', text: '   ', level: 1 },
      { id: 'b', type: 'heading', text: '{{doc.missing}}', level: 2 },
      { id: 'c', type: 'heading', text: '{{doc.taxInvoiceTitle}}', level: 3 },
    ]));
    expect(wrapper.findAll('.tpl-heading').map((h) => h.element.tagName)).toEqual(['H1', 'H3']);
    expect(wrapper.get('h3').text()).toBe('Simplified Tax Invoice');
  });

  it('hides only the hidden block inside columns and shares the width equally without a ratio per column', () => {
    const block: TemplateBlock = {
      id: 'cols',
      type: 'columns',
      ratios: [3, 2],
      columns: [[{ id: 'x', type: 'text', text: 'One', visible: false }, { id: 'y', type: 'text', text: 'Two' }], [{ id: 'z', type: 'text', text: 'Three' }], []],
    };
    const paper = draw(template([block]));
    expect(paper.findAll('.tpl-text').map((t) => t.text())).toEqual(['Two', 'Three']);
    expect(styleOf(paper.get('.tpl-columns')).gridTemplateColumns).toBe('minmax(0, 1fr) minmax(0, 1fr) minmax(0, 1fr)');
    const thermal = draw(template([block]), saleContext, 'thermal');
    expect(styleOf(thermal.get('.tpl-columns')).flexDirection).toBe('column');
  });

  it.each([
    ['a bare path with a formatter is one token', { value: 'doc.issueDate', formatter: 'datetime' }, /May \d{2}, 2026, \d{2}:\d{2}/],
    ['a written token keeps its own formatter', { value: '{{doc.issueDate}}', formatter: 'datetime' }, /^May \d{2}, 2026$/],
    ['a bare path without a formatter is shown as written', { value: 'doc.issueDate' }, /^doc\.issueDate$/],
  ])('customField: %s', (_name, fields, pattern) => {
    const wrapper = draw(template([{ id: 'f', type: 'customField', label: 'Date', ...fields }]));
    expect(wrapper.get('.tpl-cf-value').text()).toMatch(pattern);
    expect(wrapper.get('.tpl-cf-label').text()).toBe('Date');
  });

  it('leaves out a field whose value comes out empty', () => {
    const wrapper = draw(template([{ id: 'f', type: 'customField', label: 'Client', value: '{{client.fullName}}' }]));
    expect(wrapper.find('.tpl-cf').exists()).toBe(false);
  });

  it('draws no QR code for the e-invoice source without a payload, whatever its value', async () => {
    const blocks: TemplateBlock[] = [{ id: 'q', type: 'qrCode', source: 'zatca', value: 'https://example.com' }];
    const context = { ...saleContext, zatcaQr: null };
    const wrapper = draw(template(blocks), context);
    await flushPromises();
    expect(wrapper.find('.tpl-qr-wrap').exists()).toBe(false);
  });

  it('draws the server QR payload', async () => {
    const wrapper = draw(template([{ id: 'q', type: 'qrCode', source: 'zatca', sizePx: 120, align: 'center' }]));
    await vi_waitFor(() => wrapper.find('img.tpl-qr').exists());
    const image = wrapper.get('img.tpl-qr');
    expect(image.attributes('src')).toMatch(/^data:image\/png;base64,/);
    expect(image.attributes('width')).toBe('120');
  });

  it.each([
    ['no value encodes the document number', { id: 'b', type: 'barcode' }, saleContext, true],
    ['no document number draws nothing', { id: 'b', type: 'barcode' }, { ...saleContext, doc: { ...saleContext.doc, number: null } }, false],
  ])('barcode: %s', (_name, block, context, drawn) => {
    expect(draw(template([block as TemplateBlock]), context as DocumentContext).find('.tpl-barcode-wrap').exists()).toBe(drawn);
  });

  it('labels terms bilingually and shows notes as written', () => {
    const context = { ...saleContext, doc: { ...saleContext.doc, terms: 'Pay in {{doc.number}}' } };
    const wrapper = draw(template([{ id: 't', type: 'termsNotes', field: 'terms' }], { bilingual: true }), context);
    expect(wrapper.get('.tpl-tn-label').text()).toBe('Terms الشروط');
    expect(wrapper.get('.tpl-tn-body').text()).toBe('Pay in {{doc.number}}');
  });

  it('shows the page number line only when asked', () => {
    const wrapper = draw(template([
      { id: 'f1', type: 'footer', pageNumber: 'pageOfN', children: [{ id: 'c', type: 'text', text: 'Foot' }] },
      { id: 'f2', type: 'footer', pageNumber: 'none', children: [] },
    ]));
    expect(wrapper.findAll('.tpl-page-number')).toHaveLength(1);
    expect(wrapper.get('.tpl-page-number').classes()).toContain('tpl-page-of-n');
  });
});

describe('data blocks', () => {
  it('draws item rows with money, a dash for no tax and isolated cells', () => {
    const wrapper = draw(template([{ id: 'i', type: 'itemsTable', columns: ['name', 'quantity', 'tax', 'total'] }]), saleContext, 'thermal');
    const rows = wrapper.findAll('.tpl-tbody [role=row]').map((row) => row.findAll('[role=cell]').map((td) => td.text()));
    expect(wrapper.findAll('.tpl-thead [role=columnheader]').map((th) => th.text())).toEqual(['Item', 'Qty', 'Tax', 'Total']);
    // On the roll an amount may break between its sign and its figure, never inside the figure.
    expect(rows[1]).toEqual(['شاي كرك', '1', '—', `${RIYAL_SIGN} 5.00`]);
    expect(wrapper.findAll('.tpl-tbody .tpl-num').every((td) => styleOf(td).whiteSpace === 'normal')).toBe(true);
    expect(wrapper.findAll('.tpl-tbody [role=row]')[1].findAll('.tpl-col-total .tpl-unbroken').map((part) => part.text())).toEqual([RIYAL_SIGN, '5.00']);
    expect(wrapper.findAll('.tpl-track').map((col) => styleOf(col).width)).toEqual(['40.82%', '10.2%', '23.47%', '25.51%']);
  });

  it('marks an empty list with one row across the columns', () => {
    const wrapper = draw(template([{ id: 'i', type: 'itemsTable', columns: ['name', 'total'] }]), { ...saleContext, items: [] });
    expect(wrapper.findAll('.tpl-tbody [role=row]')).toHaveLength(0);
    expect(wrapper.get('.tpl-items-empty-row [role=cell]').text()).toBe('—');
  });

  it('draws the totals with the tender rows and the emphasised total', () => {
    const wrapper = draw(template([{ id: 't', type: 'totalsTable', rows: ['subtotal', 'tax', 'total'], emphasiseTotal: true }]));
    expect(wrapper.findAll('.tpl-totals [role=rowheader]').map((td) => td.text())).toEqual(['Subtotal', 'Tax', 'Total', 'Cash received', 'Change']);
    expect(wrapper.get('.tpl-totals-emph').text()).toContain('38.00');
  });

  it('draws payments with the humanised method and the date in the business zone', () => {
    const wrapper = mount(InvoiceTemplateRenderer, {
      props: { template: template([{ id: 'p', type: 'payments' }]), context: saleContext },
      global: { provide: { [RECEIPT_FORMAT_TENANT]: { timezone: 'Asia/Riyadh' } } },
    });
    expect(wrapper.get('.tpl-payment-method').text()).toBe('Cash');
    expect(wrapper.get('.tpl-payment-date').text()).toBe('· 02/05/2026');
  });

  it('draws the installment schedule with status labels in the template language', () => {
    const context = { ...saleContext, installments: [{ id: 'n1', sequence: 1, dueDate: 'bad', amount: 'x', paidAmount: 0, status: 'PARTIAL' }] };
    const wrapper = draw(template([{ id: 's', type: 'installmentSchedule', showPaid: false }], { language: 'ar' }), context);
    expect(wrapper.get('.tpl-installments-title').text()).toBe('جدول السداد');
    const cells = wrapper.findAll('.tpl-tbody [role=cell]').map((td) => td.text());
    expect(cells).toHaveLength(4);
    expect([cells[0], cells[1], cells[3]]).toEqual(['1', '–', 'مسدد جزئيًا']);
    expect(cells[2]).toContain('0.00');
    expect(cells[2]).toContain(RIYAL_SIGN);
  });
});

describe('hostile templates', () => {
  it('renders deep nesting, repeated ids, unknown types and script-like text safely', () => {
    let deep: TemplateBlock = { id: 'leaf', type: 'text', text: 'bottom' };
    for (let i = 0; i < 5000; i += 1) deep = { id: `h${i}`, type: 'header', children: [deep] };
    const blocks: TemplateBlock[] = [
      deep,
      { id: 'dup', type: 'text', text: '<script>window.pwned = 1</script>' },
      { id: 'dup', type: 'text', text: '<img src=x onerror=alert(1)>' },
      { id: 'weird', type: 'marquee', text: 'never' },
      { id: 'img', type: 'image', url: 'javascript:alert(1)' },
      { id: 'sig', type: 'signature', label: 'Sign', imageUrl: 'javascript:alert(1)' },
      { id: 'proto', type: 'text', text: 'x{{doc.constructor}}{{doc.__proto__}}' },
      { id: 'paint', type: 'text', text: 'Painted', color: 'red; position: fixed' },
      { id: 'rule', type: 'divider', style: 'solid; background: red', color: 'url(https://x.example)' },
      { id: 'tall', type: 'spacer', heightPx: 1e12 },
    ];
    const wrapper = draw(template(blocks, { accentColor: 'red; background: url(x)' }));
    expect(wrapper.find('script').exists()).toBe(false);
    expect(wrapper.find('img').exists()).toBe(false);
    expect(wrapper.text()).toContain('<script>window.pwned = 1</script>');
    expect(wrapper.text()).not.toContain('never');
    expect(wrapper.text()).not.toContain('bottom');
    expect(wrapper.findAll('.tpl-text').map((t) => t.text())).toContain('x');
    expect(styleOf(wrapper.get('.invoice-template-root')).getPropertyValue('--tpl-accent').trim()).toBe(defaultTheme.accentColor);
    expect(wrapper.html()).not.toMatch(/position: fixed|url\(/);
    expect(document.head.querySelector('[data-shared-styles]')?.textContent).not.toMatch(/position: fixed|url\(/);
    expect(styleOf(wrapper.get('.tpl-divider')).borderTopStyle).toBe('solid');
    expect(styleOf(wrapper.get('.tpl-spacer')).height).toBe('2000px');
  });

  it('draws an empty page for a missing tree', () => {
    const broken = { ...template([]), thermalTree: undefined } as unknown as DocumentTemplate;
    expect(draw(broken, saleContext, 'thermal').get('.tpl-page').element.children).toHaveLength(0);
  });
});

describe('built-in templates draw', () => {
  it.each(builtinTemplates.flatMap((t) => (['paper', 'thermal'] as const).map((surface) => [t.slug, surface, t] as const)))(
    '%s on %s',
    (_slug, surface, tpl) => {
      const wrapper = draw(tpl, saleContext, surface);
      expect(wrapper.get('.invoice-template-root').attributes('dir')).toBe(tpl.theme.language === 'ar' ? 'rtl' : 'ltr');
      expect(wrapper.text()).toContain('S-000042');
      expect(wrapper.text()).toContain('Latte');
      // Table elements would be kept by the web engine, a receipt's worth each sale (see style.css).
      expect(wrapper.find('table, tr, td, th, col').exists()).toBe(false);
      expect(wrapper.findAll('[role=table]').length).toBeGreaterThan(0);
    },
  );
});

async function vi_waitFor(condition: () => boolean): Promise<void> {
  for (let i = 0; i < 200 && !condition(); i += 1) {
    await flushPromises();
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}
