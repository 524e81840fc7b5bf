import { describe, expect, it } from 'vitest';
import { FINISHED_JOBS_KEPT, pruneJobs, type CheckoutJob, type QueuedAction } from './jobs';
import {
  actionControls,
  canCancelReviewed,
  canSyncReviewed,
  emptyStateKey,
  heldLinesText,
  initialCashAdjustment,
  isolate,
  joinLine,
  labelled,
  jobControls,
  listedJobs,
  receiptPlan,
  reconcileChoices,
  reconcileValid,
  type CardContext,
  type RecoveryJob,
} from './recoveryRules';

const NOW = Date.parse('2026-12-17T10:00:00.000Z');
const minutesAgo = (m: number) => new Date(NOW - m * 60_000).toISOString();
const payload = { cart: { cartId: 'c' }, quote: { total: 20 }, tenders: [] } as unknown as CheckoutJob['payload'];
const free: CardContext = { locked: false, busy: false, online: true, now: NOW };

function job(fields: Partial<RecoveryJob>): RecoveryJob {
  return { id: 'j', status: 'UNCERTAIN', submittedAt: minutesAgo(5), ...fields } as RecoveryJob;
}

/** Which buttons a card offers, and which of them are disabled ("!"). */
function offered(j: RecoveryJob, ctx: CardContext = free): string[] {
  const controls = jobControls(j, ctx);
  return Object.entries(controls)
    .filter(([, c]) => c)
    .map(([name, c]) => `${name}${c!.disabled ? '!' : ''}${name === 'review' ? `:${(c as { key: string }).key}` : ''}`);
}

describe('outbox cards', () => {
  it.each([
    ['a REVIEW checkout inside its window', job({ status: 'REVIEW', payload }), ['retry', 'reconcile']],
    ['an UNCERTAIN checkout past its window', job({ payload, submittedAt: minutesAgo(24 * 60) }), ['reconcile']],
    ['a queued offline sale', job({ kind: 'OFFLINE_SALE', status: 'QUEUED' }), ['review:reviewOfflineSale', 'receipt']],
    ['an offline sale held for price review', job({ kind: 'OFFLINE_SALE', status: 'PRICE_REVIEW' }), ['review:reviewPrice', 'receipt']],
    ['an offline sale that needs reconciliation', job({ kind: 'OFFLINE_SALE', status: 'NEEDS_RECONCILIATION' }), ['reconcile', 'receipt']],
    ['a cancelled offline sale', job({ kind: 'OFFLINE_SALE', status: 'CANCELLED' }), []],
    ['a completed offline sale', job({ kind: 'OFFLINE_SALE', status: 'COMPLETED', payload }), ['receipt']],
    ['a refused card payment that may have taken money', job({ status: 'REJECTED', payload, moneyMayBeCollected: true }), ['acknowledge']],
    [
      'the same, acknowledged',
      job({ status: 'REJECTED', payload, moneyMayBeCollected: true, moneyAcknowledged: { at: 'x', memberId: null, memberName: '' } }),
      [],
    ],
  ])('%s offers %j', (_name, j, buttons) => {
    expect(offered(j)).toEqual(buttons);
  });

  it('disables retry offline or locked, and review, reconcile and acknowledge only while locked', () => {
    expect(offered(job({ status: 'REVIEW', payload }), { ...free, online: false })).toEqual(['retry!', 'reconcile']);
    expect(offered(job({ kind: 'OFFLINE_SALE', status: 'QUEUED' }), { ...free, locked: true })).toEqual(['review!:reviewOfflineSale', 'receipt']);
    expect(offered(job({ kind: 'OFFLINE_SALE', status: 'QUEUED' }), { ...free, busy: true })).toEqual(['review:reviewOfflineSale', 'receipt!']);
    expect(offered(job({ status: 'REJECTED', moneyMayBeCollected: true }), { ...free, locked: true })).toEqual(['acknowledge!']);
  });

  it('lists newest first, open ones and unsettled money warnings only, unless the history is shown', () => {
    const list = [
      job({ id: 'old', status: 'COMPLETED' }),
      job({ id: 'money', status: 'REJECTED', moneyMayBeCollected: true }),
      job({ id: 'open', status: 'UNCERTAIN' }),
      job({ id: 'refused', status: 'REJECTED' }),
    ];
    expect(listedJobs(list, false).map((j) => j.id)).toEqual(['open', 'money']);
    expect(listedJobs(list, true).map((j) => j.id)).toEqual(['refused', 'open', 'money', 'old']);
  });

  it('keeps an unsettled money warning when old finished jobs leave the stored list', () => {
    const finished = Array.from({ length: FINISHED_JOBS_KEPT + 1 }, (_, i) => job({ id: `done${i}`, status: 'COMPLETED', submittedAt: minutesAgo(i) }));
    const warning = job({ id: 'money', status: 'REJECTED', moneyMayBeCollected: true, submittedAt: minutesAgo(10_000) });
    const settled = job({ ...warning, id: 'settled', moneyAcknowledged: { at: minutesAgo(9_999), memberId: null, memberName: '' } });
    const kept = pruneJobs([warning, settled, ...finished]).map((j) => j.id);
    expect(kept).toContain('money');
    expect(kept).not.toContain('settled');
  });

  it.each([
    [0, 0, 0, false, 'noPending'],
    [0, 0, 0, true, 'noRecords'],
    [0, 0, 1, false, null],
    [1, 0, 0, true, null],
  ])('with %d jobs, %d actions, %d others and history %s the empty text is %j', (jobs, actions, others, history, key) => {
    expect(emptyStateKey(jobs, actions, others, history)).toBe(key);
  });
});

