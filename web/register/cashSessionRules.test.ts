import { describe, expect, it } from 'vitest';
import {
  activeShiftTemplates,
  buildCloseBody,
  buildOpenBody,
  cashVariance,
  closeBlockers,
  closingOptions,
  confirmPressCounts,
  dayCloseAllowed,
  formatCount,
  hasUnfinishedCart,
  movementRefusal,
  needsReconciliationCount,
  openingCountRefusal,
  parseCount,
  preselectedRecipient,
  readinessClear,
  recipientsPath,
  reportLines,
  RequestCounter,
  type CloseFacts,
} from './cashSessionRules';

describe('cash counts as typed', () => {
  it.each([
    [0, 0],
    [12.5, 12.5],
    ['12.50', 12.5],
    [' 7 ', 7],
    [0.1 + 0.2, 0.3], // binary noise is not a third decimal
    ['', null],
    ['  ', null],
    [null, null],
    ['12abc', null],
    ['abc', null],
    [-1, null],
    [10.005, null],
    [Number.NaN, null],
    [Number.POSITIVE_INFINITY, null],
  ])('%j reads as %j', (typed, expected) => {
    expect(parseCount(typed as never)).toBe(expected);
  });

  it.each([
    ['', 'openingCountRequired'],
    ['abc', 'openingCountRequired'],
    [-5, 'openingCountRequired'],
    [10.005, 'errCountDecimals'],
    [0, null],
    [250.75, null],
  ])('an opening count of %j is refused with %j', (typed, key) => {
    expect(openingCountRefusal(typed as never)).toBe(key);
  });

  it.each([
    ['CASH_IN', 5, 'float', null],
    ['CASH_DROP', '0.01', 'safe', null],
    ['TIP', 5, 'x', 'errMovementType'],
    ['CASH_OUT', 0, 'x', 'errMovementAmount'],
    ['CASH_OUT', 1.234, 'x', 'errMovementAmount'],
    ['CASH_OUT', 'ten', 'x', 'errMovementAmount'],
    ['CASH_OUT', 1, '   ', 'errMovementReason'],
    ['CASH_OUT', 1, 'x'.repeat(501), 'errMovementReason'],
  ])('a movement %s of %j is refused with the key in the table', (type, amount, reason, key) => {
    expect(movementRefusal(type, amount as never, reason)).toBe(key);
  });
});

describe('variance and the close', () => {
  it.each([
    ['', 50, 0],
    [100, 99.996, 0],
    [100, 99.994, 0.01],
    [97.5, 100, -2.5],
    [10.1, 10, 0.1],
    ['abc', 10, 0],
  ])('counted %j against expected %j differs by %j', (counted, expected, variance) => {
    expect(cashVariance(counted as never, expected)).toBe(variance);
  });

  const ok: CloseFacts = { counted: 100, expected: 100, pendingWrites: 0, unfinishedCart: false, recipient: 'safe_1', notes: '' };
  it.each([
    ['everything in order', {}, []],
    ['an empty drawer without recipient', { counted: 0, expected: 0, recipient: '' }, []],
    ['no count', { counted: '' }, ['countedRequired']],
    ['a count with three decimals', { counted: 100.005 }, ['countedRequired']],
    ['pending writes and a cart', { pendingWrites: 2, unfinishedCart: true }, ['pendingWrites', 'unfinishedCart']],
    ['cash without recipient', { recipient: '' }, ['recipientRequired']],
    ['a difference with two-letter notes', { counted: 90, notes: ' ab  ' }, ['varianceReason']],
    ['a difference explained', { counted: 90, notes: 'Paid the cleaner' }, []],
    ['a difference with a three-letter note among blanks', { counted: 90, notes: '  abc ' }, []],
    ['a difference under half a halala', { counted: 100, expected: 99.996 }, []],
  ])('%s', (_name, change, blockers) => {
    expect(closeBlockers({ ...ok, ...(change as Partial<CloseFacts>) })).toEqual(blockers);
  });

  it.each([
    [{ review: true, armed: true, reviewStartedAt: 1000 }, 1600, true],
    [{ review: true, armed: true, reviewStartedAt: 1000 }, 1599, false],
    [{ review: true, armed: false, reviewStartedAt: 1000 }, 5000, false],
    [{ review: false, armed: true, reviewStartedAt: 1000 }, 5000, false],
    // A clock set back after the review began never counts as time passed.
    [{ review: true, armed: true, reviewStartedAt: 1000 }, 500, false],
  ])('a confirm press in %j at %d counts: %s', (state, now, counts) => {
    expect(confirmPressCounts(state, now)).toBe(counts);
  });

  it('sends the handover only with cash to hand over, to the field of the chosen party', () => {
    const base = { sessionId: 'cs_1', notes: 'n', recipient: 'r_1' };
    expect(buildCloseBody({ ...base, counted: 0, deliveryParty: 'STAFF' })).toEqual({ sessionId: 'cs_1', actualClosing: 0, notes: 'n' });
    expect(buildCloseBody({ ...base, counted: 5, deliveryParty: 'STAFF' })).toEqual({
      sessionId: 'cs_1',
      actualClosing: 5,
      notes: 'n',
      deliveryParty: 'STAFF',
      deliveredToMemberId: 'r_1',
    });
    expect(buildCloseBody({ ...base, counted: 5, deliveryParty: 'TREASURY' })).toMatchObject({ deliveryParty: 'TREASURY', closeToSafeId: 'r_1' });
    expect(buildOpenBody({ locationId: 'l 1', deviceId: '', openingBalance: 0, shiftId: '' })).toEqual({ locationId: 'l 1', posDeviceId: null, openingBalance: 0 });
    expect(buildOpenBody({ locationId: 'l', deviceId: 'd', openingBalance: 5, shiftId: 's' })).toMatchObject({ posShiftId: 's' });
    expect(recipientsPath('loc/1', 'STAFF')).toBe('/cash-register/closing-options?locationId=loc%2F1&kind=member&limit=100');
    expect(recipientsPath('loc', 'TREASURY')).toContain('kind=safe');
  });
});

