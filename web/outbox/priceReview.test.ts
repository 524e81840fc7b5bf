import { describe, expect, it } from 'vitest';
import {
  approvalRefusal,
  makePriceApproval,
  offlineCheckoutTenders,
  rebuildOfflineTenders,
  totalsDiffer,
} from './priceReview';
import type { Tender } from '../sale/tenders';

const offline = { subtotal: 8.7, tax: 1.3, discount: 0, total: 10 };

describe('totalsDiffer', () => {
  it.each<[string, Record<string, unknown>, boolean]>([
    ['the same totals', { subtotal: 8.7, tax: 1.3, discount: 0, total: 10 }, false],
    ['the same totals written with noise', { subtotal: 8.700000000000001, tax: 1.3, total: 10 }, false],
    ['a missing server discount counts as 0', { subtotal: 8.7, tax: 1.3, total: 10 }, false],
    ['a higher total', { subtotal: 9.13, tax: 1.37, discount: 0, total: 10.5 }, true],
    ['the same total with another tax split', { subtotal: 8.69, tax: 1.31, discount: 0, total: 10 }, true],
    ['a server discount', { subtotal: 8.7, tax: 1.3, discount: 0.5, total: 10 }, true],
    ['a total that is not a number', { subtotal: 8.7, tax: 1.3, discount: 0, total: 'ten' }, true],
  ])('%s: %s', (_name, server, expected) => {
    expect(totalsDiffer({ offlineTotals: offline }, server)).toBe(expected);
  });

  it('an offline record without a discount equals a server discount of 0', () => {
    expect(totalsDiffer({ offlineTotals: { subtotal: 10, tax: 0, total: 10 } }, { subtotal: 10, tax: 0, discount: 0, total: 10 })).toBe(false);
  });
});

describe('rebuildOfflineTenders', () => {
  const recorded: Tender[] = [{ tenderId: 't1', kind: 'CASH', amount: 10, reference: '', tendered: 20, change: 10 }];

  it.each<[string, number, number, Partial<Tender>]>([
    ['more cash collected for a higher server total', 10.5, 0.5, { amount: 10.5, tendered: 20.5, change: 10 }],
    ['cash handed back for a lower server total', 9.75, -0.25, { amount: 9.75, tendered: 20, change: 10.25 }],
    ['no adjustment', 10, 0, { amount: 10, tendered: 20, change: 10 }],
  ])('%s', (_name, serverTotal, adjustment, expected) => {
    const [tender, ...rest] = rebuildOfflineTenders(recorded, serverTotal, adjustment, 'SAR');
    expect(rest).toEqual([]);
    expect(tender).toMatchObject({ tenderId: 't1', kind: 'CASH', ...expected });
    expect(Math.round((tender.tendered! - tender.change!) * 100)).toBe(Math.round(serverTotal * 100));
  });

  it('folds several recorded tenders into one and reads the amount where nothing was tendered', () => {
    const tenders = [
      { tenderId: 'a', kind: 'CASH', amount: 4, reference: '' },
      { tenderId: 'b', kind: 'CASH', amount: 6, reference: '', tendered: 10, change: 4 },
    ];
    expect(rebuildOfflineTenders(tenders, 10.1, 0.1, 'SAR')).toEqual([
      { tenderId: 'a', kind: 'CASH', amount: 10.1, reference: '', tendered: 14.1, change: 4 },
    ]);
  });

  it('makes a new tender id when none was recorded', () => {
    expect(rebuildOfflineTenders([], 5, 0, 'SAR', () => 'fresh')[0].tenderId).toBe('fresh');
  });
});

describe('price approval', () => {
  it.each<[string, Record<string, unknown>, number, string | null]>([
    ['an adjustment matching the fresh total', { reason: 'New price', cashAdjustment: 0.5 }, 10.5, null],
    ['a refund of the difference', { reason: 'New price', cashAdjustment: -0.25 }, 9.75, null],
    ['an adjustment given as text', { reason: 'New price', cashAdjustment: '0.50' }, 10.5, null],
    ['an adjustment computed against an older total', { reason: 'New price', cashAdjustment: 0.5 }, 10.75, 'errCashAdjustmentMismatch'],
    ['totals no longer differ but an adjustment was given', { reason: 'x', cashAdjustment: 0.5 }, 10, 'errCashAdjustmentMismatch'],
    ['totals no longer differ and the adjustment is 0', { reason: 'x', cashAdjustment: 0 }, 10, null],
    ['no adjustment at all', { reason: 'x' }, 10, 'errCashAdjustmentMismatch'],
    ['an empty adjustment when the totals agree', { reason: 'x', cashAdjustment: '' }, 10, null],
    ['a blank adjustment when the totals agree', { reason: 'x', cashAdjustment: '  ' }, 10, null],
    ['an empty adjustment when the total changed', { reason: 'x', cashAdjustment: '' }, 10.5, 'errCashAdjustmentMismatch'],
    ['a blank reason', { reason: '   ', cashAdjustment: 0.5 }, 10.5, 'errApprovalReason'],
    ['no reason', { cashAdjustment: 0.5 }, 10.5, 'errApprovalReason'],
  ])('%s', (_name, approval, serverTotal, expected) => {
    expect(approvalRefusal(approval, 10, serverTotal, 'SAR')).toBe(expected);
  });

  it('records the trimmed reason, the adjustment, the approved total and who approved it', () => {
    const at = new Date('2026-03-01T12:00:00.000Z');
    expect(makePriceApproval({ reason: ' New list ', cashAdjustment: '0.5', ignored: true }, 10.5, at, 'm1')).toEqual({
      reason: 'New list',
      cashAdjustment: 0.5,
      approvedTotal: 10.5,
      approvedAt: '2026-03-01T12:00:00.000Z',
      memberId: 'm1',
    });
    // An empty field is recorded as the number 0, never as text or NaN.
    expect(makePriceApproval({ reason: 'Same price', cashAdjustment: '' }, 10, at, 'm1').cashAdjustment).toBe(0);
  });

  it('sends no tender for a sale the server prices at 0, and the one rebuilt cash tender otherwise', () => {
    const recorded = [{ tenderId: 'a', kind: 'CASH', amount: 12, reference: '', tendered: 20, change: 8 }];
    expect(offlineCheckoutTenders(recorded, 0, -12, 'SAR')).toEqual([]);
    expect(offlineCheckoutTenders(recorded, 12.5, 0.5, 'SAR')).toEqual([
      { tenderId: 'a', kind: 'CASH', amount: 12.5, reference: '', tendered: 20.5, change: 8 },
    ]);
  });
});
