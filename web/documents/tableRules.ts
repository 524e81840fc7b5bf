// Decisions of the four data blocks of a template (items, totals, payments, installments): which
// rows and columns, with which labels and widths. The components only draw what these give.
import { GUEST_CHECK_KIND, type ItemColumnKey, type TemplateTheme } from './templateModel';
import type { DocumentContext } from './documentContext';
import { pickLabel } from './templateStyle';

type LabelPair = readonly [english: string, arabic: string];

export const itemColumnLabels: Readonly<Record<ItemColumnKey, LabelPair>> = {
  name: ['Item', 'الصنف'],
  description: ['Description', 'الوصف'],
  quantity: ['Qty', 'الكمية'],
  unitPrice: ['Unit price', 'سعر الوحدة'],
  discount: ['Discount', 'الخصم'],
  tax: ['Tax', 'الضريبة'],
  total: ['Total', 'الإجمالي'],
};

export const totalsRowLabels: Readonly<Record<string, LabelPair>> = {
  subtotal: ['Subtotal', 'المجموع الفرعي'],
  discount: ['Discount', 'الخصم'],
  tax: ['Tax', 'الضريبة'],
  total: ['Total', 'الإجمالي'],
  paid: ['Paid', 'المدفوع'],
  balance: ['Balance due', 'المتبقي'],
  shipping: ['Delivery', 'التوصيل'],
  codFee: ['COD fee', 'رسوم الدفع عند الاستلام'],
  adjustment: ['Adjustment', 'تسوية'],
  cashTendered: ['Cash received', 'النقد المستلم'],
  change: ['Change', 'الباقي'],
};

export const installmentLabels: Readonly<Record<string, LabelPair>> = {
  title: ['Payment schedule', 'جدول السداد'],
  sequence: ['#', '#'],
  dueDate: ['Due date', 'تاريخ الاستحقاق'],
  amount: ['Amount', 'المبلغ'],
  paid: ['Paid', 'المدفوع'],
  status: ['Status', 'الحالة'],
};

export const installmentStatusLabels: Readonly<Record<string, LabelPair>> = {
  PAID: ['Paid', 'مسدد'],
  PARTIAL: ['Partial', 'مسدد جزئيًا'],
  DUE: ['Due', 'مستحق'],
  OVERDUE: ['Overdue', 'متأخر'],
};

export const notesTermsLabels: Readonly<Record<'notes' | 'terms', LabelPair>> = {
  notes: ['Notes', 'ملاحظات'],
  terms: ['Terms', 'الشروط'],
};

/** Alternative text of a signature image, the same in every template. */
export const signatureAlt = 'Signature';

export const booleanLabels: Readonly<Record<'yes' | 'no', LabelPair>> = {
  yes: ['Yes', 'نعم'],
  no: ['No', 'لا'],
};

const hasOwn = (table: object, key: unknown) => typeof key === 'string' && Object.prototype.hasOwnProperty.call(table, key);

export function labelOf(table: Readonly<Record<string, LabelPair>>, key: unknown, theme: Partial<TemplateTheme> | null | undefined): string {
  if (!hasOwn(table, key)) return '';
  const [english, arabic] = table[key as string];
  return pickLabel(english, arabic, theme);
}

export const ITEM_COLUMN_KEYS: readonly ItemColumnKey[] = ['name', 'description', 'quantity', 'unitPrice', 'discount', 'tax', 'total'];
export const NUMERIC_ITEM_COLUMNS: ReadonlySet<string> = new Set(['quantity', 'unitPrice', 'discount', 'tax', 'total']);

/** The item columns a block lists, known keys only, each once. */
export function itemColumnsOf(columns: unknown): ItemColumnKey[] {
  if (!Array.isArray(columns)) return [];
  const seen = new Set<string>();
  const out: ItemColumnKey[] = [];
  for (const key of columns) {
    if (typeof key === 'string' && (ITEM_COLUMN_KEYS as readonly string[]).includes(key) && !seen.has(key)) {
      seen.add(key);
      out.push(key as ItemColumnKey);
    }
  }
  return out;
}

const THERMAL_WEIGHTS: Record<ItemColumnKey, number> = {
  name: 4,
  description: 3,
  quantity: 1,
  unitPrice: 2.3,
  discount: 2.3,
  tax: 2.3,
  total: 2.5,
};

const round2 = (value: number) => Math.round(value * 100) / 100;

/** Percent widths on a receipt roll: each column's share of the listed columns' weights. */
export function thermalColumnWidths(columns: readonly ItemColumnKey[]): Partial<Record<ItemColumnKey, number>> {
  const sum = columns.reduce((total, key) => total + THERMAL_WEIGHTS[key], 0);
  const out: Partial<Record<ItemColumnKey, number>> = {};
  if (sum <= 0) return out;
  for (const key of columns) out[key] = round2((THERMAL_WEIGHTS[key] / sum) * 100);
  return out;
}

