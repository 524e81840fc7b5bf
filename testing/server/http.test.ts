// @vitest-environment node
import { describe, expect, it } from 'vitest';
// @ts-expect-error plain JavaScript module without type declarations
import { idempotent } from './http.mjs';

function ctx(key: string | null, body: string) {
  return {
    method: 'POST',
    path: '/pos/checkout',
    idempotencyKey: key,
    body: Buffer.from(body),
    business: { idempotency: new Map() },
  };
}

describe('idempotent writes', () => {
  it('applies a key once, replays it, and refuses reuse with another body', async () => {
    const base = ctx('key-1', '{"a":1}');
    let applied = 0;
    const apply = async () => ({ status: 201, body: { n: ++applied } });
    const first = await idempotent(base, apply);
    const again = await idempotent({ ...base }, apply);
    expect(first.body).toEqual({ n: 1 });
    expect(again.body).toEqual({ n: 1 });
    expect(again.headers['idempotent-replay']).toBe('true');
    expect(applied).toBe(1);
    const reused = await idempotent({ ...base, body: Buffer.from('{"a":2}') }, apply);
    expect([reused.status, reused.body.error.code]).toEqual([422, 'IDEMPOTENCY_KEY_REUSED']);
  });

  it('answers 409 while the first request with the key is still running', async () => {
    const base = ctx('key-2', '{}');
    let release!: () => void;
    const slow = idempotent(base, () => new Promise((r) => (release = () => r({ status: 200, body: {} }))));
    const during = await idempotent({ ...base }, async () => ({ status: 200, body: {} }));
    expect([during.status, during.body.error.code]).toEqual([409, 'IDEMPOTENCY_IN_FLIGHT']);
    release();
    expect((await slow).status).toBe(200);
    const missing = await idempotent(ctx(null, '{}'), async () => ({ status: 200 }));
    expect(missing.status).toBe(400);
  });
});
