import { describe, expect, it } from 'vitest';
import {
  buildAutoReconciliation,
  buildManualReconciliation,
  canCancelOfflineSale,
  getReconcileOutcomeKey,
  isReconcilable,
  manualReconcileRefusal,
  matchListedSale,
  needsAutoReconcile,
  saleNumberOf,
} from './reconcileRules';
import type { AnyJob, CheckoutJob, JobStatus } from './jobs';
import type { CheckoutPayload } from '../sale/tenders';

const SUBMITTED = Date.parse('2026-03-01T00:00:00.000Z');
const payload = { cart: { cartId: 'c1' }, quote: { total: 10 }, tenders: [] } as unknown as CheckoutPayload;
const job = (status: JobStatus, extra: Partial<CheckoutJob> = {}): CheckoutJob => ({
  id: 'k1',
  status,
  submittedAt: new Date(SUBMITTED).toISOString(),
  payload,
  ...extra,
});

describe('needsAutoReconcile', () => {
  it.each<[string, AnyJob | null, { locked?: boolean; now?: number }, boolean]>([
    ['no job', null, {}, false],
    ['a final job', job('COMPLETED'), {}, false],
    ['a locked job', job('REVIEW'), { locked: true }, false],
    ['REVIEW', job('REVIEW'), { now: SUBMITTED + 1 }, true],
    ['NEEDS_RECONCILIATION', job('NEEDS_RECONCILIATION', { payload: undefined, kind: 'OFFLINE_SALE' }), {}, true],
    ['UNCERTAIN inside its same-key window', job('UNCERTAIN'), { now: SUBMITTED + 82_799_999 }, false],
    ['UNCERTAIN once the window has passed', job('UNCERTAIN'), { now: SUBMITTED + 82_800_000 }, true],
    ['SUBMITTING once the window has passed', job('SUBMITTING'), { now: SUBMITTED + 90_000_000 }, true],
    ['UNCERTAIN with the clock set back before its submission', job('UNCERTAIN'), { now: SUBMITTED - 1 }, true],
    ['a queued offline sale', job('QUEUED', { payload: undefined, kind: 'OFFLINE_SALE' }), {}, false],
    ['a sale under price review', job('PRICE_REVIEW', { payload: undefined, kind: 'OFFLINE_SALE' }), {}, false],
  ])('%s: %s', (_name, j, options, expected) => {
    expect(needsAutoReconcile(j, options)).toBe(expected);
  });
});

describe('isReconcilable', () => {
  it.each<[JobStatus, boolean, boolean]>([
    ['SUBMITTING', false, true],
    ['UNCERTAIN', false, true],
    ['REVIEW', false, true],
    ['NEEDS_RECONCILIATION', false, true],
    ['UNCERTAIN', true, false],
    ['QUEUED', false, false],
    ['PRICE_REVIEW', false, false],
    ['COMPLETED', false, false],
    ['CANCELLED', false, false],
  ])('%s locked=%s: %s', (status, locked, expected) => {
    expect(isReconcilable(job(status), locked)).toBe(expected);
  });
});

describe('matchListedSale', () => {
  it.each<[string, Array<Record<string, unknown>>, string | null]>([
    ['a sale listed under the job key', [{ id: 's1', idempotencyKey: 'k1' }], 's1'],
    ['a sale whose checkout key is the transport key', [{ id: 's2', idempotencyKey: 'other', checkoutKey: 'k1:rq1' }], 's2'],
    ['a sale whose checkout key is the job key', [{ id: 's3', checkoutKey: 'k1' }], 's3'],
    ['a sale naming neither key never matches', [{ id: 's4', saleNumber: 'N-4' }], null],
    ['a sale of another key', [{ id: 's5', idempotencyKey: 'k2', checkoutKey: 'k2' }], null],
    ['the first matching sale after others', [{ id: 'x' }, { id: 's6', idempotencyKey: 'k1' }], 's6'],
    ['empty keys never match', [{ id: 's7', idempotencyKey: '', checkoutKey: '' }], null],
  ])('%s', (_name, sales, expected) => {
    expect(matchListedSale(sales, { id: 'k1', transportKey: 'k1:rq1' })?.id ?? null).toBe(expected);
  });

  it('an answer that is not a list matches nothing', () => {
    expect(matchListedSale({ id: 'k1' }, { id: 'k1' })).toBeNull();
  });

  it('names the sale by sale number, else receipt number, else id', () => {
    expect(saleNumberOf({ saleNumber: 'S-1', receiptNumber: 'R-1', id: 'i' })).toBe('S-1');
    expect(saleNumberOf({ receiptNumber: 'R-1', id: 'i' })).toBe('R-1');
    expect(saleNumberOf({ id: 'i' })).toBe('i');
    expect(saleNumberOf({})).toBeNull();
  });
});

