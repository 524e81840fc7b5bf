import { describe, expect, it } from 'vitest';
import {
  applyJobFailure,
  canRetrySameKey,
  finalJobStatuses,
  FINISHED_JOBS_IN_FULL,
  FINISHED_JOBS_KEPT,
  fullJob,
  isSettledJob,
  isOpenJob,
  jobStatuses,
  keepNewestFinished,
  migrateJobs,
  migrationChanged,
  pruneJobs,
  serializeJobItems,
  serializeJobList,
  settleFinishedJobs,
  summarizeJob,
  type CheckoutJob,
  type FailureClass,
  type FailureTexts,
  type JobStatus,
  type QueuedAction,
} from './jobs';
import type { CheckoutPayload } from '../sale/tenders';

const payload = (tenders: Array<{ kind: string; amount: number; reference: string }> = []): CheckoutPayload =>
  ({
    cart: { cartId: 'cart-1', context: { currency: 'SAR' } },
    quote: { total: 25 },
    tenders: tenders.map((t, i) => ({ tenderId: `t${i}`, ...t })),
  }) as unknown as CheckoutPayload;

const job = (status: JobStatus, extra: Partial<CheckoutJob> = {}): CheckoutJob => ({
  id: 'k1',
  scope: 't:m:l:d',
  status,
  submittedAt: '2026-01-01T00:00:00.000Z',
  payload: payload(),
  ...extra,
});

describe('status set', () => {
  it.each<[unknown, boolean]>([
    ['SUBMITTING', true],
    ['NEEDS_RECONCILIATION', true],
    ['COMPLETED', false],
    ['REJECTED', false],
    ['CANCELLED', false],
    ['RESOLVED', false],
    [undefined, true],
    ['SOMETHING_NEW', true],
  ])('%s open: %s', (status, open) => {
    expect(isOpenJob({ status })).toBe(open);
  });

  it('a missing job is not open', () => {
    expect(isOpenJob(null)).toBe(false);
  });
});

describe('summarizeJob', () => {
  it('summarises an online checkout', () => {
    expect(summarizeJob(job('UNCERTAIN', { memberId: 'm9', memberName: 'Noor' }), 't:m:l:d')).toEqual({
      id: 'k1',
      scope: 't:m:l:d',
      kind: 'CHECKOUT',
      memberId: 'm9',
      memberName: 'Noor',
      status: 'UNCERTAIN',
      amount: 25,
      currency: 'SAR',
      createdAt: '2026-01-01T00:00:00.000Z',
      localReceipt: null,
    });
  });

  it('summarises an action: no amount or currency, member from the scope', () => {
    const action: QueuedAction = {
      id: 'a1',
      path: '/cash-register/open',
      method: 'POST',
      body: {},
      status: 'SUBMITTING',
      submittedAt: '2026-01-02T00:00:00.000Z',
    };
    expect(summarizeJob(action, 't:m7:l:d')).toMatchObject({
      kind: 'ACTION',
      memberId: 'm7',
      memberName: null,
      amount: null,
      currency: null,
      createdAt: '2026-01-02T00:00:00.000Z',
    });
  });

  it('summarises an unsent offline sale from its own records', () => {
    const offline = {
      id: 'o1',
      kind: 'OFFLINE_SALE',
      status: 'QUEUED',
      draftCart: { cartId: 'c', context: { currency: 'USD' } },
      offlineTotals: { total: 12 },
      createdAt: '2026-01-03T00:00:00.000Z',
      localReceipt: 'OFF-1-abcdefgh',
    } as unknown as CheckoutJob;
    expect(summarizeJob(offline, 'preview')).toMatchObject({
      kind: 'OFFLINE_SALE',
      memberId: null,
      amount: 12,
      currency: 'USD',
      localReceipt: 'OFF-1-abcdefgh',
    });
  });
});

