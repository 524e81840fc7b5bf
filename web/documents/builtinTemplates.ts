// The built-in document templates: eleven designs, each in English and Arabic. A design is written
// once as layout functions over a label set, so the two languages of a design differ only in their
// labels, names, identifiers and theme language, and share block ids and types.
import {
  defaultTheme,
  type DocumentTemplate,
  type DocumentType,
  type ItemColumnKey,
  type TemplateBlock,
  type TemplateLanguage,
  type TemplateTheme,
  type TemplateTree,
  type TotalsRowKey,
} from './templateModel';

export const templateLabels = {
  en: {
    vat: 'VAT',
    cr: 'CR',
    billTo: 'Bill to',
    billToCaps: 'BILL TO',
    invoiceNo: 'Invoice #',
    issueDate: 'Issue date',
    dueDate: 'Due date',
    status: 'Status',
    project: 'PROJECT',
    analyticAccount: 'Analytic Account',
    poNo: 'PO #',
    currency: 'Currency',
    payment: 'PAYMENT',
    authorisedSignature: 'Authorised signature',
    receivedBy: 'Received by',
    forLabel: 'For',
    from: 'From',
    receipt: 'Receipt',
    receiptNo: 'Receipt #',
    date: 'Date',
    client: 'Client',
    issued: 'Issued',
    due: 'Due',
    time: 'Time',
    taxInvoiceNo: 'Tax Invoice #',
    thankYou: 'Thank you!',
    thankYouVisit: 'Thank you for your visit',
    thankYouBusiness: 'Thank you for your business',
    thanks: 'Thanks!',
    quotation: 'QUOTATION',
    estimateNo: 'Estimate #',
    preparedFor: 'Prepared for',
    validUntil: 'Valid until',
    creditNoteTitle: 'CREDIT NOTE',
    creditNoteNo: 'Credit Note #',
    creditTo: 'Credit to',
    againstInvoice: 'Against invoice',
    purchaseOrderTitle: 'PURCHASE ORDER',
    supplier: 'Supplier',
    expectedDate: 'Expected date',
    deliveryNoteTitle: 'DELIVERY NOTE',
    deliveryNo: 'Delivery #',
    shipTo: 'Ship to',
    deliveryDate: 'Delivery date',
    stockVoucherTitle: 'STOCK VOUCHER',
    voucherNo: 'Voucher #',
    warehouse: 'Warehouse',
    voucherDate: 'Voucher date',
    cashier: 'Cashier',
    // Between the parts of an address: a Latin comma reads on the wrong side of an Arabic word.
    listSeparator: ', ',
  },
  ar: {
    vat: 'الرقم الضريبي',
    cr: 'السجل التجاري',
    billTo: 'فاتورة إلى',
    billToCaps: 'فاتورة إلى',
    invoiceNo: 'رقم الفاتورة',
    issueDate: 'تاريخ الإصدار',
    dueDate: 'تاريخ الاستحقاق',
    status: 'الحالة',
    project: 'المشروع',
    analyticAccount: 'الحساب التحليلي',
    poNo: 'رقم أمر الشراء',
    currency: 'العملة',
    payment: 'الدفع',
    authorisedSignature: 'التوقيع المعتمد',
    receivedBy: 'استلمها',
    forLabel: 'إلى',
    from: 'من',
    receipt: 'إيصال',
    receiptNo: 'رقم الإيصال',
    date: 'التاريخ',
    client: 'العميل',
    issued: 'تاريخ الإصدار',
    due: 'الاستحقاق',
    time: 'الوقت',
    taxInvoiceNo: 'رقم الفاتورة الضريبية',
    thankYou: 'شكراً لك!',
    thankYouVisit: 'شكراً لزيارتكم',
    thankYouBusiness: 'شكراً لتعاملكم معنا',
    thanks: 'شكراً!',
    quotation: 'عرض سعر',
    estimateNo: 'رقم العرض',
    preparedFor: 'مُعد لـ',
    validUntil: 'صالح حتى',
    creditNoteTitle: 'إشعار دائن',
    creditNoteNo: 'رقم الإشعار',
    creditTo: 'دائن لـ',
    againstInvoice: 'مقابل الفاتورة',
    purchaseOrderTitle: 'أمر شراء',
    supplier: 'المورد',
    expectedDate: 'التاريخ المتوقع',
    deliveryNoteTitle: 'إشعار تسليم',
    deliveryNo: 'رقم التسليم',
    shipTo: 'يُشحن إلى',
    deliveryDate: 'تاريخ التسليم',
    stockVoucherTitle: 'إذن مخزني',
    voucherNo: 'رقم الإذن',
    warehouse: 'المستودع',
    voucherDate: 'تاريخ الإذن',
    cashier: 'الكاشير',
    listSeparator: '، ',
  },
} as const;

export type LabelKey = keyof (typeof templateLabels)['en'];
export type TemplateLabels = Readonly<Record<LabelKey, string>>;

// ---- block construction ----------------------------------------------------------------------

type Extra = Partial<TemplateBlock>;
type Children = () => TemplateBlock[];

