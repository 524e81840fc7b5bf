// When the server prices an offline sale differently from what the cashier charged, the difference
// is settled in cash and recorded. These rules compare the two prices, check the cashier's approval
// against the fresh server total and rebuild the one cash tender that is sent.
import { fromMinor, toMinor } from '../sale/money';
import type { Quote, Tender } from '../sale/tenders';

/** The cashier's approval of a changed server price, kept on the job. */
export interface PriceApproval {
  reason: string;
  /** Server total minus offline total: positive when more cash was collected, negative when returned. */
  cashAdjustment: number;
  approvedTotal: number;
  approvedAt: string;
  memberId: string | null;
}

/** What the review dialog hands in; anything else it carries is ignored. */
export interface ApprovalInput {
  reason?: unknown;
  cashAdjustment?: unknown;
  [extra: string]: unknown;
}

type Totals = Partial<Pick<Quote, 'total' | 'subtotal' | 'tax' | 'discount'>>;

const comparedFields = ['total', 'subtotal', 'tax', 'discount'] as const;

function offlineMinor(value: unknown): number {
  return value === undefined || value === null || value === 0 ? 0 : toMinor(value, 'SAR');
}

function serverMinor(value: unknown): number {
  return value === undefined || value === null ? 0 : toMinor(value, 'SAR');
}

/**
 * True when any of total, subtotal, tax or discount differs in minor units. A value that is not a
 * number on either side counts as a difference, so the cashier looks at it.
 */
export function totalsDiffer(job: { offlineTotals?: Totals | null }, serverQuote: Totals | null | undefined): boolean {
  const offline = job?.offlineTotals ?? {};
  const server = serverQuote ?? {};
  return comparedFields.some((field) => {
    const a = offlineMinor(offline[field]);
    const b = serverMinor(server[field]);
    return !(a === b);
  });
}

/** The cash adjustment the approval must carry: server total minus offline total, in minor units. */
export function expectedAdjustmentMinor(offlineTotal: unknown, serverTotal: unknown, currency: string): number {
  return toMinor(serverTotal, currency) - toMinor(offlineTotal, currency);
}

/** The approval's adjustment as a number; 0 when there is no approval. */
export function approvalAdjustment(approval: ApprovalInput | null | undefined): number {
  if (!approval) return 0;
  const value = approval.cashAdjustment;
  // An approval must say what cash changed hands; an empty field says none did.
  if (value === undefined) return Number.NaN;
  if (value === null || (typeof value === 'string' && value.trim() === '')) return 0;
  return Number(value);
}

export type ApprovalRefusal = 'errApprovalReason' | 'errCashAdjustmentMismatch';

/** Why the approval cannot be applied to this server total, or null when it can. */
export function approvalRefusal(
  approval: ApprovalInput,
  offlineTotal: unknown,
  serverTotal: unknown,
  currency: string,
): ApprovalRefusal | null {
  if (typeof approval.reason !== 'string' || !approval.reason.trim()) return 'errApprovalReason';
  const given = toMinor(approvalAdjustment(approval), currency);
  return given === expectedAdjustmentMinor(offlineTotal, serverTotal, currency) ? null : 'errCashAdjustmentMismatch';
}

export function makePriceApproval(
  approval: ApprovalInput,
  serverTotal: number,
  approvedAt: Date,
  memberId: string | null,
): PriceApproval {
  return {
    reason: String(approval.reason ?? '').trim(),
    cashAdjustment: approvalAdjustment(approval),
    approvedTotal: serverTotal,
    approvedAt: approvedAt.toISOString(),
    memberId,
  };
}

/**
 * The one cash tender sent for a synced offline sale: the server total, with the extra cash
 * collected added to what was tendered and the cash handed back added to the change, so tendered
 * minus change is the server total whenever the recorded tenders balanced the offline total.
 */
export function rebuildOfflineTenders(
  recorded: Array<Partial<Tender>> | null | undefined,
  serverTotal: number,
  cashAdjustment: number,
  currency: string,
  newId: () => string = () => globalThis.crypto.randomUUID(),
): Tender[] {
  const list = Array.isArray(recorded) ? recorded : [];
  const minor = (value: unknown) => {
    const m = toMinor(value, currency);
    return Number.isFinite(m) ? m : 0;
  };
  const tendered = list.reduce((sum, t) => sum + minor(t?.tendered ?? t?.amount), 0);
  const change = list.reduce((sum, t) => sum + minor(t?.change ?? 0), 0);
  const adjustment = minor(cashAdjustment);
  return [
    {
      tenderId: list[0]?.tenderId || newId(),
      kind: 'CASH',
      amount: fromMinor(toMinor(serverTotal, currency), currency),
      reference: '',
      tendered: fromMinor(tendered + Math.max(0, adjustment), currency),
      change: fromMinor(change + Math.max(0, -adjustment), currency),
    },
  ];
}

/**
 * The tenders sent for a synced offline sale. A sale the server prices at 0 carries none, as any
 * zero-total checkout does: all its cash went back, which the approval's adjustment records.
 */
export function offlineCheckoutTenders(
  recorded: Array<Partial<Tender>> | null | undefined,
  serverTotal: number,
  cashAdjustment: number,
  currency: string,
  newId?: () => string,
): Tender[] {
  if (toMinor(serverTotal, currency) === 0) return [];
  return rebuildOfflineTenders(recorded, serverTotal, cashAdjustment, currency, newId);
}
