// The document template format: data, not code. Templates are built into the page and also
// arrive from the business server inside a sale receipt, so every field here belongs to that
// exchange format, also where the renderer ignores it. Nothing in this module trusts a template:
// the renderer reads it through the guards of templateStyle.ts and templateTree.ts.

export type Surface = 'paper' | 'thermal';
export type TemplateLanguage = 'en' | 'ar';

export const BLOCK_TYPES = [
  'text',
  'heading',
  'image',
  'customField',
  'divider',
  'spacer',
  'columns',
  'itemsTable',
  'totalsTable',
  'payments',
  'installmentSchedule',
  'signature',
  'qrCode',
  'barcode',
  'termsNotes',
  'header',
  'footer',
] as const;

export type BlockType = (typeof BLOCK_TYPES)[number];

export type BlockAlign = 'start' | 'center' | 'end' | 'justify';
export type BlockSize = 'xs' | 'sm' | 'base' | 'lg' | 'xl' | '2xl' | '3xl';
export type BlockWeight = 'normal' | 'medium' | 'semibold' | 'bold';

export type ItemColumnKey = 'name' | 'description' | 'quantity' | 'unitPrice' | 'discount' | 'tax' | 'total';
export type TotalsRowKey = 'subtotal' | 'discount' | 'tax' | 'total' | 'paid' | 'balance';

/**
 * One block: a flat record whose `type` decides which further fields it carries. The fields
 * are all optional because templates come from outside; each block draws with its defaults.
 */
export interface TemplateBlock {
  id: string;
  type: string;
  visible?: boolean;
  align?: BlockAlign | string;
  size?: BlockSize | string;
  weight?: BlockWeight | string;
  color?: string;
  // text, heading
  text?: string;
  level?: number;
  // image
  url?: string;
  alt?: string;
  widthPx?: number;
  heightPx?: number;
  // customField
  label?: string;
  value?: string;
  formatter?: string;
  layout?: 'inline' | 'stacked' | string;
  // divider
  style?: string;
  thicknessPx?: number;
  // columns (`columns` is a list of block lists here; an item column list in itemsTable)
  columns?: TemplateBlock[][] | ItemColumnKey[] | string[];
  ratios?: number[];
  gap?: number;
  vAlign?: string;
  // itemsTable
  columnWidths?: Partial<Record<ItemColumnKey, number>>;
  showHeader?: boolean;
  zebra?: boolean;
  // totalsTable
  rows?: TotalsRowKey[] | string[];
  emphasiseTotal?: boolean;
  // payments
  showReference?: boolean;
  // installmentSchedule
  labelOverride?: string;
  showPaid?: boolean;
  showStatus?: boolean;
  // signature
  lineLengthPx?: number;
  imageUrl?: string;
  // qrCode
  source?: 'zatca' | 'docUrl' | string;
  sizePx?: number;
  system?: boolean;
  // barcode
  format?: string;
  // termsNotes
  field?: 'terms' | 'notes' | string;
  showLabel?: boolean;
  // header, footer
  children?: TemplateBlock[];
  pageNumber?: string;
}

export interface TemplateTree {
  version: number;
  blocks: TemplateBlock[];
}

export interface TemplateTheme {
  paperSize: 'A4' | 'A5' | string;
  outerMarginMm: number;
  thermalWidth: '80mm' | '58mm' | string;
  fontScale: number;
  accentColor: string;
  inkColor: string;
  mutedColor: string;
  pageBg: string;
  panelBg: string;
  borderColor: string;
  radiusPx: number;
  logoSizePx: number;
  logoPosition: 'start' | 'center' | string;
  bilingual: boolean;
  language?: TemplateLanguage | string;
}

export type DocumentType = 'ESTIMATE' | 'CREDIT_NOTE' | 'PURCHASE_ORDER' | 'DELIVERY_NOTE' | 'STOCK_VOUCHER';

export interface DocumentTemplate {
  slug: string;
  name: string;
  fixtureId: string;
  documentType?: DocumentType | string;
  paperTree: TemplateTree;
  thermalTree: TemplateTree;
  theme: TemplateTheme;
}

export const defaultTheme: Readonly<TemplateTheme> = Object.freeze({
  paperSize: 'A4',
  outerMarginMm: 12,
  thermalWidth: '80mm',
  fontScale: 100,
  accentColor: '#0d3d57',
  inkColor: '#0f172a',
  mutedColor: '#64748b',
  pageBg: '#ffffff',
  panelBg: '#f8fafc',
  borderColor: '#e2e8f0',
  radiusPx: 8,
  logoSizePx: 56,
  logoPosition: 'start',
  bilingual: false,
});

export const taxInvoiceTitles = Object.freeze({
  en: Object.freeze({ standard: 'Tax Invoice', simplified: 'Simplified Tax Invoice' }),
  ar: Object.freeze({ standard: 'فاتورة ضريبية', simplified: 'فاتورة ضريبية مبسطة' }),
});

/**
 * A restaurant guest check is an unpaid bill, not a tax invoice: where a template asks for the
 * tax-invoice title, a check shows this title instead.
 */
export const guestCheckTitles = Object.freeze({ en: 'Guest check', ar: 'الحساب المبدئي' });

/** The document kind of a restaurant guest check in a `DocumentContext`. */
export const GUEST_CHECK_KIND = 'check';