/** Running block ids of one tree: the region's prefix and a counter padded to two digits. */
export function blockId(prefix: string, counter: number): string {
  return `${prefix}-${String(counter).padStart(2, '0')}`;
}

class TreeBuilder {
  private counter = 0;
  prefix: string;

  constructor(prefix: string) {
    this.prefix = prefix;
  }

  private id(): string {
    this.counter += 1;
    return blockId(this.prefix, this.counter);
  }

  private block(type: string, fields: Extra): TemplateBlock {
    return { id: this.id(), type, ...fields };
  }

  text(text: string, extra: Extra = {}) {
    return this.block('text', { text, ...extra });
  }
  heading(text: string, level: 1 | 2 | 3, extra: Extra = {}) {
    return this.block('heading', { text, level, ...extra });
  }
  logo(heightPx: number, align: 'start' | 'center' = 'center') {
    return this.block('image', { url: '{{tenant.logo}}', alt: '', heightPx, align });
  }
  field(label: string, value: string, extra: Extra = {}) {
    return this.block('customField', { label, value, layout: 'inline', ...extra });
  }
  divider(style: 'solid' | 'dashed', extra: Extra = {}) {
    return this.block('divider', { style, ...extra });
  }
  spacer(heightPx: number) {
    return this.block('spacer', { heightPx });
  }
  items(columns: ItemColumnKey[], extra: Extra = {}) {
    return this.block('itemsTable', { columns, showHeader: true, ...extra });
  }
  totals(rows: TotalsRowKey[]) {
    return this.block('totalsTable', { rows, align: 'end', emphasiseTotal: true });
  }
  payments(extra: Extra = {}) {
    return this.block('payments', { showReference: true, ...extra });
  }
  signature(label: string, extra: Extra = {}) {
    return this.block('signature', { label, ...extra });
  }
  qr(sizePx: number, align: 'start' | 'center' | 'end') {
    return this.block('qrCode', { source: 'zatca', sizePx, align, system: true });
  }
  barcode(heightPx: number) {
    return this.block('barcode', { value: '{{doc.number}}', format: 'CODE128', align: 'center', heightPx });
  }
  termsNotes(field: 'notes' | 'terms', showLabel: boolean) {
    return this.block('termsNotes', { field, showLabel });
  }
  /** A container takes its id before its children, so ids run in drawing order. */
  columns(ratios: number[], columns: Children[], extra: Extra = {}) {
    const block = this.block('columns', { ratios, ...extra });
    block.columns = columns.map((column) => column());
    return block;
  }
  region(type: 'header' | 'footer', prefix: string, children: Children) {
    const outer = this.prefix;
    this.prefix = prefix;
    const block = this.block(type, {});
    block.children = children();
    this.prefix = outer;
    return block;
  }
  vatLine(L: TemplateLabels, extra: Extra = {}) {
    return this.text(`${L.vat} {{tenant.vatNumber}}`, extra);
  }
  crField(L: TemplateLabels, extra: Extra = {}) {
    return this.field(L.cr, '{{tenant.crNumber}}', extra);
  }
}

function tree(blocks: TemplateBlock[]): TemplateTree {
  return { version: 1, blocks };
}

const centre = { align: 'center' } as const;
const end = { align: 'end' } as const;

// ---- thermal layouts -------------------------------------------------------------------------

export function buildThermalLayout(L: TemplateLabels, withTaxInvoice = true, title?: string): TemplateTree {
  const b = new TreeBuilder('t');
  const blocks: TemplateBlock[] = [
    b.logo(48),
    b.text('{{tenant.name}}', { ...centre, weight: 'bold', size: 'sm' }),
    b.text('{{tenant.phone}}', { ...centre, size: 'xs' }),
    b.text('{{tenant.address.street}}', { ...centre, size: 'xs' }),
    b.vatLine(L, { ...centre, size: 'xs' }),
    b.crField(L, centre),
  ];
  if (title !== undefined) blocks.push(b.heading(title, 3, centre));
  else if (withTaxInvoice) blocks.push(b.heading('{{doc.taxInvoiceTitle}}', 3, centre));
  blocks.push(
    b.divider('dashed'),
    b.field('#', '{{doc.number}}'),
    b.field(L.date, '{{doc.issueDate}}', { formatter: 'date' }),
    b.field(L.client, '{{client.fullName}}'),
    b.field(L.cashier, '{{doc.cashierName}}'),
    b.field(L.vat, '{{client.vatNumber}}'),
    b.text('{{client.address.formatted}}', { ...centre, size: 'xs' }),
    b.divider('dashed'),
    b.items(['name', 'quantity', 'total']),
    b.divider('dashed'),
    b.totals(['subtotal', 'discount', 'tax', 'total', 'paid', 'balance']),
  );
  if (withTaxInvoice) blocks.push(b.spacer(8), b.qr(96, 'center'));
  blocks.push(b.spacer(8), b.text(L.thankYou, { ...centre, size: 'xs' }));
  return tree(blocks);
}

