// @vitest-environment node
import { randomUUID } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import { api, control, quoted, testServer, useTestServer } from './testClient';

useTestServer();

const open = (body: Record<string, unknown> = {}, key = randomUUID()) =>
  api('POST', '/cash-register/open', { locationId: 'loc_olaya', posDeviceId: 'reg_olaya_1', openingBalance: 100, ...body }, key);

async function openSession(body: Record<string, unknown> = {}) {
  const answer = await open(body);
  expect(answer.status).toBe(201);
  return answer.body.data as { id: string; totals: { expected: number } };
}

const close = (body: Record<string, unknown>, key = randomUUID()) => api('POST', '/cash-register/close', body, key);

describe('shift templates and opening', () => {
  it('lists the branch templates with their active flag and opens against an active one only', async () => {
    const shifts = await api('GET', '/cash-register/shifts?locationId=loc_olaya');
    expect(shifts.body.data.shifts.map((s: any) => [s.id, s.isActive])).toEqual([
      ['shf_morning', true],
      ['shf_evening', true],
      ['shf_ramadan', false],
    ]);
    const inactive = await open({ posShiftId: 'shf_ramadan' });
    expect([inactive.status, inactive.body.error.code]).toEqual([422, 'SHIFT_TEMPLATE_INACTIVE']);
    const session = await openSession({ posShiftId: 'shf_morning' });
    expect(session).toMatchObject({ posShiftId: 'shf_morning', status: 'OPEN', openingBalance: 100, totals: { expected: 100 } });
    const again = await open();
    expect([again.status, again.body.error.code]).toEqual([422, 'CASH_SESSION_ALREADY_OPEN']);
  });

  it.each([
    ['text', '100'],
    ['negative', -1],
    ['three decimals', 10.005],
    ['missing', undefined],
  ])('refuses an opening count that is %s', async (_name, openingBalance) => {
    const answer = await open({ openingBalance });
    expect([answer.status, answer.body.error.code]).toEqual([400, 'VALIDATION_ERROR']);
  });
});

describe('movements and the session report', () => {
  it('moves the expected cash and reports sales by method, movements and the sale count', async () => {
    const session = await openSession();
    for (const [type, amount] of [
      ['CASH_IN', 20],
      ['CASH_OUT', 5.5],
      ['CASH_DROP', 10],
    ] as const) {
      const moved = await api('POST', '/cash-register/movements', { sessionId: session.id, type, amount, reason: 'float' }, randomUUID());
      expect(moved.status).toBe(201);
    }
    const { cart, quote } = await quoted();
    const sale = await api(
      'POST',
      '/pos/checkout',
      { cart, quote, tenders: [{ tenderId: 'a', kind: 'CASH', amount: 20, reference: '' }, { tenderId: 'b', kind: 'CARD', amount: 9.5, reference: 'x' }] },
      cart.idempotencyKey,
    );
    expect(sale.status).toBe(201);

    const report = await api('GET', `/cash-register/${session.id}/report`);
    expect(report.body.data.totals).toEqual({
      grossSales: 29.5,
      refunds: 0,
      net: 29.5,
      netCash: 20,
      netNonCash: 9.5,
      delayed: 0,
      cashIn: 20,
      cashOut: 15.5,
      salesCash: 20,
      refundsCash: 0,
      expectedCash: 124.5,
      salesCount: 1,
      byMethod: { CASH: 20, CARD: 9.5 },
    });
    expect((await api('GET', '/cash-register/cs_none/report')).status).toBe(404);
  });

  it.each([
    ['zero amount', { type: 'CASH_IN', amount: 0, reason: 'x' }],
    ['three decimals', { type: 'CASH_IN', amount: 1.005, reason: 'x' }],
    ['unknown type', { type: 'TIP', amount: 1, reason: 'x' }],
    ['no reason', { type: 'CASH_OUT', amount: 1, reason: '  ' }],
  ])('refuses a movement with %s', async (_name, body) => {
    const session = await openSession();
    const answer = await api('POST', '/cash-register/movements', { sessionId: session.id, ...body }, randomUUID());
    expect(answer.status).toBe(400);
  });
});

