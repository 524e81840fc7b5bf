// Decisions of the receipt view: which template draws a server receipt, at which roll width, what
// the plain local receipt lists, and whether a print may start. Kept apart from the component so
// each rule is a small function with a table of cases.
import { builtinTemplates } from './builtinTemplates';
import { roundHalfUp, toAmount, type AnyRecord, type SaleReceipt } from './documentContext';
import type { DocumentTemplate } from './templateModel';
import { overlayTheme } from './templateStyle';

/**
 * The inputs of `ReceiptView`, each optional:
 * - `receipt`: the server's sale receipt (GET /sales/{id}/receipt). A restaurant guest check is
 *   passed as a receipt whose `sale` is the order (with its `orderNumber` and `items`, and
 *   `completedAt` set to the order's `createdAt`) and whose `tenant` is the check's tenant.
 * - `result`: the sale result of the checkout (`status` "COMPLETED" or "OFFLINE_QUEUED",
 *   `receiptNumber`, `createdAt`, `tenders`); an offline sale prints its local receipt number.
 * - `cart`: the cart of the sale, for its lines and id while the server has no sale.
 * - `offlineTotals`: the offline quote's totals (`subtotal`, `tax`, `discount`, `total`).
 */
export interface ReceiptViewProps {
  receipt?: SaleReceipt | null;
  result?: { status?: string; receiptNumber?: string | null; createdAt?: string; tenders?: unknown[]; [key: string]: unknown } | null;
  cart?: { cartId?: string; lines?: unknown[]; [key: string]: unknown } | null;
  offlineTotals?: { subtotal?: number; tax?: number; discount?: number; total?: number } | null;
}

/** The VAT line of the plain receipt is printed in both languages whatever the screen's. */
export const VAT_LINE_PREFIX = 'VAT / الرقم الضريبي: ';

/** The refusal of a receipt template, worded by its message key when shown. */
export class TemplateRefusal extends Error {
  readonly key = 'templateNoThermal';
  constructor() {
    super('The selected invoice template has no thermal layout. Ask your administrator to repair it in the app.');
    this.name = 'TemplateRefusal';
  }
}

function isRecord(value: unknown): value is AnyRecord {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

/**
 * The template a sale receipt is drawn with: the business's own, else the English classic design.
 * The copy returned carries the default theme with the template's theme laid over it.
 */
export function selectReceiptTemplate(receipt: SaleReceipt | null | undefined): DocumentTemplate {
  const own = isRecord(receipt) && receipt.template !== undefined && receipt.template !== null ? receipt.template : null;
  const chosen = (own ?? builtinTemplates[0]) as DocumentTemplate;
  if (!isRecord(chosen) || !isRecord(chosen.thermalTree) || !Array.isArray(chosen.thermalTree.blocks)) throw new TemplateRefusal();
  return { ...chosen, theme: overlayTheme(chosen.theme) };
}

export function summarizeCashTenders(tenders: unknown): { tendered: number; change: number } | null {
  if (!Array.isArray(tenders)) return null;
  const cash = tenders.filter((t) => isRecord(t) && t.kind === 'CASH' && t.tendered !== null && t.tendered !== undefined) as AnyRecord[];
  if (cash.length === 0) return null;
  let tendered = 0;
  let change = 0;
  for (const tender of cash) {
    tendered += toAmount(tender.tendered);
    change += toAmount(tender.change);
  }
  return { tendered: roundHalfUp(tendered), change: roundHalfUp(change) };
}

/** The roll a receipt is drawn on: the receipt printer's, else the template's, else 80 mm. */
export function receiptWidth(printer: { width?: unknown } | null | undefined, template: DocumentTemplate | null | undefined): string {
  const fromPrinter = printer && typeof printer.width === 'string' && printer.width ? printer.width : '';
  const fromTheme = typeof template?.theme?.thermalWidth === 'string' ? template.theme.thermalWidth : '';
  return fromPrinter || fromTheme || '80mm';
}

export interface PlainLine {
  key: string;
  quantity: unknown;
  item: { name?: unknown; nameAr?: unknown };
  amount: number;
}

/** Lines of the plain receipt: the sale's items (voided ones left out), else the cart's lines. */
export function plainReceiptLines(sale: AnyRecord | null | undefined, cart: ReceiptViewProps['cart']): PlainLine[] {
  const source = isRecord(sale) && Array.isArray(sale.items) ? sale.items : Array.isArray(cart?.lines) ? cart!.lines : [];
  return source
    .filter(isRecord)
    .filter((line) => line.isVoided !== true && line.status !== 'VOIDED')
    .map((line, index) => ({
      key: `${String(line.id ?? line.clientLineId ?? '')}#${index}`,
      quantity: line.quantity,
      item: { name: line.name, nameAr: line.nameAr },
      amount: lineAmount(line),
    }));
}

export function lineAmount(line: AnyRecord): number {
  for (const key of ['totalPrice', 'totalAmount', 'total']) {
    const value = line[key];
    if (value !== undefined && value !== null && value !== '') return toAmount(value);
  }
  return roundHalfUp(toAmount(line.unitPrice) * toAmount(line.quantity));
}

/** An amount of the plain receipt: the sale's own, else the offline totals'; missing is zero. */
export function plainAmount(sale: AnyRecord | null | undefined, saleKey: string, totals: AnyRecord | null | undefined, totalsKey: string): number {
  const own = isRecord(sale) ? sale[saleKey] : undefined;
  if (own !== undefined && own !== null && own !== '') return toAmount(own);
  return toAmount(isRecord(totals) ? totals[totalsKey] : undefined);
}

export function businessName(tenant: AnyRecord | null | undefined, storeTenant: AnyRecord | null | undefined, language: string): string {
  const pick = (value: unknown) => (typeof value === 'string' && value.trim() ? value : '');
  const legal = language === 'ar' ? pick(tenant?.legalNameAr) : pick(tenant?.legalNameEn);
  return legal || pick(tenant?.name) || pick(storeTenant?.name);
}

export interface PrintFacts {
  handoverBlocked: boolean;
  hasSale: boolean;
  templateRefused: boolean;
  resultStatus: string | undefined;
  hasPrinter: boolean;
}

/** Why a print may not start, as a message key; null when it may. */
export function printRefusal(facts: PrintFacts): string | null {
  if (facts.handoverBlocked) return 'invoiceHandoverBlocked';
  if (facts.hasSale && facts.templateRefused) return 'templateNoThermal';
  if (!facts.hasSale && facts.resultStatus !== 'OFFLINE_QUEUED') return 'retrieveServerReceipt';
  if (!facts.hasPrinter) return 'noPrinter';
  return null;
}

/** The document a print job belongs to: the server sale, else the local receipt, else the cart. */
export function receiptDocumentId(sale: AnyRecord | null | undefined, result: ReceiptViewProps['result'], cart: ReceiptViewProps['cart']): string {
  if (isRecord(sale) && sale.id !== undefined && sale.id !== null && sale.id !== '') return String(sale.id);
  if (result?.receiptNumber) return String(result.receiptNumber);
  return `preview-${cart?.cartId ?? ''}`;
}