export function thermalReceiptLayout(L: TemplateLabels): TemplateTree {
  const b = new TreeBuilder('tr');
  return tree([
    b.logo(56),
    b.text('{{tenant.name}}', { ...centre, weight: 'bold', size: 'base' }),
    b.text('{{tenant.phone}}', { ...centre, size: 'xs' }),
    b.text(`{{tenant.address.street}}${L.listSeparator}{{tenant.address.city}}`, { ...centre, size: 'xs', color: 'muted' }),
    b.vatLine(L, { ...centre, size: 'xs', color: 'muted' }),
    b.heading('{{doc.taxInvoiceTitle}}', 3, centre),
    b.divider('dashed'),
    b.field(L.receipt, '{{doc.number}}'),
    b.field(L.date, '{{doc.issueDate}}', { formatter: 'datetime' }),
    b.field(L.client, '{{client.fullName}}'),
    b.field(L.cashier, '{{doc.cashierName}}'),
    b.field(L.vat, '{{client.vatNumber}}'),
    b.text('{{client.address.formatted}}', { ...centre, size: 'xs', color: 'muted' }),
    b.divider('dashed'),
    b.items(['name', 'quantity', 'total']),
    b.divider('dashed'),
    b.totals(['subtotal', 'tax', 'total', 'paid', 'balance']),
    b.spacer(8),
    b.qr(96, 'center'),
    b.spacer(6),
    b.text(L.thankYouVisit, { ...centre, size: 'xs' }),
    b.text('{{tenant.website}}', { ...centre, size: 'xs', color: 'muted' }),
  ]);
}

export function thermalDetailedLayout(L: TemplateLabels): TemplateTree {
  const b = new TreeBuilder('td');
  const muted = { size: 'xs', color: 'muted' } as const;
  return tree([
    b.logo(64),
    b.text('{{tenant.name}}', { ...centre, weight: 'bold', size: 'lg' }),
    b.text('{{tenant.email}}', { ...centre, ...muted }),
    b.text('{{tenant.phone}}', { ...centre, ...muted }),
    b.text('{{tenant.address.street}}', { ...centre, ...muted }),
    b.text(`{{tenant.address.city}}${L.listSeparator}{{tenant.address.country}}`, { ...centre, ...muted }),
    b.vatLine(L, { ...centre, ...muted }),
    b.heading('{{doc.taxInvoiceTitle}}', 3, centre),
    b.divider('solid'),
    b.text(L.billToCaps, { size: 'xs', weight: 'bold', color: 'muted' }),
    b.text('{{client.fullName}}', { weight: 'semibold', size: 'sm' }),
    b.text('{{client.businessName}}', muted),
    b.text('{{client.phone}}', muted),
    b.field(L.vat, '{{client.vatNumber}}'),
    b.text('{{client.address.formatted}}', muted),
    b.divider('dashed'),
    b.field(L.invoiceNo, '{{doc.number}}'),
    b.field(L.issued, '{{doc.issueDate}}', { formatter: 'datetime' }),
    b.field(L.due, '{{doc.dueDate}}', { formatter: 'date' }),
    b.field(L.poNo, '{{doc.poNumber}}'),
    b.field(L.cashier, '{{doc.cashierName}}'),
    b.divider('dashed'),
    b.items(['name', 'quantity', 'unitPrice', 'tax', 'total']),
    b.divider('dashed'),
    b.totals(['subtotal', 'discount', 'tax', 'total', 'paid', 'balance']),
    b.divider('solid'),
    b.text(L.payment, { size: 'xs', weight: 'bold', color: 'muted' }),
    b.payments({ showReference: true }),
    b.spacer(8),
    b.qr(104, 'center'),
    b.spacer(8),
    b.barcode(36),
    b.spacer(6),
    b.termsNotes('notes', false),
    b.text(L.thankYouBusiness, { ...centre, ...muted }),
  ]);
}

export function thermalMiniLayout(L: TemplateLabels): TemplateTree {
  const b = new TreeBuilder('tm');
  return tree([
    b.text('{{tenant.name}}', { ...centre, weight: 'bold', size: 'sm' }),
    b.text('{{tenant.phone}}', { ...centre, size: 'xs', color: 'muted' }),
    b.vatLine(L, { ...centre, size: 'xs', color: 'muted' }),
    b.heading('{{doc.taxInvoiceTitle}}', 3, centre),
    b.divider('dashed'),
    b.field(L.taxInvoiceNo, '{{doc.number}}'),
    b.field(L.time, '{{doc.issueDate}}', { formatter: 'datetime' }),
    b.field(L.client, '{{client.fullName}}'),
    b.field(L.vat, '{{client.vatNumber}}'),
    b.text('{{client.address.formatted}}', { ...centre, size: 'xs', color: 'muted' }),
    b.divider('dashed'),
    b.items(['name', 'quantity', 'total'], { showHeader: false }),
    b.divider('dashed'),
    b.totals(['subtotal', 'tax', 'total']),
    b.spacer(8),
    b.qr(88, 'center'),
    b.spacer(8),
    b.text(L.thanks, { ...centre, size: 'xs' }),
  ]);
}

// ---- paper layouts ---------------------------------------------------------------------------

const sm = { size: 'sm' } as const;
const smMuted = { size: 'sm', color: 'muted' } as const;
const xsMuted = { size: 'xs', color: 'muted' } as const;

