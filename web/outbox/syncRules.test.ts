import { describe, expect, it } from 'vitest';
import { isSyncEligible, orderForSync, syncStopsAfter } from './syncRules';
import type { AnyJob, CheckoutJob, FailureClass, JobStatus } from './jobs';
import type { CheckoutPayload } from '../sale/tenders';

const NOW = Date.parse('2026-03-01T12:00:00.000Z');
const payload = { cart: { cartId: 'c1' }, quote: { total: 10 }, tenders: [] } as unknown as CheckoutPayload;
const online = (status: JobStatus, extra: Partial<CheckoutJob> = {}): CheckoutJob => ({
  id: 'k',
  scope: 'S',
  status,
  payload,
  submittedAt: new Date(NOW - 1000).toISOString(),
  ...extra,
});
const offline = (status: JobStatus, extra: Partial<CheckoutJob> = {}): CheckoutJob => ({
  id: 'o',
  scope: 'S',
  kind: 'OFFLINE_SALE',
  status,
  createdAt: new Date(NOW - 1000).toISOString(),
  ...extra,
});

describe('isSyncEligible', () => {
  it.each<[string, AnyJob, { currentScope?: string; locked?: boolean }, boolean]>([
    ['a queued offline sale', offline('QUEUED'), {}, true],
    ['an offline sale waiting for price review', offline('PRICE_REVIEW'), {}, false],
    ['an offline sale needing reconciliation', offline('NEEDS_RECONCILIATION'), {}, false],
    ['an offline sale already priced and uncertain', offline('UNCERTAIN', { payload, submittedAt: new Date(NOW - 1000).toISOString() }), {}, true],
    ['an uncertain checkout inside its window', online('UNCERTAIN'), {}, true],
    ['a checkout cut off while submitting', online('SUBMITTING'), {}, true],
    ['an uncertain checkout past its window', online('UNCERTAIN', { submittedAt: new Date(NOW - 82_800_000).toISOString() }), {}, false],
    ['a checkout in REVIEW', online('REVIEW'), {}, false],
    ['a job of another scope', offline('QUEUED', { scope: 'OTHER' }), {}, false],
    ['a job without scope', offline('QUEUED', { scope: undefined }), {}, true],
    ['a locked job', offline('QUEUED'), { locked: true }, false],
    ['a queued action', { id: 'a', scope: 'S', status: 'UNCERTAIN', path: '/x', method: 'POST', body: {}, submittedAt: new Date(NOW).toISOString() }, {}, false],
  ])('%s: %s', (_name, job, ctx, expected) => {
    expect(isSyncEligible(job, { currentScope: ctx.currentScope ?? 'S', locked: ctx.locked ?? false, now: NOW })).toBe(expected);
  });
});

describe('orderForSync', () => {
  it('sends oldest first by sale time or submission time, keeping list order for ties', () => {
    const jobs = [
      online('UNCERTAIN', { id: 'late', submittedAt: '2026-03-01T10:00:00.000Z' }),
      offline('QUEUED', { id: 'early', createdAt: '2026-03-01T08:00:00.000Z' }),
      offline('QUEUED', { id: 'tie-a', createdAt: '2026-03-01T09:00:00.000Z' }),
      online('UNCERTAIN', { id: 'tie-b', submittedAt: '2026-03-01T09:00:00.000Z' }),
      offline('QUEUED', { id: 'no-time', createdAt: undefined }),
    ];
    expect(orderForSync(jobs).map((j) => j.id)).toEqual(['early', 'tie-a', 'tie-b', 'late', 'no-time']);
  });
});

describe('syncStopsAfter', () => {
  const keyed = (key: string) => Object.assign(new Error(key), { key });
  it.each<[string, unknown, FailureClass, boolean]>([
    ['identity changed', keyed('errIdentityChanged'), 'TRANSIENT', true],
    ['another register or scope', keyed('errOriginalContext'), 'TRANSIENT', true],
    ['a sale needing manual reconciliation', keyed('errOfflineManual'), 'TRANSIENT', false],
    ['a cash adjustment mismatch', keyed('errCashAdjustmentMismatch'), 'TRANSIENT', false],
    ['the server unreachable', new Error('Connection failed'), 'TRANSIENT', true],
    ['the session ended', new Error('expired'), 'SESSION', true],
    ['a refused checkout', new Error('refused'), 'REJECTED', false],
    ['a request still in flight elsewhere', new Error('in flight'), 'UNCERTAIN', false],
  ])('%s', (_name, error, failureClass, expected) => {
    expect(syncStopsAfter(error, failureClass)).toBe(expected);
  });
});