describe('closing a shift', () => {
  it('lists staff who may take the cash (not the closer, not those who left) and the branch treasury', async () => {
    const staff = await api('GET', '/cash-register/closing-options?locationId=loc_olaya&kind=member&limit=100');
    expect(staff.body.data).toEqual([{ id: 'mem_owner', name: 'Noura Alharbi' }]);
    const safes = await api('GET', '/cash-register/closing-options?locationId=loc_olaya&kind=safe&limit=100');
    expect(safes.body.data).toEqual([{ id: 'safe_olaya', name: 'Olaya treasury' }]);
    const none = await api('GET', '/cash-register/closing-options?locationId=loc_corniche&kind=safe&limit=100');
    expect(none.body.data).toEqual([]);
    expect((await api('GET', '/cash-register/closing-options?locationId=loc_olaya&kind=boss')).status).toBe(400);
  });

  it.each([
    ['a count above 0 without a party', { actualClosing: 100 }, 400, 'VALIDATION_ERROR'],
    ['a treasury of another branch', { actualClosing: 100, deliveryParty: 'TREASURY', closeToSafeId: 'safe_corniche' }, 422, 'RECIPIENT_UNAVAILABLE'],
    ['a staff member who left', { actualClosing: 100, deliveryParty: 'STAFF', deliveredToMemberId: 'mem_former' }, 422, 'RECIPIENT_UNAVAILABLE'],
    ['the closer as recipient', { actualClosing: 100, deliveryParty: 'STAFF', deliveredToMemberId: 'mem_cashier' }, 422, 'RECIPIENT_UNAVAILABLE'],
    ['a difference without notes', { actualClosing: 99, notes: ' a ', deliveryParty: 'TREASURY', closeToSafeId: 'safe_olaya' }, 422, 'VARIANCE_REASON_REQUIRED'],
    ['a count with three decimals', { actualClosing: 99.999, notes: 'short', deliveryParty: 'TREASURY', closeToSafeId: 'safe_olaya' }, 400, 'VALIDATION_ERROR'],
  ])('refuses %s and leaves the session open', async (_name, body, status, code) => {
    const session = await openSession();
    const answer = await close({ sessionId: session.id, notes: '', ...body });
    expect([answer.status, answer.body.error.code]).toEqual([status, code]);
    const current = await api('GET', '/cash-register/current?locationId=loc_olaya&posDeviceId=reg_olaya_1');
    expect(current.body.data.session.id).toBe(session.id);
  });

  it('closes with the discrepancy and the handover, and an empty drawer needs no recipient', async () => {
    const session = await openSession();
    const closed = await close({ sessionId: session.id, actualClosing: 97.5, notes: 'Short by a coin roll', deliveryParty: 'STAFF', deliveredToMemberId: 'mem_owner' });
    expect(closed.status).toBe(200);
    expect(closed.body.data).toMatchObject({ discrepancy: -2.5, session: { status: 'CLOSED', handover: { deliveryParty: 'STAFF', deliveredToMemberId: 'mem_owner' } } });

    const empty = await openSession({ openingBalance: 0 });
    const emptied = await close({ sessionId: empty.id, actualClosing: 0, notes: '' });
    expect(emptied.body.data).toMatchObject({ discrepancy: 0, session: { handover: null } });
  });

  it('refuses a handover to a member who left after the list was shown', async () => {
    const session = await openSession();
    await control('POST', '/members/leave', { memberId: 'mem_owner' });
    const answer = await close({ sessionId: session.id, actualClosing: 100, notes: '', deliveryParty: 'STAFF', deliveredToMemberId: 'mem_owner' });
    expect(answer.body.error.code).toBe('RECIPIENT_UNAVAILABLE');
  });
});