export function classicPaperLayout(L: TemplateLabels): TemplateTree {
  const b = new TreeBuilder('c');
  return tree([
    b.region('header', 'c-h', () => [
      b.logo(64),
      b.heading('{{tenant.name}}', 1, centre),
      b.text('{{tenant.email}} · {{tenant.phone}}', { ...centre, ...smMuted }),
      b.text(`{{tenant.address.street}}${L.listSeparator}{{tenant.address.city}}`, { ...centre, ...smMuted }),
      b.spacer(24),
      b.divider('solid', { thicknessPx: 2 }),
      b.spacer(16),
      b.vatLine(L, { ...centre, ...xsMuted }),
      b.crField(L, centre),
      b.heading('{{doc.taxInvoiceTitle}}', 2, centre),
      b.spacer(12),
    ]),
    b.columns(
      [3, 2],
      [
        () => [
          b.text(L.billTo, { size: 'xs', weight: 'semibold', color: 'muted' }),
          b.spacer(4),
          b.text('{{client.fullName}}', { weight: 'semibold' }),
          b.text('{{client.businessName}}', sm),
          b.text('{{client.address.formatted}}', smMuted),
          b.field(L.vat, '{{client.vatNumber}}'),
          b.text('{{client.email}}', smMuted),
          b.text('{{client.phone}}', smMuted),
        ],
        () => [
          b.field(L.invoiceNo, '{{doc.number}}', end),
          b.field(L.issueDate, '{{doc.issueDate}}', { ...end, formatter: 'date' }),
          b.field(L.dueDate, '{{doc.dueDate}}', { ...end, formatter: 'date' }),
          b.field(L.status, '{{doc.status}}', end),
        ],
      ],
    ),
    b.spacer(24),
    b.items(['name', 'description', 'quantity', 'unitPrice', 'tax', 'total']),
    b.spacer(16),
    b.totals(['subtotal', 'discount', 'tax', 'total', 'paid', 'balance']),
    b.spacer(24),
    b.payments(),
    b.spacer(24),
    b.termsNotes('notes', true),
    b.spacer(12),
    b.termsNotes('terms', true),
    b.spacer(32),
    b.qr(96, 'start'),
    b.region('footer', 'c-f', () => [
      b.divider('solid'),
      b.spacer(8),
      b.text('{{tenant.name}} · {{tenant.website}} · {{tenant.email}}', { ...centre, ...xsMuted }),
    ]),
  ]);
}

export function modernPaperLayout(L: TemplateLabels): TemplateTree {
  const b = new TreeBuilder('m');
  return tree([
    b.region('header', 'm-h', () => [
      b.columns(
        [3, 2],
        [
          () => [
            b.logo(56, 'start'),
            b.spacer(8),
            b.text('{{tenant.name}}', { weight: 'semibold' }),
            b.text('{{tenant.address.street}}', smMuted),
            b.text(`{{tenant.address.city}}${L.listSeparator}{{tenant.address.country}}`, smMuted),
            b.vatLine(L, xsMuted),
            b.crField(L),
          ],
          () => [
            b.text('{{doc.taxInvoiceTitle}}', { ...end, size: 'xs', weight: 'bold', color: 'accent' }),
            b.heading('{{doc.number}}', 1, end),
            b.spacer(8),
            b.field(L.issueDate, '{{doc.issueDate}}', { ...end, formatter: 'date' }),
            b.field(L.dueDate, '{{doc.dueDate}}', { ...end, formatter: 'date' }),
            b.field(L.status, '{{doc.status}}', end),
          ],
        ],
        { vAlign: 'start' },
      ),
      b.spacer(16),
      b.divider('solid', { thicknessPx: 3, color: 'accent' }),
      b.spacer(24),
    ]),
    b.columns(
      [3, 2],
      [
        () => [
          b.text(L.billToCaps, { size: 'xs', weight: 'bold', color: 'muted' }),
          b.spacer(6),
          b.text('{{client.fullName}}', { weight: 'semibold', size: 'lg' }),
          b.text('{{client.businessName}}', sm),
          b.text('{{client.address.formatted}}', smMuted),
          b.text('{{client.email}}', smMuted),
          b.text('{{client.phone}}', smMuted),
          b.field(L.vat, '{{client.vatNumber}}'),
        ],
        () => [
          b.text(L.project, { ...end, size: 'xs', weight: 'bold', color: 'muted' }),
          b.spacer(6),
          b.field(L.poNo, '{{doc.poNumber}}', end),
          b.field(L.currency, '{{doc.currency}}', end),
        ],
      ],
    ),
    b.spacer(24),
    b.items(['name', 'description', 'quantity', 'unitPrice', 'discount', 'tax', 'total'], { zebra: true }),
    b.spacer(16),
    b.columns(
      [3, 2],
      [
        () => [b.text(L.payment, { size: 'xs', weight: 'bold', color: 'muted' }), b.spacer(6), b.payments()],
        () => [b.totals(['subtotal', 'discount', 'tax', 'total', 'paid', 'balance'])],
      ],
    ),
    b.spacer(24),
    b.termsNotes('notes', true),
    b.spacer(12),
    b.termsNotes('terms', true),
    b.spacer(32),
    b.columns([1, 1], [() => [b.qr(96, 'start')], () => [b.signature(L.authorisedSignature, { ...end, lineLengthPx: 220 })]]),
    b.region('footer', 'm-f', () => [
      b.spacer(24),
      b.divider('solid'),
      b.spacer(8),
      b.text('{{tenant.name}} · {{tenant.website}}', { ...centre, ...xsMuted }),
    ]),
  ]);
}