describe('migrateJobs', () => {
  it('repairs interrupted sends and refused offline sales, leaving the rest alone', () => {
    const stored = [
      job('SUBMITTING', { id: 'locked' }),
      job('SUBMITTING', { id: 'cut-off' }),
      job('REJECTED', { id: 'offline', kind: 'OFFLINE_SALE' }),
      job('REJECTED', { id: 'online' }),
      { id: 'act', path: '/x', method: 'POST', body: null, status: 'REJECTED' },
      null,
      'junk',
    ];
    const migrated = migrateJobs<CheckoutJob>(stored, ['locked']);
    expect(migrated.map((j) => (j && typeof j === 'object' ? [j.status, j.migratedFrom] : j))).toEqual([
      ['SUBMITTING', undefined],
      ['UNCERTAIN', 'SUBMITTING'],
      ['NEEDS_RECONCILIATION', 'REJECTED'],
      ['REJECTED', undefined],
      ['REJECTED', undefined],
      null,
      'junk',
    ]);
    expect(stored[1]).toMatchObject({ status: 'SUBMITTING' });
    expect(migrationChanged(stored, migrated)).toBe(true);
    expect(migrationChanged(stored.slice(3), migrateJobs(stored.slice(3)))).toBe(false);
  });

  it('gives an empty list for anything but a list', () => {
    expect(migrateJobs(null)).toEqual([]);
    expect(migrateJobs({ length: 1 })).toEqual([]);
  });
});

describe('canRetrySameKey', () => {
  const at = (ms: number) => Date.parse('2026-01-01T00:00:00.000Z') + ms;
  it.each<[string, CheckoutJob, number, boolean]>([
    ['inside the window', job('UNCERTAIN'), at(82_799_999), true],
    ['at the end of the window', job('UNCERTAIN'), at(82_800_000), false],
    ['REVIEW inside the window', job('REVIEW'), at(1000), true],
    ['SUBMITTING inside the window', job('SUBMITTING'), at(1000), true],
    ['final', job('COMPLETED'), at(1000), false],
    ['needs reconciliation', job('NEEDS_RECONCILIATION'), at(1000), false],
    ['no payload', job('QUEUED', { payload: undefined }), at(1000), false],
    ['no submission time', job('UNCERTAIN', { submittedAt: undefined }), at(1000), false],
    ['unreadable submission time', job('UNCERTAIN', { submittedAt: 'yesterday' }), at(1000), false],
    ['at the submission time', job('UNCERTAIN'), at(0), true],
    ['clock set back before the submission', job('UNCERTAIN'), at(-1), false],
  ])('%s', (_name, j, now, expected) => {
    expect(canRetrySameKey(j, now)).toBe(expected);
  });
});

describe('applyJobFailure', () => {
  const texts: FailureTexts = {
    signInRequired: 'Sign in again.',
    offlineRefusal: (code) => (code === 'OFFLINE_SALE_TOO_OLD' ? 'Too old.' : 'Refused.'),
    quoteRefreshCodes: ['POS_QUOTE_EXPIRED', 'POS_QUOTE_MISMATCH'],
  };
  const err = (message: string, status?: number, code?: string) => Object.assign(new Error(message), { status, code });
  const now = new Date('2026-02-01T10:00:00.000Z');

  it.each<[string, CheckoutJob, unknown, FailureClass, boolean, Partial<CheckoutJob>]>([
    ['session leaves the status', job('UNCERTAIN'), err('expired', 401), 'SESSION', false, { status: 'UNCERTAIN', error: 'Sign in again.', errorStatus: 401 }],
    ['uncertain', job('SUBMITTING'), err('in flight', 409, 'IDEMPOTENCY_IN_FLIGHT'), 'UNCERTAIN', false, { status: 'UNCERTAIN', errorCode: 'IDEMPOTENCY_IN_FLIGHT' }],
    ['transient', job('SUBMITTING'), Object.assign(new Error('down'), { code: 'TRANSIENT' }), 'TRANSIENT', false, { status: 'UNCERTAIN', error: 'down', errorStatus: null }],
    ['refused online', job('SUBMITTING'), err('bad', 400, 'X'), 'REJECTED', false, { status: 'REJECTED', error: 'bad' }],
    ['refused offline sale', job('SUBMITTING', { kind: 'OFFLINE_SALE' }), err('late ', 422, 'OFFLINE_SALE_TOO_OLD'), 'REJECTED', true, { status: 'NEEDS_RECONCILIATION', error: 'Too old. late' }],
    ['quote refresh code', job('SUBMITTING'), err('mismatch', 409, 'POS_QUOTE_MISMATCH'), 'REJECTED', false, { status: 'REJECTED', quoteRefreshRequired: true }],
    ['a bare text', job('SUBMITTING'), 'host said no', 'TRANSIENT', false, { status: 'UNCERTAIN', error: 'host said no', errorCode: null }],
  ])('%s', (_name, j, error, cls, offline, expected) => {
    applyJobFailure(j, error, cls, texts, { offline, now });
    expect(j).toMatchObject({ ...expected, failedAt: '2026-02-01T10:00:00.000Z' });
  });

  it("isolates the server's own words after an Arabic refusal", () => {
    const arabic: FailureTexts = { ...texts, offlineRefusal: () => 'رفض الخادم هذا البيع.' };
    const j = job('SUBMITTING', { kind: 'OFFLINE_SALE' });
    applyJobFailure(j, err('Period closed. ', 422, 'OFFLINE_PERIOD_CLOSED'), 'REJECTED', arabic, { offline: true, now });
    expect(j.error).toBe('رفض الخادم هذا البيع. \u2068Period closed.\u2069');
  });

  it('records tenders that may have been collected outside the system', () => {
    const card = job('SUBMITTING', {
      payload: payload([
        { kind: 'CASH', amount: 5, reference: '' },
        { kind: 'CARD', amount: 15, reference: 'AUTH1' },
        { kind: 'BANK_TRANSFER', amount: 5, reference: '' },
        { kind: 'GIFT_CARD', amount: 1, reference: 'G' },
      ]),
    });
    applyJobFailure(card, err('no', 400), 'REJECTED', texts, { now });
    expect(card.moneyMayBeCollected).toBe(true);
    expect(card.collectedTenders).toEqual([
      { kind: 'CARD', amount: 15, reference: 'AUTH1' },
      { kind: 'BANK_TRANSFER', amount: 5, reference: null },
    ]);

    const cash = job('SUBMITTING', { payload: payload([{ kind: 'CASH', amount: 5, reference: '' }, { kind: 'GIFT_CARD', amount: 20, reference: 'G' }]) });
    applyJobFailure(cash, err('no', 400), 'REJECTED', texts, { now });
    expect(cash.moneyMayBeCollected).toBeUndefined();
    expect(cash.collectedTenders).toBeUndefined();
  });
});

