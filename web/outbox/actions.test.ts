import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeBridge, uninstallFakeBridge, type FakeBridge } from '../services/testing/fakeBridge';
import { appState, resetAppState } from '../shell/state';
import { queueAction, runAction, updateSaleStatus } from './actions';
import type { QueuedAction } from './jobs';
import { FakeSalesServer } from './testing/fakeSalesServer';
import { SCOPE, signInCashier } from './testing/fixture';

let bridge: FakeBridge;
let server: FakeSalesServer;
const actions = () => appState.actions as QueuedAction[];
const stored = () => bridge.store.read<QueuedAction[]>(SCOPE, 'actions') ?? [];

beforeEach(() => {
  bridge = installFakeBridge();
  server = new FakeSalesServer().attach(bridge);
  signInCashier({ scopes: ['sales:create', 'cashRegister:manage'] });
});

afterEach(() => {
  uninstallFakeBridge();
  resetAppState();
});

describe('queueAction', () => {
  it('writes the action first, sends it with its own key and gives the answer', async () => {
    const body = { amount: 50, type: 'IN' };
    const answer = await queueAction('/cash-register/movements', body);
    expect(answer).toEqual({ ok: true, path: '/cash-register/movements' });
    const [action] = actions();
    expect(action).toMatchObject({ path: '/cash-register/movements', method: 'POST', status: 'COMPLETED', error: '', scope: SCOPE, memberName: 'Noor Haddad' });
    expect(server.actions).toEqual([{ key: action.id, path: '/cash-register/movements', method: 'POST', body }]);
    const order = bridge.calls.map((c) => (c.name === 'api_request' ? 'send' : `${c.name}:${c.args.key}`));
    expect(order.indexOf('store_save:actions')).toBeLessThan(order.indexOf('send'));
    expect(stored()[0]).not.toHaveProperty('result');
    body.amount = 999;
    expect(action.body).toEqual({ amount: 50, type: 'IN' });
  });

  it('allows one open write per path until the earlier one is settled', async () => {
    bridge.failNext('api_request', 'TRANSIENT: timed out');
    await expect(queueAction('/cash-register/movements', { amount: 1 })).rejects.toMatchObject({ code: 'TRANSIENT' });
    expect(actions()[0].status).toBe('UNCERTAIN');
    await expect(queueAction('/cash-register/movements', { amount: 2 })).rejects.toMatchObject({ key: 'errReconcileEarlier' });
    await queueAction('/cash-register/close', {}); // another path is fine
    actions()[0].status = 'RESOLVED';
    await queueAction('/cash-register/movements', { amount: 2 });
    expect(actions().map((a) => a.status)).toEqual(['RESOLVED', 'COMPLETED', 'COMPLETED']);
  });

  it('makes a refused action final, with no collected money', async () => {
    server.intercept(() => ({ status: 422, body: { error: { code: 'SHIFT_OPEN', message: 'A shift is open' } } }));
    await expect(queueAction('/cash-register/open', {})).rejects.toMatchObject({ status: 422 });
    expect(stored()[0]).toMatchObject({ status: 'REJECTED', error: 'A shift is open', errorCode: 'SHIFT_OPEN', errorStatus: 422 });
    expect(stored()[0]).not.toHaveProperty('moneyMayBeCollected');
  });

  it('refuses offline, and keeps nothing when the first write fails', async () => {
    appState.online = false;
    await expect(queueAction('/cash-register/open', {})).rejects.toMatchObject({ key: 'errReconnectBeforeWrite' });
    appState.online = true;
    bridge.failNext('store_save', 'Local storage failed');
    await expect(queueAction('/cash-register/open', {})).rejects.toBe('Local storage failed');
    expect(actions()).toEqual([]);
    expect(server.requests).toEqual([]);
  });
});

describe('runAction', () => {
  const action = (status: QueuedAction['status']): QueuedAction => ({
    id: crypto.randomUUID(),
    path: '/fnb/orders/o1/fire',
    method: 'POST',
    body: {},
    scope: SCOPE,
    status,
    submittedAt: '2026-03-01T00:00:00.000Z',
  });
  const at = (ms: number) => Date.parse('2026-03-01T00:00:00.000Z') + ms;

  it.each<[QueuedAction['status'], number, boolean]>([
    ['UNCERTAIN', 82_799_999, true],
    ['UNCERTAIN', 82_800_000, false],
    ['COMPLETED', 1000, false],
    ['NEEDS_RECONCILIATION', 1000, false],
  ])('%s at %s ms may be re-sent: %s', async (status, ms, allowed) => {
    const a = action(status);
    appState.actions.push(a);
    const run = runAction(a, at(ms));
    if (allowed) {
      await expect(run).resolves.toBeTruthy();
      expect(appState.actions[0].status).toBe('COMPLETED');
    } else {
      await expect(run).rejects.toMatchObject({ key: 'errManualReconciliation' });
    }
  });

  it('re-sends with the same key and the server books it once', async () => {
    const a = action('UNCERTAIN');
    a.submittedAt = new Date().toISOString();
    appState.actions.push(a);
    await runAction(appState.actions[0]);
    appState.actions[0].status = 'UNCERTAIN';
    await runAction(appState.actions[0]);
    expect(server.actions).toHaveLength(1);
  });
});

describe('updateSaleStatus', () => {
  it('adds the register and the open cash session when there are ones', async () => {
    appState.session = { id: 'cs1', status: 'OPEN' };
    await updateSaleStatus('s 1', { status: 'REFUNDED', refundAmount: 5 });
    expect(server.actions[0]).toMatchObject({
      path: '/sales/s%201',
      method: 'PATCH',
      body: { status: 'REFUNDED', refundAmount: 5, posDeviceId: 'd1', cashSessionId: 'cs1' },
    });
  });

  it('refuses a sale id that would change the path before writing anything', async () => {
    await expect(updateSaleStatus('../x', { status: 'VOIDED' })).rejects.toThrow('Invalid API operation.');
    await expect(updateSaleStatus('a/b', { status: 'VOIDED' })).rejects.toThrow('Invalid API operation.');
    expect(actions()).toEqual([]);
    expect(bridge.callsOf('store_save')).toEqual([]);
  });

  it('sends only the caller fields without a register or open session', async () => {
    signInCashier({ deviceId: '' });
    appState.session = { id: 'cs1', status: 'CLOSED' };
    await updateSaleStatus('s2', { status: 'VOIDED' });
    expect(server.actions[0].body).toEqual({ status: 'VOIDED' });
  });
});