export function compactPaperLayout(L: TemplateLabels): TemplateTree {
  const b = new TreeBuilder('p');
  return tree([
    b.columns(
      [3, 2],
      [
        () => [
          b.logo(36, 'start'),
          b.spacer(4),
          b.text('{{tenant.name}}', { weight: 'semibold', size: 'sm' }),
          b.text('{{tenant.email}} · {{tenant.phone}}', xsMuted),
        ],
        () => [
          b.text('{{doc.taxInvoiceTitle}} {{doc.number}}', { ...end, weight: 'semibold' }),
          b.text(`${L.issued} {{doc.issueDate}} · ${L.due} {{doc.dueDate}}`, { ...end, ...xsMuted }),
          b.text(`${L.status} {{doc.status}}`, { ...end, ...xsMuted }),
        ],
      ],
      { vAlign: 'start' },
    ),
    b.spacer(16),
    b.divider('solid'),
    b.spacer(12),
    b.columns(
      [1, 1],
      [
        () => [
          b.text(L.forLabel, xsMuted),
          b.text('{{client.fullName}}', { weight: 'semibold', size: 'sm' }),
          b.text('{{client.businessName}}', xsMuted),
          b.text('{{client.address.formatted}}', xsMuted),
          b.field(L.vat, '{{client.vatNumber}}'),
        ],
        () => [
          b.text(L.from, { ...end, ...xsMuted }),
          b.text('{{tenant.name}}', { ...end, weight: 'semibold', size: 'sm' }),
          b.vatLine(L, { ...end, ...xsMuted }),
          b.crField(L, end),
        ],
      ],
    ),
    b.spacer(16),
    b.items(['name', 'quantity', 'unitPrice', 'total']),
    b.spacer(8),
    b.totals(['subtotal', 'tax', 'total', 'balance']),
    b.spacer(16),
    b.termsNotes('notes', false),
    b.spacer(8),
    b.termsNotes('terms', false),
    b.spacer(16),
    b.qr(80, 'end'),
  ]);
}

export function thermalReceiptPaperLayout(L: TemplateLabels): TemplateTree {
  const b = new TreeBuilder('tr-p');
  return tree([
    b.region('header', 'tr-h', () => [
      b.logo(72),
      b.heading('{{tenant.name}}', 2, centre),
      b.text('{{tenant.phone}} · {{tenant.email}}', { ...centre, ...smMuted }),
      b.text(`{{tenant.address.street}}${L.listSeparator}{{tenant.address.city}}`, { ...centre, ...smMuted }),
      b.vatLine(L, { ...centre, ...xsMuted }),
      b.heading('{{doc.taxInvoiceTitle}}', 2, centre),
      b.spacer(12),
      b.divider('dashed'),
    ]),
    b.spacer(12),
    b.field(L.receiptNo, '{{doc.number}}'),
    b.field(L.date, '{{doc.issueDate}}', { formatter: 'datetime' }),
    b.field(L.client, '{{client.fullName}}'),
    b.field(L.vat, '{{client.vatNumber}}'),
    b.text('{{client.address.formatted}}', smMuted),
    b.divider('dashed'),
    b.items(['name', 'quantity', 'unitPrice', 'total']),
    b.divider('dashed'),
    b.totals(['subtotal', 'tax', 'total', 'paid', 'balance']),
    b.spacer(16),
    b.qr(120, 'center'),
    b.spacer(8),
    b.text(L.thankYouVisit, { ...centre, size: 'sm' }),
  ]);
}

export function thermalDetailedPaperLayout(L: TemplateLabels): TemplateTree {
  const b = new TreeBuilder('td-p');
  return tree([
    b.region('header', 'td-h', () => [
      b.logo(80),
      b.heading('{{tenant.name}}', 2, centre),
      b.text('{{tenant.email}} · {{tenant.phone}}', { ...centre, ...smMuted }),
      b.text(`{{tenant.address.street}}${L.listSeparator}{{tenant.address.city}}${L.listSeparator}{{tenant.address.country}}`, { ...centre, ...smMuted }),
      b.vatLine(L, { ...centre, ...xsMuted }),
      b.heading('{{doc.taxInvoiceTitle}}', 2, centre),
      b.spacer(12),
      b.divider('solid', { thicknessPx: 2 }),
    ]),
    b.spacer(16),
    b.text(L.billToCaps, { size: 'xs', weight: 'bold', color: 'muted' }),
    b.text('{{client.fullName}}', { weight: 'semibold' }),
    b.text('{{client.businessName}}', smMuted),
    b.text('{{client.address.formatted}}', smMuted),
    b.field(L.vat, '{{client.vatNumber}}'),
    b.spacer(12),
    b.field(L.invoiceNo, '{{doc.number}}'),
    b.field(L.issued, '{{doc.issueDate}}', { formatter: 'datetime' }),
    b.field(L.due, '{{doc.dueDate}}', { formatter: 'date' }),
    b.divider('dashed'),
    b.items(['name', 'quantity', 'unitPrice', 'tax', 'total'], { zebra: true }),
    b.spacer(12),
    b.totals(['subtotal', 'discount', 'tax', 'total', 'paid', 'balance']),
    b.spacer(16),
    b.payments({ showReference: true }),
    b.spacer(16),
    b.qr(120, 'center'),
    b.spacer(8),
    b.barcode(48),
    b.spacer(8),
    b.termsNotes('notes', true),
    b.text(L.thankYouBusiness, { ...centre, ...smMuted }),
  ]);
}