describe('pruneJobs', () => {
  const day = 24 * 60 * 60 * 1000;
  const now = Date.parse('2026-06-01T00:00:00.000Z');
  const at = (ageDays: number) => new Date(now - ageDays * day).toISOString();
  const finished = (i: number, ageDays: number, status: JobStatus = 'COMPLETED'): CheckoutJob =>
    job(status, { id: `f${i}`, submittedAt: at(ageDays) });
  const ids = (list: Array<{ id: string }>) => list.map((j) => j.id);

  it('leaves a list of up to 500 finished jobs alone, however old', () => {
    const list = Array.from({ length: FINISHED_JOBS_KEPT }, (_, i) => finished(i, 400 + i));
    expect(pruneJobs(list)).toBe(list);
  });

  it('keeps the newest 500 finished jobs whatever their age, in list order', () => {
    // Recent jobs beside old ones: the 500 kept are the newest, never the recent ones dropped
    // because something old is there too.
    const recent = Array.from({ length: 600 }, (_, i) => finished(i, i / 100)); // f0 newest
    const old = Array.from({ length: 5 }, (_, i) => finished(1000 + i, 90 + i));
    const kept = ids(pruneJobs([...old, ...recent]));
    expect(kept).toEqual(recent.slice(0, 500).map((j) => j.id));
  });

  it('times a job by its latest record: a late reconciliation keeps an old sale', () => {
    const list: CheckoutJob[] = [
      job('RESOLVED', {
        id: 'reconciled-today',
        submittedAt: at(200),
        reconciliation: { reconciledAt: at(0) } as CheckoutJob['reconciliation'],
      }),
      job('CANCELLED', { id: 'cancelled-today', kind: 'OFFLINE_SALE', createdAt: at(100), cancelledAt: at(0), submittedAt: undefined }),
      ...Array.from({ length: 500 }, (_, i) => finished(i, 1 + i / 1000)),
    ];
    const kept = ids(pruneJobs(list));
    expect(kept.slice(0, 2)).toEqual(['reconciled-today', 'cancelled-today']);
    expect(kept).toHaveLength(500);
    expect(kept).not.toContain('f499');
  });

  // An open job of any status, however old, stays: dropping one loses a sale or its reason.
  it.each(jobStatuses.filter((s) => !finalJobStatuses.includes(s)))('keeps an old %s job', (status) => {
    const open = job(status, { id: 'open', kind: 'OFFLINE_SALE', submittedAt: at(400), createdAt: at(400) });
    const list = [open, ...Array.from({ length: 501 }, (_, i) => finished(i, i / 10))];
    const kept = ids(pruneJobs(list));
    expect(kept[0]).toBe('open');
    expect(kept).toHaveLength(501);
    expect(kept).not.toContain('f500');
  });

  it.each<[string, Partial<CheckoutJob> & { status?: unknown }]>([
    ['no status', { status: undefined }],
    ['an unknown status', { status: 'ON_HOLD' as JobStatus }],
  ])('counts a job with %s as open', (_name, extra) => {
    const odd = { ...job('COMPLETED', { id: 'odd', submittedAt: at(400) }), ...extra } as CheckoutJob;
    const list = [odd, ...Array.from({ length: 501 }, (_, i) => finished(i, i / 10))];
    expect(ids(pruneJobs(list))).toContain('odd');
  });

  it('keeps the job being written, locked jobs and jobs without a readable time, beside the newest 500', () => {
    const list: CheckoutJob[] = [
      finished(9000, 300),
      finished(9001, 301),
      job('COMPLETED', { id: 'no-time', submittedAt: undefined }),
      job('COMPLETED', { id: 'bad-time', submittedAt: 'last week' }),
      ...Array.from({ length: 510 }, (_, i) => finished(i, i / 10)),
    ];
    const kept = ids(pruneJobs(list, ['f9000', 'f9001']));
    expect(kept.slice(0, 4)).toEqual(['f9000', 'f9001', 'no-time', 'bad-time']);
    expect(kept).toHaveLength(504);
    expect(kept).toContain('f499');
    expect(kept).not.toContain('f500');
  });

  it('keeps queued actions by the same rule', () => {
    const action = (i: number, status: JobStatus, ageDays: number): QueuedAction => ({
      id: `a${i}`,
      path: '/cash-register/movements',
      method: 'POST',
      body: null,
      status,
      submittedAt: at(ageDays),
    });
    const list = [action(-1, 'UNCERTAIN', 60), ...Array.from({ length: 520 }, (_, i) => action(i, 'COMPLETED', i / 10))];
    const kept = ids(pruneJobs(list));
    expect(kept).toHaveLength(501);
    expect(kept[0]).toBe('a-1');
    expect(kept).not.toContain('a500');
  });
});