describe('action cards', () => {
  const action = (fields: Partial<QueuedAction>) =>
    ({ id: 'a', path: '/cash-register/close', method: 'POST', body: {}, status: 'UNCERTAIN', submittedAt: minutesAgo(5), ...fields }) as QueuedAction;
  it.each([
    ['an uncertain action', action({}), ['retry', 'reconcile']],
    ['one that needs reconciliation', action({ status: 'NEEDS_RECONCILIATION' }), ['reconcile']],
    ['one sent a day ago', action({ submittedAt: minutesAgo(23 * 60) }), ['reconcile']],
    ['one dated ahead of the clock', action({ submittedAt: minutesAgo(-10) }), ['reconcile']],
    ['a completed one', action({ status: 'COMPLETED' }), []],
  ])('%s offers %j', (_name, a, buttons) => {
    const controls = actionControls(a, free);
    expect(Object.entries(controls).filter(([, c]) => c).map(([n]) => n)).toEqual(buttons);
  });
});

describe('receipts', () => {
  it.each([
    ['a completed sale', job({ status: 'COMPLETED', result: { status: 'COMPLETED', saleId: 's1' } }), true, { kind: 'server', saleId: 's1' }],
    ['without the right to view sales', job({ status: 'COMPLETED', result: { status: 'COMPLETED', saleId: 's1' } }), false, { kind: 'denied' }],
    [
      'an offline sale found on the server by its key',
      job({ kind: 'OFFLINE_SALE', status: 'RESOLVED', reconciliation: { automatic: true, saleId: 's2' } as never }),
      true,
      { kind: 'server', saleId: 's2' },
    ],
    [
      'an offline sale recorded as completed by hand',
      job({ kind: 'OFFLINE_SALE', status: 'RESOLVED', reconciliation: { outcome: 'COMPLETED', saleNumber: 'S-1' } as never }),
      true,
      { kind: 'local' },
    ],
    ['a queued offline sale', job({ kind: 'OFFLINE_SALE', status: 'QUEUED' }), true, { kind: 'local' }],
  ])('%s shows %j', (_name, j, mayView, plan) => {
    expect(receiptPlan(j, mayView)).toEqual(plan);
  });
});

describe('the reconcile and review dialogs', () => {
  it.each([
    ['', '', 'Checked the records', false],
    ['NOT_PROCESSED', '', ' ab ', false],
    ['NOT_PROCESSED', '', 'Card was declined', true],
    ['COMPLETED', '   ', 'Found in the dashboard', false],
    ['COMPLETED', 'S-000042', 'Found in the dashboard', true],
    ['COMPLETED', 'S'.repeat(101), 'Found in the dashboard', false],
    ['MANUAL_ENTRY', '', 'x'.repeat(501), false],
  ])('outcome %j, sale number %j and reason %j may be submitted: %s', (outcome, number, reason, valid) => {
    expect(reconcileValid(outcome, number, reason)).toBe(valid);
  });

  it('offers manual entry for offline sales only', () => {
    expect(reconcileChoices(job({}))).toEqual(['COMPLETED', 'NOT_PROCESSED']);
    expect(reconcileChoices(job({ kind: 'OFFLINE_SALE' }))).toContain('MANUAL_ENTRY');
  });

  it.each([
    [{ offlineTotals: { total: 10 }, serverQuote: { total: 12.35 } }, 2.35],
    [{ offlineTotals: { total: 10.1 }, serverQuote: { total: 10 } }, -0.1],
    [{ offlineTotals: { total: 10 } }, -10],
    [{ offlineTotals: { total: 10 }, serverQuote: { total: 0 } }, -10],
  ])('starts the cash adjustment of %j at %d', (fields, adjustment) => {
    expect(initialCashAdjustment(fields as Partial<CheckoutJob>)).toBe(adjustment);
  });

  it.each([
    [{ locked: false, online: true, reason: 'Price changed', confirmed: true }, true, true],
    [{ locked: false, online: false, reason: 'Price changed', confirmed: true }, false, true],
    [{ locked: true, online: true, reason: 'Price changed', confirmed: true }, false, false],
    [{ locked: false, online: true, reason: '  ', confirmed: true }, false, false],
    [{ locked: false, online: true, reason: 'Price changed', confirmed: false }, false, false],
  ])('review %j: sync %s, cancel %s', (facts, sync, cancel) => {
    expect(canSyncReviewed(facts)).toBe(sync);
    expect(canCancelReviewed(facts)).toBe(cancel);
  });

  it('writes a held cart as quantities and names', () => {
    expect(heldLinesText([{ quantity: 2, name: 'Latte' }, { quantity: 1, name: 'Croissant' }], (l) => String(l.name))).toBe('2 × Latte, 1 × Croissant');
  });
});

describe('values inside Arabic lines', () => {
  it.each([
    ['OFF-0012', 'ar', '\u2068OFF-0012\u2069'],
    ['نقد', 'ar', 'نقد'],
    ['', 'ar', ''],
    ['OFF-0012', 'en', 'OFF-0012'],
  ])('%j in %s reads %j', (value, language, shown) => {
    expect(isolate(value, language)).toBe(shown);
  });

  it('joins a line with the separator and labels a value', () => {
    expect(joinLine(['Huda', '', 'S-1'], 'en')).toBe('Huda · S-1');
    expect(joinLine(['هدى', 'S-1'], 'ar')).toBe('هدى · \u2068S-1\u2069');
    expect(labelled('الإيصال', 'R-1', 'ar')).toBe('الإيصال: \u2068R-1\u2069');
  });
});
