import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  cacheOfflineContext,
  callApi,
  endSession,
  isOnlineVerified,
  loadRecord,
  sanitizeUrl,
  saveRecord,
  saveRecordItems,
  saveRecordText,
  setOnlineVerified,
  setServerOrigin,
  subscribeUnreadableRecord,
  unwrapList,
  unwrapPrincipal,
} from './api';
import { invokeHost } from './bridge';
import { HttpError, subscribeVaultWarning } from './errors';
import { FakeHostStore, installFakeBridge, uninstallFakeBridge, type FakeBridge } from './testing/fakeBridge';

let bridge: FakeBridge;

beforeEach(() => {
  bridge = installFakeBridge();
  setOnlineVerified(false);
  setServerOrigin('');
});

afterEach(() => {
  uninstallFakeBridge();
});

describe('invokeHost', () => {
  it('hands name and arguments to the host unchanged and returns its outcome', async () => {
    bridge.on('platform_name', () => 'linux');
    await expect(invokeHost('platform_name')).resolves.toBe('linux');
    expect(bridge.calls).toEqual([{ name: 'platform_name', args: {} }]);
    bridge.failNext('system_printers', 'Printing unavailable');
    await expect(invokeHost('system_printers', {})).rejects.toBe('Printing unavailable');
  });
});

describe('callApi', () => {
  it('sends exactly path, method, body and key, with defaults', async () => {
    bridge.route('GET', '/pos/bootstrap', { status: 200, body: { ok: 1 } });
    bridge.route('POST', '/pos/checkout', { status: 201, body: { done: true } });
    await callApi('/pos/bootstrap');
    await callApi('/pos/checkout', { method: 'POST', body: { cart: { id: 'c1' } }, key: 'k-1' });
    expect(bridge.apiCalls()).toEqual([
      { path: '/pos/bootstrap', method: 'GET', body: null, key: null },
      { path: '/pos/checkout', method: 'POST', body: { cart: { id: 'c1' } }, key: 'k-1' },
    ]);
  });

  it.each([
    ['an envelope with a request id', { data: [1, 2], meta: { requestId: 'r1' } }, [1, 2]],
    ['an envelope whose data is null', { data: null, meta: { requestId: 'r1' } }, null],
    ['data without meta', { data: 5 }, { data: 5 }],
    ['meta without request id', { data: 5, meta: {} }, { data: 5, meta: {} }],
    ['an empty request id', { data: 5, meta: { requestId: '' } }, { data: 5, meta: { requestId: '' } }],
    ['request id but no data member', { meta: { requestId: 'r1' }, total: 3 }, { meta: { requestId: 'r1' }, total: 3 }],
    ['a null body', null, null],
    ['a list body', [1], [1]],
  ])('unwraps %s', async (_label, body, expected) => {
    bridge.route('GET', '/x', { status: 200, body });
    await expect(callApi('/x')).resolves.toEqual(expected);
  });

  it('refuses a bad path before anything is sent', async () => {
    await expect(callApi('/a/../b')).rejects.toThrow('Invalid API operation.');
    expect(bridge.calls).toEqual([]);
  });

  it('sends a query that holds a slash or dots', async () => {
    bridge.route('GET', '/catalogue/products?search=1%2F2%20kg..', { status: 200, body: [] });
    await expect(callApi('/catalogue/products?search=1%2F2%20kg..')).resolves.toEqual([]);
  });

  it.each([
    ['TRANSIENT: No answer from the server.', 'TRANSIENT', 'No answer from the server.'],
    ['SESSION_EXPIRED: Your session ended. Sign in again.', 'SESSION_EXPIRED', 'Your session ended. Sign in again.'],
    ['Sign in first', 'SESSION_EXPIRED', 'Sign in first'],
    ['Invalid operation key', undefined, 'Invalid operation key'],
  ])('converts the host failure %j', async (text, code, message) => {
    bridge.failNext('api_request', text);
    const error = (await callApi('/me').catch((e) => e)) as Error & { code?: string };
    expect(error).toBeInstanceOf(Error);
    expect(error.code).toBe(code);
    expect(error.message).toBe(message);
  });

  it('fails with HttpError outside 2xx, after showing a vault warning', async () => {
    const order: string[] = [];
    const off = subscribeVaultWarning(() => order.push('warning'));
    bridge.route('POST', '/pos/quote', () => {
      order.push('answer');
      return { status: 503, body: { error: { code: 'TENDER_PENDING', message: 'Busy' } }, warning: 'vault not saved' };
    });
    const error = (await callApi('/pos/quote', { method: 'POST' }).catch((e) => {
      order.push('failure');
      return e;
    })) as HttpError;
    off();
    expect(error).toBeInstanceOf(HttpError);
    expect([error.status, error.code, error.message]).toEqual([503, 'TENDER_PENDING', 'Busy']);
    expect(order).toEqual(['answer', 'warning', 'failure']);
  });

  it.each([[199], [300], [302], [401]])('treats status %i as a failure', async (status) => {
    bridge.route('GET', '/x', { status, body: null });
    await expect(callApi('/x')).rejects.toMatchObject({ status });
  });

  it('marks the identity confirmed only on a successful "/me" without a query', async () => {
    bridge.route('GET', '/me?fresh=1', { status: 200, body: {} });
    bridge.route('GET', '/me', { status: 401, body: null });
    await callApi('/me?fresh=1');
    await callApi('/me').catch(() => undefined);
    expect(isOnlineVerified()).toBe(false);
    bridge.route('GET', '/me', { status: 200, body: { kind: 'member' } });
    await callApi('/me');
    expect(isOnlineVerified()).toBe(true);
  });
});