describe('reconciliation records', () => {
  const by = { memberId: 'm1', memberName: 'Noor' };
  const at = new Date('2026-03-02T00:00:00.000Z');

  it('records an automatic match', () => {
    expect(buildAutoReconciliation({ id: 's1', receiptNumber: 'R-9' }, 'REVIEW', by, at)).toEqual({
      outcome: 'COMPLETED',
      saleNumber: 'R-9',
      saleId: 's1',
      reason: 'Found on the server by idempotency key',
      automatic: true,
      previousStatus: 'REVIEW',
      memberId: 'm1',
      memberName: 'Noor',
      reconciledAt: '2026-03-02T00:00:00.000Z',
    });
  });

  it('records a manual finding with trimmed texts and no sale id', () => {
    expect(buildManualReconciliation('NOT_PROCESSED', '  ', ' Card declined ', 'UNCERTAIN', by, at)).toEqual({
      outcome: 'NOT_PROCESSED',
      saleNumber: null,
      reason: 'Card declined',
      previousStatus: 'UNCERTAIN',
      memberId: 'm1',
      memberName: 'Noor',
      reconciledAt: '2026-03-02T00:00:00.000Z',
    });
  });

  it.each<[string, AnyJob, unknown, unknown, string | null]>([
    ['a completed sale', job('UNCERTAIN'), 'COMPLETED', 'Seen in dashboard', null],
    ['a manual entry of an offline sale', job('NEEDS_RECONCILIATION', { kind: 'OFFLINE_SALE' }), 'MANUAL_ENTRY', 'abc', null],
    ['a manual entry of an online checkout', job('UNCERTAIN'), 'MANUAL_ENTRY', 'abc', 'errReconcileOutcome'],
    ['an unknown outcome', job('UNCERTAIN'), 'MAYBE', 'abc', 'errReconcileOutcome'],
    ['no outcome', job('UNCERTAIN'), undefined, 'abc', 'errReconcileOutcome'],
    ['two letters and a blank', job('UNCERTAIN'), 'COMPLETED', 'ab ', 'errReconcileReason'],
    ['a queued offline sale', job('QUEUED', { kind: 'OFFLINE_SALE' }), 'COMPLETED', 'abc', 'errNotReconcilable'],
    ['a final job', job('RESOLVED'), 'COMPLETED', 'abc', 'errNotReconcilable'],
  ])('%s', (_name, j, outcome, reason, expected) => {
    expect(manualReconcileRefusal(j, outcome, reason)).toBe(expected);
  });

  it('labels unknown outcomes as not processed', () => {
    expect(getReconcileOutcomeKey('MANUAL_ENTRY')).toBe('reconcileManualEntry');
    expect(getReconcileOutcomeKey('SOMETHING')).toBe('reconcileNotProcessed');
  });
});

describe('canCancelOfflineSale', () => {
  const offline = (status: JobStatus, extra: Partial<CheckoutJob> = {}) =>
    job(status, { kind: 'OFFLINE_SALE', payload: undefined, ...extra });
  it.each<[string, CheckoutJob, unknown, boolean]>([
    ['a queued sale with a reason', offline('QUEUED'), 'Customer left', true],
    ['a sale under price review with a reason', offline('PRICE_REVIEW'), 'Refused new price', true],
    ['a blank reason', offline('QUEUED'), '  ', false],
    ['a sale already priced for sending', offline('PRICE_REVIEW', { payload }), 'x', false],
    ['a refused sale', offline('NEEDS_RECONCILIATION'), 'x', false],
  ])('%s', (_name, j, reason, expected) => {
    expect(canCancelOfflineSale(j, reason)).toBe(expected);
  });
});