export function thermalMiniPaperLayout(L: TemplateLabels): TemplateTree {
  const b = new TreeBuilder('tm-p');
  return tree([
    b.heading('{{tenant.name}}', 3, centre),
    b.text('{{tenant.phone}}', { ...centre, ...smMuted }),
    b.vatLine(L, { ...centre, ...xsMuted }),
    b.heading('{{doc.taxInvoiceTitle}}', 3, centre),
    b.divider('dashed'),
    b.field(L.taxInvoiceNo, '{{doc.number}}'),
    b.field(L.time, '{{doc.issueDate}}', { formatter: 'datetime' }),
    b.field(L.client, '{{client.fullName}}'),
    b.field(L.vat, '{{client.vatNumber}}'),
    b.text('{{client.address.formatted}}', { ...centre, ...xsMuted }),
    b.divider('dashed'),
    b.items(['name', 'quantity', 'total'], { showHeader: false }),
    b.divider('dashed'),
    b.totals(['subtotal', 'tax', 'total']),
    b.spacer(12),
    b.qr(112, 'center'),
    b.spacer(12),
    b.text(L.thanks, { ...centre, size: 'sm' }),
  ]);
}

// ---- document layouts ------------------------------------------------------------------------

export interface DocumentLayoutOptions {
  title: string;
  numberLabel: string;
  recipientLabel: string;
  secondaryDate?: { label: string; value: string };
  showStatus?: boolean;
  showZatcaQr?: boolean;
  showSignature?: boolean;
  columns: ItemColumnKey[];
  totals: TotalsRowKey[];
}

export function buildDocumentPaperLayout(L: TemplateLabels, options: DocumentLayoutOptions): TemplateTree {
  const b = new TreeBuilder('d');
  const meta = [
    b.field(options.numberLabel, '{{doc.number}}', end),
    b.field(L.issueDate, '{{doc.issueDate}}', { ...end, formatter: 'date' }),
  ];
  if (options.secondaryDate) meta.push(b.field(options.secondaryDate.label, options.secondaryDate.value, { ...end, formatter: 'date' }));
  if (options.showStatus) meta.push(b.field(L.status, '{{doc.status}}', end));
  const blocks: TemplateBlock[] = [
    b.region('header', 'd-h', () => [
      b.logo(64),
      b.heading('{{tenant.name}}', 1, centre),
      b.text('{{tenant.email}} · {{tenant.phone}}', { ...centre, ...smMuted }),
      b.text(`{{tenant.address.street}}${L.listSeparator}{{tenant.address.city}}`, { ...centre, ...smMuted }),
      b.vatLine(L, { ...centre, ...xsMuted }),
      b.spacer(24),
      b.divider('solid', { thicknessPx: 2 }),
      b.spacer(16),
      b.heading(options.title, 2, centre),
      b.spacer(12),
    ]),
    b.columns(
      [3, 2],
      [
        () => [
          b.text(options.recipientLabel, { size: 'xs', weight: 'semibold', color: 'muted' }),
          b.spacer(4),
          b.text('{{client.fullName}}', { weight: 'semibold' }),
          b.text('{{client.businessName}}', sm),
          b.text('{{client.address.formatted}}', smMuted),
          b.field(L.vat, '{{client.vatNumber}}'),
          b.text('{{client.email}}', smMuted),
          b.text('{{client.phone}}', smMuted),
        ],
        () => meta,
      ],
    ),
    b.spacer(24),
    b.items(options.columns),
  ];
  if (options.totals.length) blocks.push(b.spacer(16), b.totals(options.totals));
  blocks.push(b.spacer(24), b.termsNotes('notes', true), b.spacer(12), b.termsNotes('terms', true));
  if (options.showSignature) blocks.push(b.spacer(32), b.signature(L.receivedBy, end));
  if (options.showZatcaQr) blocks.push(b.spacer(32), b.qr(96, 'start'));
  blocks.push(
    b.region('footer', 'd-f', () => [
      b.divider('solid'),
      b.spacer(8),
      b.text('{{tenant.name}} · {{tenant.website}} · {{tenant.email}}', { ...centre, ...xsMuted }),
    ]),
  );
  return tree(blocks);
}

