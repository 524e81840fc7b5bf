import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, uninstallFakeBridge, type FakeBridge } from '../services/testing/fakeBridge';
import { appState, resetAppState } from '../shell/state';
import { pendingWrites } from './pending';
import type { CheckoutJob, PendingSummary, QueuedAction } from './jobs';
import {
  acquireJobLock,
  advanceDeviceClock,
  assertJobUnchanged,
  countPendingWrites,
  isJobLocked,
  loadJobList,
  persistJob,
  refreshDevicePending,
  resetDeviceClock,
  withJobLock,
} from './outbox';
import { DEVICE_SCOPE, SCOPE, signInCashier } from './testing/fixture';

let bridge: FakeBridge;
const OTHER = 't1:m2:l1:d1';

const job = (id: string, status: CheckoutJob['status'] = 'SUBMITTING', extra: Partial<CheckoutJob> = {}): CheckoutJob => ({
  id,
  scope: SCOPE,
  status,
  submittedAt: new Date().toISOString(),
  payload: { cart: { cartId: `c-${id}`, context: { currency: 'SAR' } }, quote: { total: 10 }, tenders: [] } as never,
  ...extra,
});

function deferred() {
  let resolve!: () => void;
  const promise = new Promise<void>((r) => (resolve = r));
  return { promise, resolve };
}

beforeEach(() => {
  bridge = installFakeBridge();
  signInCashier();
});

afterEach(() => {
  uninstallFakeBridge();
  resetAppState();
  vi.restoreAllMocks();
});

describe('persistJob', () => {
  it('writes the memory list of the current scope, registers the scope and rebuilds the index', async () => {
    const j = job('a');
    appState.outbox.push(j as never);
    await persistJob('outbox', j);
    expect(bridge.store.read(SCOPE, 'outbox')).toEqual([j]);
    expect(bridge.store.read(DEVICE_SCOPE, 'scopes')).toEqual([SCOPE]);
    expect(bridge.store.read<PendingSummary[]>(DEVICE_SCOPE, 'pending-index')).toEqual([
      expect.objectContaining({ id: 'a', scope: SCOPE, kind: 'CHECKOUT', amount: 10 }),
    ]);
    expect(appState.devicePending).toHaveLength(1);
  });

  it('replaces a different object with the same id in the memory list', async () => {
    appState.outbox.push(job('a') as never);
    const newer = job('a', 'COMPLETED');
    await persistJob('outbox', newer);
    expect(appState.outbox).toHaveLength(1);
    expect(bridge.store.read<CheckoutJob[]>(SCOPE, 'outbox')?.[0].status).toBe('COMPLETED');
    expect(appState.devicePending).toEqual([]);
  });

  it('appends to or replaces in the stored list of a scope that is no longer current', async () => {
    bridge.store.write(OTHER, 'outbox', [job('x', 'UNCERTAIN', { scope: OTHER })]);
    await persistJob('outbox', job('y', 'UNCERTAIN', { scope: OTHER }));
    await persistJob('outbox', job('x', 'COMPLETED', { scope: OTHER }));
    expect(bridge.store.read<CheckoutJob[]>(OTHER, 'outbox')?.map((j) => [j.id, j.status])).toEqual([
      ['x', 'COMPLETED'],
      ['y', 'UNCERTAIN'],
    ]);
    expect(appState.outbox).toEqual([]);
    expect(bridge.store.read(DEVICE_SCOPE, 'scopes')).toEqual([OTHER]);
    // Another cashier's open job on this register counts as pending here.
    expect(pendingWrites.value).toBe(1);
  });

  it('fails when the list cannot be written', async () => {
    bridge.failNext('store_save', 'Local storage failed');
    const j = job('a');
    appState.outbox.push(j as never);
    await expect(persistJob('outbox', j)).rejects.toBe('Local storage failed');
  });

  it('writes nothing to a device scope without a register', async () => {
    signInCashier({ deviceId: '' });
    const j = job('a', 'SUBMITTING', { scope: 't1:m1:l1:unassigned' });
    appState.outbox.push(j as never);
    await persistJob('outbox', j);
    expect(bridge.store.entries().map((e) => e.scope)).toEqual(['t1:m1:l1:unassigned']);
    const before = bridge.calls.length;
    expect(await countPendingWrites()).toBe(1);
    expect(bridge.calls.length).toBe(before);
  });

  it('never lets an older list land over a newer one, whatever order the host finishes in', async () => {
    // The first save of the outbox is slow on the host; the second must wait for it.
    const gate = deferred();
    const order: string[] = [];
    const save = (args: Record<string, unknown>) => {
      bridge.store.set(args.scope as string, args.key as string, args.value as string);
      return null;
    };
    let first = true;
    bridge.on('store_save', async (args) => {
      if (args.key === 'outbox' && first) {
        first = false;
        await gate.promise;
      }
      order.push(`${args.key}`);
      return save(args);
    });
    const j = job('a');
    appState.outbox.push(j as never);
    const one = persistJob('outbox', j);
    j.status = 'COMPLETED';
    const two = persistJob('outbox', j);
    await new Promise((r) => setTimeout(r, 5));
    gate.resolve();
    await Promise.all([one, two]);
    expect(bridge.store.read<CheckoutJob[]>(SCOPE, 'outbox')?.[0].status).toBe('COMPLETED');
    expect(order.filter((k) => k === 'outbox')).toHaveLength(2);
  });

  it('keeps the newest 500 finished jobs and every open one when a list is written, in either scope', async () => {
    const day = 86_400_000;
    const finished = (i: number) => job(`done-${i}`, 'COMPLETED', { submittedAt: new Date(Date.now() - i * 60_000).toISOString() });
    const openOld = job('open-old', 'UNCERTAIN', { submittedAt: new Date(Date.now() - 40 * day).toISOString() });
    appState.outbox.push(openOld as never, ...(Array.from({ length: 520 }, (_, i) => finished(i)) as never[]));
    const j = job('new');
    appState.outbox.push(j as never);
    await persistJob('outbox', j);
    const kept = appState.outbox.map((x) => x.id);
    expect(kept).toHaveLength(502);
    expect(kept).toContain('open-old');
    expect(kept).toContain('new');
    expect(kept).toContain('done-499');
    expect(kept).not.toContain('done-500');
    expect(bridge.store.read<CheckoutJob[]>(SCOPE, 'outbox')?.map((x) => x.id)).toEqual(kept);

    // A scope that is no longer current: its stored list is trimmed by the same rule.
    bridge.store.write(OTHER, 'outbox', Array.from({ length: 505 }, (_, i) => ({ ...finished(i), scope: OTHER })));
    await persistJob('outbox', job('late', 'COMPLETED', { scope: OTHER, submittedAt: new Date(Date.now() - 90 * day).toISOString() }));
    const other = bridge.store.read<CheckoutJob[]>(OTHER, 'outbox')!.map((x) => x.id);
    expect(other).toHaveLength(501);
    expect(other).toContain('late');
    expect(other).not.toContain('done-500');
  });
});