/** Percent widths on paper from the block's own widths; the rest of 100 % is shared by the others. */
export function paperColumnWidths(columns: readonly ItemColumnKey[], widths: unknown): Partial<Record<ItemColumnKey, number>> {
  const out: Partial<Record<ItemColumnKey, number>> = {};
  if (widths === null || typeof widths !== 'object') return out;
  const given = widths as Record<string, unknown>;
  const positive = (key: string) => {
    const value = hasOwn(given, key) ? given[key] : undefined;
    return typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : null;
  };
  const fixed = columns.filter((key) => positive(key) !== null);
  if (fixed.length === 0) return out;
  const sum = fixed.reduce((total, key) => total + positive(key)!, 0);
  const scale = sum > 100 ? 100 / sum : 1;
  const free = columns.filter((key) => positive(key) === null);
  const remaining = Math.max(0, 100 - sum * scale);
  for (const key of columns) {
    const width = positive(key) !== null ? positive(key)! * scale : free.length ? remaining / free.length : 0;
    const rounded = round2(width);
    if (rounded > 0) out[key] = rounded;
  }
  return out;
}

export interface TotalsRow {
  key: string;
  label: string;
  amount: number;
  kind: 'row' | 'extra' | 'tender';
  emphasised: boolean;
}

const TOTALS_SOURCES: Record<string, keyof DocumentContext['totals']> = {
  subtotal: 'subtotal',
  discount: 'discount',
  tax: 'tax',
  total: 'total',
  paid: 'paid',
  balance: 'balanceDue',
};

function amountOf(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

function nonZero(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value) && value !== 0;
}

/**
 * The rows of a totals table in drawing order. A guest check has not been paid: its "paid" row
 * is left out rather than showing a zero that reads like an unpaid sale. An order does not always
 * carry its tax: a check without one leaves the tax row out rather than print a tax of zero on
 * prices that include it.
 */
export function totalsRows(
  rows: unknown,
  context: Pick<DocumentContext, 'totals' | 'kind'> | null | undefined,
  theme: Partial<TemplateTheme> | null | undefined,
  emphasiseTotal: unknown,
): TotalsRow[] {
  const totals = (context?.totals ?? {}) as Partial<DocumentContext['totals']>;
  const out: TotalsRow[] = [];
  const keys = Array.isArray(rows) ? rows : [];
  for (const key of keys) {
    if (key === 'paid' && context?.kind === GUEST_CHECK_KIND) continue;
    if (key === 'tax' && context?.kind === GUEST_CHECK_KIND && (totals.tax === null || totals.tax === undefined)) continue;
    if (key === 'total') {
      for (const extra of ['shipping', 'codFee', 'adjustment'] as const) {
        if (nonZero(totals[extra])) {
          out.push({ key: extra, label: labelOf(totalsRowLabels, extra, theme), amount: totals[extra] as number, kind: 'extra', emphasised: false });
        }
      }
    }
    const source = hasOwn(TOTALS_SOURCES, key) ? TOTALS_SOURCES[key as string] : null;
    out.push({
      key: String(key),
      label: source ? labelOf(totalsRowLabels, key, theme) : '',
      amount: source ? amountOf(totals[source]) : 0,
      kind: 'row',
      emphasised: key === 'total' && emphasiseTotal === true,
    });
  }
  if (totals.cashTendered !== null && totals.cashTendered !== undefined) {
    out.push({ key: 'cashTendered', label: labelOf(totalsRowLabels, 'cashTendered', theme), amount: amountOf(totals.cashTendered), kind: 'tender', emphasised: false });
    if (totals.change !== null && totals.change !== undefined) {
      out.push({ key: 'change', label: labelOf(totalsRowLabels, 'change', theme), amount: amountOf(totals.change), kind: 'tender', emphasised: false });
    }
  }
  return out;
}

/** "BANK_TRANSFER" reads Bank Transfer. */
export function humanizeMethod(method: unknown): string {
  if (method === null || method === undefined) return '';
  return String(method)
    .replace(/_/g, ' ')
    .toLowerCase()
    .replace(/(^|\s)(\S)/g, (_whole, space: string, letter: string) => space + letter.toUpperCase());
}

export function installmentStatusLabel(status: unknown, theme: Partial<TemplateTheme> | null | undefined): string {
  if (status === null || status === undefined || status === '') return '';
  if (hasOwn(installmentStatusLabels, status)) return labelOf(installmentStatusLabels, status, theme);
  return String(status);
}

/** A numeric amount, 0 for anything that is not one. */
export function moneyAmount(value: unknown): number {
  if (typeof value === 'number') return Number.isFinite(value) ? value : 0;
  if (typeof value === 'string' && value.trim()) {
    const number = Number(value);
    return Number.isFinite(number) ? number : 0;
  }
  return 0;
}

/** Discount and tax cells show a dash for nothing rather than a zero amount. */
export function isDashAmount(value: unknown): boolean {
  return moneyAmount(value) === 0;
}