describe('unwrapList', () => {
  it.each([
    ['a list', [1, 2], [1, 2]],
    ['an empty list member counts as set', { orders: [], items: ['x'] }, []],
    ['the first set member in order', { items: ['i'], clients: ['c'], data: null }, ['c']],
    ['false, 0 and empty text are unset', { data: false, orders: 0, sales: '', bundles: ['b'] }, ['b']],
    ['no list member', { total: 3 }, []],
    ['a set member that is not a list', { data: { id: 'x' }, items: ['i'] }, []],
    ['null', null, []],
    ['a text', 'nope', []],
  ])('%s', (_label, answer, expected) => {
    expect(unwrapList(answer)).toEqual(expected);
  });
});

describe('the identity of "/me"', () => {
  it.each([
    ['enveloped with a request id', { data: { kind: 'member' }, meta: { requestId: 'r1' } }, { kind: 'member' }],
    ['enveloped without a request id', { data: { kind: 'member' }, meta: {} }, { kind: 'member' }],
    ['bare', { kind: 'member', data: 1 }, { kind: 'member', data: 1 }],
    ['null', null, null],
  ])('%s', async (_label, body, expected) => {
    expect(unwrapPrincipal(body)).toEqual(expected);
    bridge.route('GET', '/me', { status: 200, body });
    await expect(callApi('/me')).resolves.toEqual(expected);
  });
});

describe('sanitizeUrl', () => {
  it.each([
    ['/files/logo.png', 'https://shop.example.com/files/logo.png'],
    ['https://cdn.example.com/a.png', 'https://cdn.example.com/a.png'],
    ['http://cdn.example.com/a.png', 'http://cdn.example.com/a.png'],
    ['https://user@cdn.example.com/a.png', null],
    ['https://u:p@cdn.example.com/a.png', null],
    ['data:image/png;base64,AAAA', null],
    ['javascript:alert(1)', null],
    ['', null],
    [null, null],
  ])('%j', (address, expected) => {
    setServerOrigin('https://shop.example.com');
    expect(sanitizeUrl(address)).toBe(expected);
  });

  it('gives null for a relative address while no server is known', () => {
    expect(sanitizeUrl('/files/logo.png')).toBeNull();
  });
});

describe('host session wrappers', () => {
  it('ends the session through session_logout and passes its failure text on', async () => {
    bridge.on('session_logout', () => null);
    await endSession();
    expect(bridge.callsOf('session_logout')).toEqual([{}]);
    bridge.failNext('session_logout', 'Could not revoke');
    await expect(endSession()).rejects.toBe('Could not revoke');
  });

  it('caches the offline context only once the identity was confirmed online', async () => {
    const warnings = vi.fn();
    const off = subscribeVaultWarning(warnings);
    bridge.on('cache_offline_context', () => 'Could not save the vault');
    await cacheOfflineContext({ tenant: { id: 't' } });
    expect(bridge.callsOf('cache_offline_context')).toEqual([]);
    setOnlineVerified(true);
    await cacheOfflineContext({ tenant: { id: 't' } });
    off();
    expect(bridge.callsOf('cache_offline_context')).toEqual([{ context: { tenant: { id: 't' } } }]);
    expect(warnings).toHaveBeenCalledWith('Could not save the vault');
  });
});

