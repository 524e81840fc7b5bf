// Decisions of the sales workspace: list paths, the refund form's record, its checks and the body
// of a refund or void.
import { toMinor } from '../sale/money';

export const SALES_PAGE_SIZE = 50;

export interface SaleItem {
  id: string;
  name?: string;
  nameAr?: string;
  totalPrice?: number | string | null;
  totalAmount?: number | string | null;
}

export interface SaleSummary {
  [key: string]: unknown;
  id: string;
  saleNumber?: string;
  status?: string;
  createdAt?: string;
  totalAmount?: number | string | null;
}

export interface ReceiptSale extends SaleSummary {
  items?: SaleItem[];
}

export type RefundStatus = 'REFUNDED' | 'VOIDED';
export type RefundMethod = 'CASH' | 'CARD' | 'BANK_TRANSFER';

export interface RefundRequest {
  status: RefundStatus;
  refundReason: string;
  refundMethod: RefundMethod;
  createCreditNote: boolean;
  skipStockRestore: boolean;
  refundItemIds?: string[];
  refundAmount?: number | string;
}

export const refundMethods: ReadonlyArray<{ value: RefundMethod; key: string }> = [
  { value: 'CASH', key: 'cash' },
  { value: 'CARD', key: 'card' },
  { value: 'BANK_TRANSFER', key: 'transfer' },
];

function amountOf(value: unknown): number {
  const number = Number(value);
  return value === undefined || value === null || value === '' || !Number.isFinite(number) ? 0 : number;
}

export function salesListPath(locationId: string, search: string, page: number): string {
  const query = new URLSearchParams([
    ['locationId', locationId],
    ['search', search],
    ['page', String(page)],
    ['limit', String(SALES_PAGE_SIZE)],
  ]);
  return `/sales?${query.toString()}`;
}

export function receiptPath(saleId: string): string {
  return `/sales/${encodeURIComponent(saleId)}/receipt`;
}

export function initialRefundRequest(sale: Pick<ReceiptSale, 'totalAmount'> | null | undefined): RefundRequest {
  return {
    status: 'REFUNDED',
    refundReason: '',
    refundMethod: 'CASH',
    createCreditNote: true,
    skipStockRestore: false,
    refundAmount: amountOf(sale?.totalAmount),
  };
}

export function itemTotal(item: SaleItem): number {
  if (item.totalPrice !== undefined && item.totalPrice !== null && item.totalPrice !== '') return amountOf(item.totalPrice);
  return amountOf(item.totalAmount);
}

export function isVoid(form: Pick<RefundRequest, 'status'>): boolean {
  return form.status === 'VOIDED';
}

export function tickedItems(sale: ReceiptSale | null | undefined, ticked: readonly string[]): SaleItem[] {
  const items = sale?.items ?? [];
  return ticked.map((id) => items.find((item) => item.id === id)).filter((item): item is SaleItem => !!item);
}

/** The amount the request moves: the whole sale for a void, the ticked items, else the typed amount. */
export function requestAmount(form: RefundRequest, sale: ReceiptSale | null | undefined, ticked: readonly string[]): number {
  if (isVoid(form)) return amountOf(sale?.totalAmount);
  if (ticked.length) return tickedItems(sale, ticked).reduce((sum, item) => sum + toMinor(itemTotal(item)), 0) / 100;
  return amountOf(form.refundAmount);
}

/**
 * Why the form cannot go to its confirmation yet, as a message key, or '' when it can. The amount
 * is checked in minor units: at least 0.01, at most the sale's total, no more than two decimals.
 */
export function refundFormError(form: RefundRequest, sale: ReceiptSale | null | undefined, ticked: readonly string[]): string {
  if (!isVoid(form) && !ticked.length) {
    const raw = String(form.refundAmount ?? '').trim();
    if (!/^\d+(\.\d{1,2})?$/.test(raw)) return 'refundAmountInvalid';
    const minor = toMinor(Number(raw));
    if (minor < 1 || minor > toMinor(amountOf(sale?.totalAmount))) return 'refundAmountInvalid';
  }
  const reason = form.refundReason.trim();
  if (reason.length < 3 || form.refundReason.length > 1000) return 'reasonRequired';
  return '';
}

/**
 * The PATCH body. A void reverses the whole sale, so it carries neither item ids nor an amount;
 * a refund carries the ticked items, or else the amount.
 */
export function refundBody(form: RefundRequest, ticked: readonly string[]): Record<string, unknown> {
  const body: Record<string, unknown> = {
    status: form.status,
    refundReason: form.refundReason,
    refundMethod: form.refundMethod,
    createCreditNote: true,
    skipStockRestore: false,
  };
  if (isVoid(form)) return body;
  if (ticked.length) body.refundItemIds = [...ticked];
  else body.refundAmount = Number(form.refundAmount);
  return body;
}

export function canRefund(sale: Pick<ReceiptSale, 'status'> | null | undefined, mayRefund: boolean): boolean {
  return !!sale && sale.status === 'COMPLETED' && mayRefund;
}