describe('keepNewestFinished', () => {
  // The shape of a print job: its own statuses and its own time field.
  interface Printed {
    id: string;
    status: string;
    requestedAt: string;
  }
  const rules = {
    isFinished: (j: Printed) => j.status === 'SENT',
    timeOf: (j: Printed) => Date.parse(j.requestedAt),
  };
  const printed = (i: number, status = 'SENT'): Printed => ({
    id: `p${i}`,
    status,
    requestedAt: new Date(Date.UTC(2026, 0, 1) + i * 60_000).toISOString(),
  });

  it('works for any list given what finished means and where its time is', () => {
    const list = [printed(0, 'SUBMITTING'), ...Array.from({ length: 8 }, (_, i) => printed(i + 1))];
    const kept = keepNewestFinished(list, rules, [], 3).map((j) => j.id);
    expect(kept).toEqual(['p0', 'p6', 'p7', 'p8']);
    expect(keepNewestFinished(list, rules, ['p1'], 3).map((j) => j.id)).toEqual(['p0', 'p1', 'p6', 'p7', 'p8']);
  });

  it('breaks equal times by list order, so the later entry stays', () => {
    const same = (id: string): Printed => ({ id, status: 'SENT', requestedAt: '2026-01-01T00:00:00.000Z' });
    const kept = keepNewestFinished([same('a'), same('b'), same('c')], rules, [], 2).map((j) => j.id);
    expect(kept).toEqual(['b', 'c']);
  });
});