describe('server answers', () => {
  it('keeps only active shift templates, from a list or its shifts member', () => {
    const shifts = [{ id: 'a', name: 'A', isActive: true }, { id: 'b', name: 'B', isActive: false }, { id: '', name: 'C', isActive: true }, null];
    expect(activeShiftTemplates({ shifts }).map((s) => s.id)).toEqual(['a']);
    expect(activeShiftTemplates(shifts).map((s) => s.id)).toEqual(['a']);
    expect(activeShiftTemplates(null)).toEqual([]);
  });

  it.each([
    [[{ id: 'only', name: 'Olaya treasury' }], 'only'],
    [[{ id: 'a', name: 'A' }, { id: 'b', name: 'B' }], ''],
    [[], ''],
  ])('preselects the recipient of %j: %j', (answer, chosen) => {
    expect(preselectedRecipient(closingOptions(answer))).toBe(chosen);
  });

  it('reads recipients from a list or a wrapped list and drops entries without an id', () => {
    expect(closingOptions({ options: [{ id: 7, name: 'Safe' }, { name: 'no id' }] })).toEqual([{ id: '7', name: 'Safe' }]);
    expect(closingOptions({ data: [{ id: 'm', name: 'M' }] })).toEqual([{ id: 'm', name: 'M' }]);
  });

  it('turns a report into lines in member order: methods from objects, a grouped sale count, bare names without a label', () => {
    const labels = new Set(['report_grossSales', 'report_salesCount']);
    const lines = reportLines(
      { totals: { grossSales: 120.5, byMethod: { CASH: 100, CARD: 20.5, note: 'x' }, salesCount: 1234, shiftLabel: 'Morning', mystery: 3 } },
      (key) => labels.has(key),
    );
    expect(lines).toEqual([
      { label: { key: 'report_grossSales' }, value: { kind: 'money', value: 120.5 } },
      { label: { method: 'CASH' }, value: { kind: 'money', value: 100 } },
      { label: { method: 'CARD' }, value: { kind: 'money', value: 20.5 } },
      { label: { key: 'report_salesCount' }, value: { kind: 'count', value: 1234 } },
      { label: { text: 'shiftLabel' }, value: { kind: 'text', value: 'Morning' } },
      { label: { text: 'mystery' }, value: { kind: 'money', value: 3 } },
    ]);
    expect(reportLines({ summary: { net: 1 } }, () => true)).toEqual([{ label: { key: 'report_net' }, value: { kind: 'money', value: 1 } }]);
    expect(reportLines({}, () => true)).toEqual([]);
    expect(formatCount(1234)).toBe('1,234');
  });

  it.each([
    ['all blockers at 0', { hardBlockers: [{ count: 0 }, { count: 0 }] }, 'End of day', true, true],
    ['an empty list', { hardBlockers: [] }, 'End of day', true, true],
    ['no list', {}, 'End of day', false, true],
    ['a blocker counting', { hardBlockers: [{ count: 2 }] }, 'End of day', false, false],
    ['a short reason', { hardBlockers: [] }, ' ab ', true, false],
  ])('readiness with %s: clear %s, close allowed %s', (_name, readiness, reason, clear, allowed) => {
    expect(readinessClear(readiness)).toBe(clear);
    expect(dayCloseAllowed(true, readiness, reason)).toBe(allowed);
  });

  it('does not allow a day close before readiness is loaded', () => {
    expect(dayCloseAllowed(false, { hardBlockers: [] }, 'End of day')).toBe(false);
  });
});

describe('what blocks a shift close', () => {
  it.each([
    [null, null, false],
    [{ lines: [] }, null, false],
    [{ lines: [1] }, null, true],
    [{ lines: [1] }, { status: 'COMPLETED' }, false],
    [{ lines: [1] }, { status: 'OFFLINE_QUEUED' }, false],
    [{ lines: [1] }, { status: 'REVIEW' }, true],
  ])('cart %j with result %j is unfinished: %s', (cart, result, unfinished) => {
    expect(hasUnfinishedCart(cart as never, result)).toBe(unfinished);
  });

  it('counts open work that needs reconciliation or may have taken money, here and at other cashiers', () => {
    const open = (w: { status?: unknown }) => w.status !== 'REJECTED';
    const own = [{ status: 'NEEDS_RECONCILIATION' }, { status: 'UNCERTAIN', moneyMayBeCollected: true }, { status: 'UNCERTAIN' }, { status: 'REJECTED', moneyMayBeCollected: true }];
    expect(needsReconciliationCount(own, [{ status: 'NEEDS_RECONCILIATION' }, { status: 'QUEUED' }], open)).toBe(3);
  });

  it('lets only the newest request of a kind apply its answer', () => {
    const counter = new RequestCounter();
    const first = counter.next();
    const second = counter.next();
    expect([counter.isLatest(first), counter.isLatest(second)]).toEqual([false, true]);
  });
});
