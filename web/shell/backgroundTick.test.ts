import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { nextTick } from 'vue';
import { installFakeBridge, uninstallFakeBridge, type FakeBridge } from '../services/testing/fakeBridge';
import { appState, resetAppState } from './state';
import { OfflineSalesServer } from '../outbox/testing/offlineServer';
import { signInCashier } from '../outbox/testing/fixture';
import { runBackgroundTick, startBackgroundTick } from './backgroundTick';

let bridge: FakeBridge;
let server: OfflineSalesServer;

const paths = () => server.requests.map((r) => `${r.method} ${r.path}`);
const HEARTBEAT = 'POST /cash-register/devices/d1/heartbeat';

beforeEach(() => {
  bridge = installFakeBridge();
  server = new OfflineSalesServer().attach(bridge);
  signInCashier();
});

afterEach(() => {
  vi.useRealTimers();
  uninstallFakeBridge();
  resetAppState();
});

describe('runBackgroundTick', () => {
  it('reports the register with a fresh key, caps the queue count and sends no revision when there is none', async () => {
    appState.actions = Array.from({ length: 12_000 }, (_, i) => ({ id: `a${i}`, status: 'UNCERTAIN', path: '/x', method: 'POST', body: null }));
    await runBackgroundTick();
    await runBackgroundTick();
    const beats = server.requests.filter((r) => r.path === '/cash-register/devices/d1/heartbeat');
    expect(beats.map((r) => r.body)).toEqual([
      { appVersion: '0.1.0', online: true, queueCount: 10_000, configurationRevision: null },
      { appVersion: '0.1.0', online: true, queueCount: 10_000, configurationRevision: null },
    ]);
    expect(beats[0].key).toBeTruthy();
    expect(beats[0].key).not.toBe(beats[1].key);
    expect(paths()).not.toContain('GET /me');
  });

  it('syncs after the heartbeat only when an offline sale is queued', async () => {
    appState.outbox = [{ id: 'o1', scope: 'elsewhere', kind: 'OFFLINE_SALE', status: 'QUEUED' }];
    await runBackgroundTick();
    expect(appState.syncing).toBe(false);
    expect(paths()).toEqual([HEARTBEAT]);
    // The queued sale belongs to another scope, so the run sends nothing, but it did run.
    expect(bridge.calls.some((c) => c.name === 'store_load' && c.args.key === 'pending-index')).toBe(true);
  });

  it('offline, reconnects and syncs instead of reporting', async () => {
    appState.online = false;
    await runBackgroundTick();
    expect(paths()).toEqual(['GET /me']);
    expect(appState.online).toBe(true);
  });

  it('shows nothing when the heartbeat fails', async () => {
    server.intercept(() => ({ status: 500, body: null }));
    await runBackgroundTick();
    expect([appState.error, appState.notice]).toEqual(['', '']);
  });

  it('does nothing when nobody is signed in', async () => {
    resetAppState();
    await runBackgroundTick();
    expect(server.requests).toEqual([]);
  });
});

describe('startBackgroundTick', () => {
  it('ticks every 30 seconds and at once when the register changes, not at start', async () => {
    vi.useFakeTimers();
    const stop = startBackgroundTick();
    await vi.advanceTimersByTimeAsync(29_999);
    expect(paths()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(paths()).toEqual([HEARTBEAT]);

    appState.deviceId = 'd2';
    await nextTick();
    await vi.advanceTimersByTimeAsync(0);
    expect(paths()).toEqual([HEARTBEAT, 'POST /cash-register/devices/d2/heartbeat']);

    stop();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(paths()).toHaveLength(2);
  });
});