describe('device pending index', () => {
  it('adds scopes found only in the index and reads their lists', async () => {
    bridge.store.write(DEVICE_SCOPE, 'scopes', [SCOPE]);
    bridge.store.write(DEVICE_SCOPE, 'pending-index', [{ id: 'z', scope: OTHER, status: 'UNCERTAIN' }]);
    const action: QueuedAction = { id: 'act', path: '/cash-register/open', method: 'POST', body: {}, status: 'UNCERTAIN', submittedAt: '2026-01-01T00:00:00.000Z' };
    bridge.store.write(OTHER, 'actions', [action]);
    expect(await countPendingWrites()).toBe(1);
    expect(bridge.store.read(DEVICE_SCOPE, 'scopes')).toEqual([SCOPE, OTHER]);
    expect(appState.devicePending).toEqual([
      expect.objectContaining({ id: 'act', kind: 'ACTION', memberId: 'm2', amount: null, createdAt: '2026-01-01T00:00:00.000Z' }),
    ]);
  });

  it('runs rebuilds one after another and goes on after a failed one', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    bridge.store.write(DEVICE_SCOPE, 'scopes', [SCOPE]);
    bridge.failNext('store_load', 'Local storage unavailable');
    const first = refreshDevicePending(SCOPE);
    appState.outbox.push(job('b') as never);
    const second = refreshDevicePending(SCOPE);
    await first;
    await second;
    expect(warn).toHaveBeenCalledWith('Could not refresh the register pending list', 'Local storage unavailable');
    expect(appState.devicePending.map((e) => e.id)).toEqual(['b']);
    // A failure of the rebuild asked for by countPendingWrites reaches its caller, and the chain goes on.
    bridge.failNext('store_load', 'Local storage unavailable');
    await expect(countPendingWrites()).rejects.toBe('Local storage unavailable');
    expect(await countPendingWrites()).toBe(1);
  });
});