const FULL_COLUMNS: ItemColumnKey[] = ['name', 'description', 'quantity', 'unitPrice', 'tax', 'total'];
const MONEY_TOTALS: TotalsRowKey[] = ['subtotal', 'discount', 'tax', 'total'];

export function estimatePaperLayout(L: TemplateLabels): TemplateTree {
  return buildDocumentPaperLayout(L, {
    title: L.quotation,
    numberLabel: L.estimateNo,
    recipientLabel: L.preparedFor,
    secondaryDate: { label: L.validUntil, value: '{{doc.expiryDate}}' },
    showStatus: true,
    columns: FULL_COLUMNS,
    totals: MONEY_TOTALS,
  });
}

export function creditNotePaperLayout(L: TemplateLabels): TemplateTree {
  return buildDocumentPaperLayout(L, {
    title: L.creditNoteTitle,
    numberLabel: L.creditNoteNo,
    recipientLabel: L.creditTo,
    secondaryDate: { label: L.againstInvoice, value: '{{doc.poNumber}}' },
    showStatus: true,
    showZatcaQr: true,
    columns: FULL_COLUMNS,
    totals: MONEY_TOTALS,
  });
}

export function purchaseOrderPaperLayout(L: TemplateLabels): TemplateTree {
  const layout = buildDocumentPaperLayout(L, {
    title: L.purchaseOrderTitle,
    numberLabel: L.poNo,
    recipientLabel: L.supplier,
    secondaryDate: { label: L.expectedDate, value: '{{doc.dueDate}}' },
    columns: ['name', 'description', 'quantity', 'unitPrice', 'total'],
    totals: MONEY_TOTALS,
  });
  return withPurchaseOrderFields(layout, L);
}

/** The project and analytic-account fields stand just before the footer (or at the end). */
function withPurchaseOrderFields(layout: TemplateTree, L: TemplateLabels): TemplateTree {
  const fields: TemplateBlock[] = [
    { id: 'po-01', type: 'customField', label: L.project, value: '{{doc.project}}', layout: 'inline' },
    { id: 'po-02', type: 'customField', label: L.analyticAccount, value: '{{doc.analyticAccount}}', layout: 'inline' },
  ];
  const blocks = [...layout.blocks];
  const footer = blocks.findIndex((block) => block.type === 'footer');
  blocks.splice(footer < 0 ? blocks.length : footer, 0, ...fields);
  return tree(blocks);
}

export function deliveryNotePaperLayout(L: TemplateLabels): TemplateTree {
  return buildDocumentPaperLayout(L, {
    title: L.deliveryNoteTitle,
    numberLabel: L.deliveryNo,
    recipientLabel: L.shipTo,
    secondaryDate: { label: L.deliveryDate, value: '{{doc.issueDate}}' },
    showSignature: true,
    columns: ['name', 'description', 'quantity'],
    totals: [],
  });
}

export function stockVoucherPaperLayout(L: TemplateLabels): TemplateTree {
  return buildDocumentPaperLayout(L, {
    title: L.stockVoucherTitle,
    numberLabel: L.voucherNo,
    recipientLabel: L.warehouse,
    secondaryDate: { label: L.voucherDate, value: '{{doc.issueDate}}' },
    showSignature: true,
    columns: ['name', 'description', 'quantity'],
    totals: [],
  });
}

// ---- themes and designs ----------------------------------------------------------------------

function variant(fields: Partial<TemplateTheme>): TemplateTheme {
  return Object.freeze({ ...defaultTheme, ...fields }) as TemplateTheme;
}

export const classicTheme = variant({
  accentColor: '#0f172a', inkColor: '#0f172a', mutedColor: '#64748b', panelBg: '#f8fafc', borderColor: '#e2e8f0',
  radiusPx: 4, outerMarginMm: 16, logoPosition: 'center', thermalWidth: '80mm', fontScale: 100,
});
export const modernTheme = variant({
  accentColor: '#0d3d57', inkColor: '#0f172a', mutedColor: '#64748b', panelBg: '#f1f5f9', borderColor: '#e2e8f0',
  radiusPx: 10, outerMarginMm: 12, logoPosition: 'start', thermalWidth: '80mm', fontScale: 100,
});
export const compactTheme = variant({
  accentColor: '#1f2937', inkColor: '#0f172a', mutedColor: '#94a3b8', panelBg: '#ffffff', borderColor: '#e5e7eb',
  radiusPx: 0, outerMarginMm: 14, logoPosition: 'start', thermalWidth: '80mm', fontScale: 100,
});
export const thermalReceiptTheme = variant({
  accentColor: '#0f172a', inkColor: '#0f172a', mutedColor: '#475569', panelBg: '#ffffff', borderColor: '#cbd5e1',
  radiusPx: 0, outerMarginMm: 6, logoPosition: 'center', thermalWidth: '80mm', fontScale: 100,
});
export const thermalDetailedTheme = variant({
  accentColor: '#0d3d57', inkColor: '#0f172a', mutedColor: '#64748b', panelBg: '#f8fafc', borderColor: '#cbd5e1',
  radiusPx: 0, outerMarginMm: 6, logoPosition: 'center', thermalWidth: '80mm', fontScale: 100,
});
export const thermalMiniTheme = variant({
  accentColor: '#111827', inkColor: '#111827', mutedColor: '#6b7280', panelBg: '#ffffff', borderColor: '#d1d5db',
  radiusPx: 0, outerMarginMm: 4, logoPosition: 'center', thermalWidth: '58mm', fontScale: 90,
});

