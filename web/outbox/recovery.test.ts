import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeBridge, uninstallFakeBridge, type FakeBridge } from '../services/testing/fakeBridge';
import { appState, resetAppState } from '../shell/state';
import type { CheckoutJob } from './jobs';
import { persistJob } from './outbox';
import { acknowledgeCollectedMoney, loadJobReceipt } from './recovery';
import type { RecoveryJob } from './recoveryRules';
import { SCOPE, signInCashier } from './testing/fixture';

let bridge: FakeBridge;

beforeEach(() => {
  bridge = installFakeBridge();
  signInCashier({ scopes: ['sales:create', 'sales:view'] });
});

afterEach(() => {
  uninstallFakeBridge();
  resetAppState();
});

describe('a refused payment that may have taken money', () => {
  it('stays stored as refused and records who settled it, written past the cached text of the finished job', async () => {
    const refused = { id: 'j1', scope: SCOPE, status: 'REJECTED', moneyMayBeCollected: true, submittedAt: new Date().toISOString() } as RecoveryJob;
    appState.outbox.push(refused);
    await persistJob('outbox', refused); // the list's text of the finished job is now cached
    await acknowledgeCollectedMoney(appState.outbox[0] as RecoveryJob);
    const [stored] = bridge.store.read<RecoveryJob[]>(SCOPE, 'outbox')!;
    expect(stored).toMatchObject({ id: 'j1', status: 'REJECTED', moneyAcknowledged: { memberId: 'm1', memberName: 'Noor Haddad' } });
    expect((appState.outbox[0] as RecoveryJob).moneyAcknowledged).toBeDefined();
    await expect(acknowledgeCollectedMoney(appState.outbox[0] as RecoveryJob)).rejects.toMatchObject({ key: 'errJobChanged' });
  });
});

describe('the receipt of a job', () => {
  it('fetches the server receipt of a booked sale, by its encoded id, and none for a sale still on the device', async () => {
    bridge.route('GET', '/sales/s%201/receipt', { status: 200, body: { sale: { id: 's 1' } } });
    const booked = { id: 'j', status: 'COMPLETED', result: { status: 'COMPLETED', saleId: 's 1' } } as CheckoutJob;
    expect(await loadJobReceipt(booked)).toEqual({ denied: false, receipt: { sale: { id: 's 1' } } });
    expect(await loadJobReceipt({ id: 'k', kind: 'OFFLINE_SALE', status: 'QUEUED' } as CheckoutJob)).toEqual({ denied: false, receipt: null });
    appState.principal!.scopes = ['sales:create'];
    expect(await loadJobReceipt(booked)).toEqual({ denied: true });
    expect(bridge.apiCalls()).toHaveLength(1);
  });
});
