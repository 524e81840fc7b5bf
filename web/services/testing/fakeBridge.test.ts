import { afterEach, describe, expect, it } from 'vitest';
import { FakeHostStore, installFakeBridge, uninstallFakeBridge } from './fakeBridge';

afterEach(() => uninstallFakeBridge());

describe('fake host bridge', () => {
  it('copies arguments and results across the boundary like the real bridge', async () => {
    const bridge = installFakeBridge();
    const shared = { list: [1] };
    bridge.on('echo', (args) => args);
    const args = { value: shared };
    const answer = (await window.__QUILLMARCH_IPC__!.invoke('echo', args)) as { value: { list: number[] } };
    shared.list.push(2);
    expect(answer.value.list).toEqual([1]);
    expect(bridge.callsOf('echo')).toEqual([{ value: { list: [1] } }]);
  });

  it('rejects with plain texts: queued failures, thrown texts and unknown commands', async () => {
    const bridge = installFakeBridge();
    bridge.on('system_printers', () => ['P1']);
    bridge.failNext('system_printers', 'Printing unavailable');
    const ipc = window.__QUILLMARCH_IPC__!;
    await expect(ipc.invoke('system_printers', {})).rejects.toBe('Printing unavailable');
    await expect(ipc.invoke('system_printers', {})).resolves.toEqual(['P1']);
    bridge.on('session_unlock', () => {
      throw 'No saved session. Sign in first.';
    });
    await expect(ipc.invoke('session_unlock', { password: 'x' })).rejects.toBe('No saved session. Sign in first.');
    await expect(ipc.invoke('nope', {})).rejects.toBe('Unknown command: nope');
  });

  it('routes API requests by method and exact path, 404 otherwise', async () => {
    const bridge = installFakeBridge();
    bridge.route('GET', '/me', { status: 200, body: { kind: 'member' } });
    bridge.route('POST', '/pos/quote', (request) => ({ status: 200, body: { echoed: request.key } }));
    const ipc = window.__QUILLMARCH_IPC__!;
    await expect(ipc.invoke('api_request', { path: '/me', method: 'GET', body: null, key: null })).resolves.toEqual({ status: 200, body: { kind: 'member' } });
    await expect(ipc.invoke('api_request', { path: '/pos/quote', method: 'POST', body: {}, key: 'k1' })).resolves.toEqual({ status: 200, body: { echoed: 'k1' } });
    await expect(ipc.invoke('api_request', { path: '/me?x=1', method: 'GET', body: null, key: null })).resolves.toMatchObject({ status: 404 });
  });

  it('keeps the record store apart from the bridge so it survives a reinstall', async () => {
    const disk = new FakeHostStore();
    disk.write('s', 'held', [{ id: 'h1' }]);
    installFakeBridge({ store: disk });
    await window.__QUILLMARCH_IPC__!.invoke('store_save', { scope: 's', key: 'outbox', value: '[]' });
    uninstallFakeBridge();
    expect(window.__QUILLMARCH_IPC__).toBeUndefined();
    installFakeBridge({ store: disk });
    await expect(window.__QUILLMARCH_IPC__!.invoke('store_load', { scope: 's', key: 'held' })).resolves.toBe('[{"id":"h1"}]');
    expect(disk.read('s', 'outbox')).toEqual([]);
    expect(disk.entries().map((e) => e.key).sort()).toEqual(['held', 'outbox']);
  });
});