export interface BuiltinDesign {
  slug: string;
  nameEn: string;
  nameAr: string;
  fixtureId: string;
  documentType?: DocumentType;
  paper: (labels: TemplateLabels) => TemplateTree;
  thermal: (labels: TemplateLabels) => TemplateTree;
  theme: TemplateTheme;
}

const sharedThermal = (L: TemplateLabels) => buildThermalLayout(L, true);
const thermalWithoutTaxInvoice = (L: TemplateLabels) => buildThermalLayout(L, false);

export const builtinDesigns: readonly BuiltinDesign[] = [
  { slug: 'classic', nameEn: 'Classic Tax Invoice', nameAr: 'فاتورة ضريبية كلاسيكية', fixtureId: 'tpl-classic', paper: classicPaperLayout, thermal: sharedThermal, theme: classicTheme },
  { slug: 'modern', nameEn: 'Modern Tax Invoice', nameAr: 'فاتورة ضريبية عصرية', fixtureId: 'tpl-modern', paper: modernPaperLayout, thermal: sharedThermal, theme: modernTheme },
  { slug: 'compact', nameEn: 'Compact Tax Invoice', nameAr: 'فاتورة ضريبية مختصرة', fixtureId: 'tpl-compact', paper: compactPaperLayout, thermal: sharedThermal, theme: compactTheme },
  { slug: 'thermal-receipt', nameEn: 'Thermal Tax Receipt', nameAr: 'إيصال ضريبي حراري', fixtureId: 'tpl-thermal-receipt', paper: thermalReceiptPaperLayout, thermal: thermalReceiptLayout, theme: thermalReceiptTheme },
  { slug: 'thermal-detailed', nameEn: 'Detailed Tax Receipt', nameAr: 'إيصال ضريبي مفصّل', fixtureId: 'tpl-thermal-detailed', paper: thermalDetailedPaperLayout, thermal: thermalDetailedLayout, theme: thermalDetailedTheme },
  { slug: 'thermal-mini', nameEn: 'Thermal Mini Tax Receipt (58mm)', nameAr: 'إيصال ضريبي حراري مصغّر (58مم)', fixtureId: 'tpl-thermal-mini', paper: thermalMiniPaperLayout, thermal: thermalMiniLayout, theme: thermalMiniTheme },
  { slug: 'estimate-classic', nameEn: 'Estimate', nameAr: 'عرض سعر', fixtureId: 'tpl-estimate-classic', documentType: 'ESTIMATE', paper: estimatePaperLayout, thermal: thermalWithoutTaxInvoice, theme: classicTheme },
  {
    slug: 'credit-note-classic', nameEn: 'Credit Note', nameAr: 'إشعار دائن', fixtureId: 'tpl-credit-note-classic', documentType: 'CREDIT_NOTE',
    paper: creditNotePaperLayout, thermal: (L) => buildThermalLayout(L, true, L.creditNoteTitle), theme: classicTheme,
  },
  { slug: 'purchase-order-classic', nameEn: 'Purchase Order', nameAr: 'أمر شراء', fixtureId: 'tpl-purchase-order-classic', documentType: 'PURCHASE_ORDER', paper: purchaseOrderPaperLayout, thermal: thermalWithoutTaxInvoice, theme: classicTheme },
  { slug: 'delivery-note-classic', nameEn: 'Delivery Note', nameAr: 'إشعار تسليم', fixtureId: 'tpl-delivery-note-classic', documentType: 'DELIVERY_NOTE', paper: deliveryNotePaperLayout, thermal: thermalWithoutTaxInvoice, theme: classicTheme },
  { slug: 'stock-voucher-classic', nameEn: 'Stock Voucher', nameAr: 'إذن مخزني', fixtureId: 'tpl-stock-voucher-classic', documentType: 'STOCK_VOUCHER', paper: stockVoucherPaperLayout, thermal: thermalWithoutTaxInvoice, theme: classicTheme },
];

export function buildTemplate(design: BuiltinDesign, language: TemplateLanguage): DocumentTemplate {
  const arabic = language === 'ar';
  const labels = templateLabels[arabic ? 'ar' : 'en'];
  const template: DocumentTemplate = {
    slug: arabic ? `${design.slug}-ar` : design.slug,
    name: arabic ? design.nameAr : design.nameEn,
    fixtureId: arabic ? `${design.fixtureId}-ar` : design.fixtureId,
    paperTree: design.paper(labels),
    thermalTree: design.thermal(labels),
    theme: { ...design.theme, language },
  };
  if (design.documentType) template.documentType = design.documentType;
  return template;
}

export const builtinTemplates: readonly DocumentTemplate[] = builtinDesigns.flatMap((design) => [
  buildTemplate(design, 'en'),
  buildTemplate(design, 'ar'),
]);