describe('business day', () => {
  it('reports its hard blockers and closes only once they are cleared, with a reason, for a manager', async () => {
    const signIn = await api('POST', '/auth/token', { grant_type: 'password', client_id: 'qm-pos-test', email: 'owner@quillmarch.test', password: 'owner-pass-123' }, undefined, '');
    const owner = signIn.body.access_token as string;
    const cashierTry = await api('POST', '/fnb/business-days/close', { locationId: 'loc_olaya', reason: 'End of day' }, randomUUID());
    expect(cashierTry.status).toBe(403);
    const readiness = await api('GET', '/fnb/business-days/readiness?locationId=loc_olaya');
    expect(readiness.body.data.hardBlockers).toEqual([
      { code: 'OPEN_ORDERS', count: 4 },
      { code: 'OPEN_CASH_SESSIONS', count: 0 },
    ]);
    const blocked = await api('POST', '/fnb/business-days/close', { locationId: 'loc_olaya', reason: 'End of day' }, randomUUID(), owner);
    expect([blocked.status, blocked.body.error.code]).toEqual([422, 'BUSINESS_DAY_NOT_READY']);

    for (const order of testServer().business.restaurant.orders) order.status = 'SETTLED';
    const short = await api('POST', '/fnb/business-days/close', { locationId: 'loc_olaya', reason: ' ok ' }, randomUUID(), owner);
    expect(short.status).toBe(400);
    const closed = await api('POST', '/fnb/business-days/close', { locationId: 'loc_olaya', reason: ' End of day ' }, randomUUID(), owner);
    expect(closed.body.data).toMatchObject({ locationId: 'loc_olaya', reason: 'End of day', closedBy: 'mem_owner' });
  });
});

describe('write faults on the register routes', () => {
  type Write = { path: string; body: () => Promise<Record<string, unknown>>; applied: () => number; bearer?: () => Promise<string> };
  const business = () => testServer().business;
  const ownerToken = async () =>
    (await api('POST', '/auth/token', { grant_type: 'password', client_id: 'qm-pos-test', email: 'owner@quillmarch.test', password: 'owner-pass-123' }, undefined, '')).body
      .access_token as string;
  const writes: Record<string, Write> = {
    open: {
      path: '/cash-register/open',
      body: async () => ({ locationId: 'loc_olaya', posDeviceId: 'reg_olaya_1', openingBalance: 0 }),
      applied: () => business().cashSessions.length,
    },
    movement: {
      path: '/cash-register/movements',
      body: async () => ({ sessionId: (await openSession()).id, type: 'CASH_IN', amount: 5, reason: 'float' }),
      applied: () => business().cashSessions[0].movements.length,
    },
    close: {
      path: '/cash-register/close',
      body: async () => ({ sessionId: (await openSession({ openingBalance: 0 })).id, actualClosing: 0, notes: '' }),
      applied: () => business().cashSessions.filter((s: any) => s.status === 'CLOSED').length,
    },
    'business-day close': {
      path: '/fnb/business-days/close',
      body: async () => {
        await api('GET', '/fnb/business-days/readiness?locationId=loc_olaya');
        for (const order of business().restaurant.orders) order.status = 'SETTLED';
        return { locationId: 'loc_olaya', reason: 'End of day' };
      },
      applied: () => business().businessDays.length,
      bearer: ownerToken,
    },
  };
  const cases = Object.keys(writes).flatMap((name) =>
    [
      ['close-before', 0],
      ['close-after', 1],
      ['fail-after', 1],
    ].map(([mode, after]) => [name, mode, after] as [string, string, number]),
  );

  it.each(cases)('%s with %s is applied %d times, and its key then books it exactly once', async (name, mode, after) => {
    const write = writes[name];
    const bearer = write.bearer ? await write.bearer() : undefined;
    const body = await write.body();
    await control('POST', '/faults', { path: write.path, mode, times: 1 });
    const key = randomUUID();
    const first = await api('POST', write.path, body, key, bearer).catch(() => null);
    if (mode === 'fail-after') expect(first?.status).toBe(500);
    else expect(first).toBeNull();
    expect(write.applied()).toBe(after);
    const repeat = await api('POST', write.path, body, key, bearer);
    expect(repeat.status).toBeLessThan(300);
    expect(write.applied()).toBe(1);
  });
});