describe('job locks', () => {
  it('refuses a second operation on a locked job and unlocks after a failure', async () => {
    const j = job('a');
    const gate = deferred();
    const running = withJobLock(j, () => gate.promise);
    expect(isJobLocked('a')).toBe(true);
    expect(isJobLocked(j)).toBe(true);
    await expect(withJobLock(j, () => 1)).rejects.toMatchObject({ key: 'errJobBusy' });
    gate.resolve();
    await running;
    expect(isJobLocked(j)).toBe(false);
    await expect(withJobLock(j, () => Promise.reject(new Error('boom')))).rejects.toThrow('boom');
    expect(isJobLocked(j)).toBe(false);
    expect(isJobLocked('')).toBe(false);
  });

  it('lets only the holder release a lock, and keeps held locks through a reset of the store', async () => {
    const first = acquireJobLock({ id: 'j' });
    first.release();
    const second = acquireJobLock({ id: 'j' });
    first.release(); // a late release by an operation that no longer holds it
    expect(isJobLocked('j')).toBe(true);
    resetAppState();
    expect(isJobLocked('j')).toBe(true);
    bridge.store.write(SCOPE, 'outbox', [job('j', 'SUBMITTING'), job('k', 'SUBMITTING')]);
    signInCashier();
    const loaded = await loadJobList<CheckoutJob>(SCOPE, 'outbox');
    expect(loaded.map((x) => x.status)).toEqual(['SUBMITTING', 'UNCERTAIN']);
    expect(appState.jobLocks).toEqual({ j: true });
    second.release();
    expect([isJobLocked('j'), appState.jobLocks]).toEqual([false, {}]);
  });

  it('assertJobUnchanged stops on a changed status or scope', () => {
    expect(() => assertJobUnchanged(job('a', 'QUEUED'), ['QUEUED'], SCOPE)).not.toThrow();
    expect(() => assertJobUnchanged(job('a', 'SUBMITTING'), ['QUEUED'])).toThrow(expect.objectContaining({ key: 'errJobChanged' }));
    expect(() => assertJobUnchanged(job('a', 'QUEUED'), ['QUEUED'], OTHER)).toThrow(expect.objectContaining({ key: 'errJobChanged' }));
  });
});

describe('device clock', () => {
  it('only ever raises the mark when advancing; a reset may lower it', async () => {
    await advanceDeviceClock(1000);
    expect(bridge.store.read(SCOPE, 'clock')).toBe(1000);
    const saves = bridge.callsOf('store_save').length;
    await advanceDeviceClock(1000);
    await advanceDeviceClock(500);
    expect(appState.lastSeenAt).toBe(1000);
    expect(bridge.callsOf('store_save').length).toBe(saves);
    await resetDeviceClock(200);
    expect(appState.lastSeenAt).toBe(200);
    expect(bridge.store.read(SCOPE, 'clock')).toBe(200);
  });

  it('writes marks in call order, whatever order the host finishes in', async () => {
    const gate = deferred();
    let first = true;
    bridge.on('store_save', async (args) => {
      if (args.key === 'clock' && first) {
        first = false;
        await gate.promise;
      }
      bridge.store.set(args.scope as string, args.key as string, args.value as string);
      return null;
    });
    const one = advanceDeviceClock(1000);
    const two = advanceDeviceClock(2000);
    await new Promise((r) => setTimeout(r, 5));
    gate.resolve();
    await Promise.all([one, two]);
    expect(bridge.store.read(SCOPE, 'clock')).toBe(2000);
  });

  it('keeps the new mark in memory when it cannot be written', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    bridge.failNext('store_save', 'Local storage failed');
    await advanceDeviceClock(5000);
    expect(appState.lastSeenAt).toBe(5000);
    expect(warn).toHaveBeenCalledWith('Could not record the device clock', 'Local storage failed');
  });
});

describe('loadJobList', () => {
  it('turns cut-off sends uncertain and writes back only when something changed', async () => {
    bridge.store.write(SCOPE, 'outbox', [job('a', 'SUBMITTING'), job('b', 'COMPLETED')]);
    const loaded = await loadJobList<CheckoutJob>(SCOPE, 'outbox');
    expect(loaded.map((j) => j.status)).toEqual(['UNCERTAIN', 'COMPLETED']);
    expect(bridge.store.read<CheckoutJob[]>(SCOPE, 'outbox')?.[0].migratedFrom).toBe('SUBMITTING');
    const saves = bridge.callsOf('store_save').length;
    await loadJobList(SCOPE, 'outbox');
    expect(bridge.callsOf('store_save').length).toBe(saves);
  });

  it('writes back a list whose only repair is a refused offline sale', async () => {
    bridge.store.write(SCOPE, 'outbox', [job('a', 'COMPLETED'), job('off', 'REJECTED', { kind: 'OFFLINE_SALE' })]);
    const loaded = await loadJobList<CheckoutJob>(SCOPE, 'outbox');
    expect(loaded.map((j) => j.status)).toEqual(['COMPLETED', 'NEEDS_RECONCILIATION']);
    expect(bridge.store.read<CheckoutJob[]>(SCOPE, 'outbox')?.map((j) => [j.status, j.migratedFrom])).toEqual([
      ['COMPLETED', undefined],
      ['NEEDS_RECONCILIATION', 'REJECTED'],
    ]);
  });
});