describe('serializeJobList', () => {
  it('gives exactly the JSON of the list and notices a job that is no longer final', () => {
    const done = job('COMPLETED', { id: 'done' });
    const open = job('UNCERTAIN', { id: 'open' });
    const list: unknown[] = [done, open, null, 'text', 3];
    expect(serializeJobList(list)).toBe(JSON.stringify(list));
    expect(serializeJobList(list)).toBe(JSON.stringify(list));
    open.status = 'COMPLETED';
    expect(serializeJobList(list)).toBe(JSON.stringify(list));
    // Not a transition the outbox makes, but a changed status is never written stale.
    done.status = 'UNCERTAIN';
    done.error = 'changed';
    expect(serializeJobList(list)).toBe(JSON.stringify(list));
    expect(serializeJobList([])).toBe('[]');
  });
});

describe('finished sales held as their text', () => {
  const at = (minute: number) => new Date(Date.UTC(2026, 0, 1, 8, minute)).toISOString();
  // Oldest first, as a day's list grows: finished online sales around what must stay whole.
  function day(): CheckoutJob[] {
    const sales = Array.from({ length: FINISHED_JOBS_IN_FULL + 10 }, (_, i) =>
      job('COMPLETED', { id: `sale${i}`, submittedAt: at(i), payload: { ...payload(), cart: { cartId: `cart${i}` } } as CheckoutPayload }),
    );
    return [
      job('COMPLETED', { id: 'offline', kind: 'OFFLINE_SALE', submittedAt: at(0) }),
      job('REJECTED', { id: 'money', moneyMayBeCollected: true, submittedAt: at(0) }),
      job('COMPLETED', { id: 'held', submittedAt: at(0) }),
      ...sales,
      job('UNCERTAIN', { id: 'open', submittedAt: at(0) }),
    ];
  }

  it('keeps the newest whole, writes the same text, and gives each older one back whole', () => {
    const list: unknown[] = day();
    const before = JSON.stringify(list);
    const originals = [...list];
    settleFinishedJobs(list, serializeJobItems(list), ['held']);

    const settled = list.filter(isSettledJob) as CheckoutJob[];
    expect(settled.map((entry) => entry.id)).toEqual(Array.from({ length: 10 }, (_, i) => `sale${i}`));
    expect(settled.every((entry) => entry.status === 'COMPLETED' && entry.scope === 't:m:l:d')).toBe(true);
    // Offline sales, money to acknowledge, held jobs, open jobs and the newest finished stay whole.
    for (const id of ['offline', 'money', 'held', 'open', `sale${FINISHED_JOBS_IN_FULL + 9}`, 'sale10']) {
      const index = list.findIndex((entry) => (entry as CheckoutJob).id === id);
      expect(list[index]).toBe(originals[index]);
    }
    expect(serializeJobList(list)).toBe(before);
    expect(list.map((entry) => fullJob(entry))).toEqual(originals);
    expect(fullJob(list[0])).toBe(list[0]);

    // Settling again changes nothing; pruning treats the held entries by their own times.
    const again = [...list];
    settleFinishedJobs(list, serializeJobItems(list), ['held']);
    expect(list).toEqual(again);
    const pruned = keepNewestFinished(list, { isFinished: () => true, timeOf: (entry) => Date.parse(String((fullJob(entry) as CheckoutJob).submittedAt)) }, [], 5);
    expect(pruned.map((entry) => (entry as CheckoutJob).id)).toEqual(
      Array.from({ length: 5 }, (_, i) => `sale${FINISHED_JOBS_IN_FULL + 5 + i}`),
    );
    expect(pruneJobs(list, ['held'])).toBe(list);
  });

  it('prunes finished sales held as text by their own times: 600 settled come down to the newest 500', () => {
    const list: unknown[] = Array.from({ length: 600 }, (_, i) =>
      job('COMPLETED', { id: `sale${i}`, submittedAt: new Date(Date.UTC(2026, 0, 1) + i * 60_000).toISOString() }),
    );
    settleFinishedJobs(list, serializeJobItems(list));
    expect(list.filter(isSettledJob)).toHaveLength(600 - FINISHED_JOBS_IN_FULL);
    const kept = pruneJobs(list).map((entry) => (entry as CheckoutJob).id);
    expect(kept).toEqual(Array.from({ length: FINISHED_JOBS_KEPT }, (_, i) => `sale${100 + i}`));
  });

  it('leaves a list of few finished sales as it is', () => {
    const list: unknown[] = day().slice(0, 20);
    const originals = [...list];
    settleFinishedJobs(list, serializeJobItems(list));
    expect(list).toEqual(originals);
    expect(list.some(isSettledJob)).toBe(false);
  });
});