// The host's side of item-wise writes, as the store does it: the text last written with `keep`,
// split into its items, and a generation that any other write of the record ends.
function keepingHost(bridge: FakeBridge) {
  let generation = 0;
  const kept = new Map<string, { generation: number; items: string[] }>();
  const id = (args: Record<string, unknown>) => `${String(args.scope)}|${String(args.key)}`;
  const itemsOf = (text: string): string[] | null => {
    try {
      const value: unknown = JSON.parse(text);
      return Array.isArray(value) ? value.map((item) => JSON.stringify(item)) : null;
    } catch {
      return null;
    }
  };
  bridge.on('store_save', (args) => {
    kept.delete(id(args));
    bridge.store.set(String(args.scope), String(args.key), String(args.value));
    if (!args.keep) return null;
    const items = itemsOf(String(args.value));
    if (!items) return { generation: null };
    kept.set(id(args), { generation: ++generation, items });
    return { generation };
  });
  bridge.on('store_patch', (args) => {
    const known = kept.get(id(args));
    if (!known || known.generation !== args.base || known.items.length !== args.count) throw 'Stored record changed';
    const items = (args.items as (number | string)[]).map((item) => (typeof item === 'number' ? known.items[item] : item));
    kept.delete(id(args));
    bridge.store.set(String(args.scope), String(args.key), `[${items.join(',')}]`);
    kept.set(id(args), { generation: ++generation, items });
    return { generation };
  });
  return { forget: (scope: string, key: string) => kept.delete(`${scope}|${key}`) };
}

describe('item-wise record writes', () => {
  const job = (n: number, status = 'QUEUED') => JSON.stringify({ id: `j${n}`, status, note: `قهوة "${n}"` });

  it('carries only the items that changed, and the stored text is the whole list every time', async () => {
    keepingHost(bridge);
    const done = [job(7, 'COMPLETED'), job(8, 'COMPLETED'), job(9, 'COMPLETED')];
    const writes: string[][] = [
      [...done, job(1), job(2)],
      [...done, job(1), job(2), job(3)],
      [...done.slice(1), job(2, 'COMPLETED'), job(3), job(4)],
      [job(3), done[2], job(2, 'COMPLETED'), job(3)],
      [],
      // Mostly new: written whole.
      [job(5), job(6), done[1]],
      [job(6), done[1]],
    ];
    for (const items of writes) {
      await saveRecordItems('items-1', 'outbox', items);
      expect(bridge.store.get('items-1', 'outbox')).toBe(`[${items.join(',')}]`);
    }
    expect(bridge.calls.map((c) => c.name)).toEqual([
      'store_save',
      'store_patch',
      'store_patch',
      'store_patch',
      'store_patch',
      'store_save',
      'store_patch',
    ]);
    expect(bridge.callsOf('store_patch').map((c) => c.items)).toEqual([
      [0, 1, 2, 3, 4, job(3)],
      [1, 2, job(2, 'COMPLETED'), 5, job(4)],
      [3, 1, 2, 3],
      [],
      [1, 2],
    ]);
  });

  it('writes the list whole when the host no longer keeps it, after another write, or without keeping', async () => {
    const host = keepingHost(bridge);
    await saveRecordItems('items-2', 'outbox', [job(1)]);
    host.forget('items-2', 'outbox');
    await saveRecordItems('items-2', 'outbox', [job(1), job(2)]);
    expect(bridge.calls.map((c) => c.name)).toEqual(['store_save', 'store_patch', 'store_save']);
    expect(bridge.store.get('items-2', 'outbox')).toBe(`[${job(1)},${job(2)}]`);

    await saveRecordText('items-2', 'outbox', '[]');
    await saveRecordItems('items-2', 'outbox', [job(3)]);
    expect(bridge.calls.slice(3).map((c) => c.name)).toEqual(['store_save', 'store_save']);
    expect(bridge.store.get('items-2', 'outbox')).toBe(`[${job(3)}]`);

    // A host that answers a save without a generation is always written whole.
    bridge.on('store_save', (args) => (bridge.store.set(String(args.scope), String(args.key), String(args.value)), null));
    await saveRecordItems('items-3', 'outbox', [job(1)]);
    await saveRecordItems('items-3', 'outbox', [job(1), job(2)]);
    expect(bridge.calls.slice(5).map((c) => c.name)).toEqual(['store_save', 'store_save']);
  });

  it("answers the store's own failure and starts again whole after it", async () => {
    keepingHost(bridge);
    await saveRecordItems('items-4', 'outbox', [job(1)]);
    bridge.failNext('store_patch', 'Local storage failed');
    bridge.failNext('store_save', 'Local storage failed');
    await expect(saveRecordItems('items-4', 'outbox', [job(1), job(2)])).rejects.toBe('Local storage failed');
    expect(bridge.store.get('items-4', 'outbox')).toBe(`[${job(1)}]`);
    await saveRecordItems('items-4', 'outbox', [job(1), job(3)]);
    expect(bridge.calls.map((c) => c.name)).toEqual(['store_save', 'store_patch', 'store_save', 'store_save']);
    expect(bridge.store.get('items-4', 'outbox')).toBe(`[${job(1)},${job(3)}]`);
  });
});

describe('storage adapter', () => {
  it('stores JSON text and reads it back', async () => {
    await saveRecord('t:m:l:r', 'outbox', [{ id: 'j1', status: 'QUEUED', note: undefined }]);
    expect(bridge.callsOf('store_save')).toEqual([{ scope: 't:m:l:r', key: 'outbox', value: '[{"id":"j1","status":"QUEUED"}]' }]);
    await expect(loadRecord('t:m:l:r', 'outbox', [])).resolves.toEqual([{ id: 'j1', status: 'QUEUED' }]);
  });

  it.each([
    ['never saved', undefined, []],
    ['an empty text', '', []],
    ['a stored null', 'null', null],
    ['a stored 0', '0', 0],
    ['a stored false', 'false', false],
  ])('loadRecord of %s', async (_label, stored, expected) => {
    if (stored !== undefined) bridge.store.set('s', 'k', stored);
    await expect(loadRecord('s', 'k', [])).resolves.toEqual(expected);
  });

  it('defaults the fallback to null', async () => {
    await expect(loadRecord('s', 'missing')).resolves.toBeNull();
  });

  it('sets an unreadable record aside, says so, and answers the fallback', async () => {
    const heard = vi.fn();
    const off = subscribeUnreadableRecord(heard);
    bridge.store.set('s', 'held', '[{"id":"h1"');
    await expect(loadRecord('s', 'held', [])).resolves.toEqual([]);
    expect(bridge.store.get('s', 'held.unreadable')).toBe('[{"id":"h1"');
    expect(heard).toHaveBeenCalledWith({ scope: 's', key: 'held', keptAs: 'held.unreadable' });
    // The same text again is not copied twice; a different one is kept beside the first.
    await loadRecord('s', 'held', []);
    bridge.store.set('s', 'held', '{oops');
    await loadRecord('s', 'held', []);
    off();
    const kept = bridge.store.entries().filter((e) => e.key.startsWith('held.unreadable'));
    expect(kept.map((e) => e.value).sort()).toEqual(['[{"id":"h1"', '{oops']);
  });

  it('refuses an unreadable record when its text cannot be kept', async () => {
    bridge.store.set('s', 'outbox', '[{"id":');
    bridge.failNext('store_save', 'Local storage failed');
    await expect(loadRecord('s', 'outbox', [])).rejects.toThrow(SyntaxError);
    expect(bridge.store.get('s', 'outbox')).toBe('[{"id":');
  });

  it('passes the host store failures through as their text', async () => {
    bridge.store.failSaves = 'Local storage failed';
    await expect(saveRecord('s', 'k', 1)).rejects.toBe('Local storage failed');
    await expect(saveRecord('', 'k', 1)).rejects.toBe('Local storage failed');
    bridge.store.failSaves = null;
    await expect(saveRecord('', 'k', 1)).rejects.toBe('Invalid storage key');
    await expect(saveRecord('s', 'k'.repeat(201), 1)).rejects.toBe('Invalid storage key');
  });

  it('keeps records across a simulated restart of the page', async () => {
    const disk = new FakeHostStore();
    installFakeBridge({ store: disk });
    await saveRecord('scope', 'clock', 1700000000000);
    uninstallFakeBridge();
    const after = installFakeBridge({ store: disk });
    await expect(loadRecord('scope', 'clock', 0)).resolves.toBe(1700000000000);
    expect(after.calls.map((c) => c.name)).toEqual(['store_load']);
  });
});
