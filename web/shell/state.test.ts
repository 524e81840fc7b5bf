import { afterEach, describe, expect, it } from 'vitest';
import {
  appState,
  createInitialState,
  fillTenantTimezone,
  hasCapability,
  hasPermission,
  isCartLocked,
  isRestaurant,
  resetAppState,
  type JobLike,
  type Tenant,
} from './state';
import { language, LANGUAGE_STORAGE_KEY } from './locale';
import { memberScope, toDeviceScope } from '../services/scopes';
import { otherCashierPending, pendingWrites, queueCount } from '../outbox/pending';
import { getJobCartId } from '../outbox/jobs';

afterEach(() => {
  resetAppState();
});

function signIn(deviceId = '') {
  appState.principal = { kind: 'member', member: { id: 'm1' }, tenant: { id: 't1' }, scopes: ['sales:create', 'sales:view'] };
  appState.tenant = { id: 't1' };
  appState.locationId = 'l1';
  appState.deviceId = deviceId;
}

const job = (id: string, status: string, cartId?: string, where: 'payload' | 'draft' = 'payload') =>
  (where === 'payload' ? { id, status, payload: { cart: { cartId } } } : { id, status, draftCart: { cartId } }) as JobLike as never;

describe('sign-out reset', () => {
  it('puts every reset field back and keeps busy, language and online', () => {
    signIn('r1');
    appState.outbox.push(job('j1', 'QUEUED', 'c1'));
    appState.view = 'sales';
    Object.assign(appState, { busy: true, language: 'ar', online: false });
    resetAppState();
    expect({ ...appState, busy: undefined, language: undefined, online: undefined }).toEqual({
      ...createInitialState(),
      busy: undefined,
      language: undefined,
      online: undefined,
    });
    expect([appState.busy, appState.language, appState.online]).toEqual([true, 'ar', false]);
    Object.assign(appState, { busy: false, language: 'en', online: true });
  });

  it('gives fresh lists and maps every time', () => {
    const a = createInitialState();
    a.outbox.push(job('j', 'QUEUED'));
    a.stationPrinters.bar = 'p1';
    expect(createInitialState().outbox).toEqual([]);
    expect(createInitialState().stationPrinters).toEqual({});
  });
});

describe('language', () => {
  it('is one value: the store field and the language owner read and write the same ref', () => {
    appState.language = 'ar';
    expect(language.value).toBe('ar');
    language.value = 'en';
    expect(appState.language).toBe('en');
    expect(LANGUAGE_STORAGE_KEY).toBe('pos-language');
  });
});

describe('scope keys', () => {
  it.each([
    ['nobody signed in', () => undefined, 'preview'],
    ['no register chosen', () => signIn(''), 't1:m1:l1:unassigned'],
    ['a register chosen', () => signIn('r1'), 't1:m1:l1:r1'],
  ])('memberScope with %s', (_label, setup, expected) => {
    setup();
    expect(memberScope.value).toBe(expected);
  });

  it.each([
    ['t1:m1:l1:r1', 'device:t1:l1:r1'],
    ['t1:m1:l1:unassigned', null],
    ['t1:m1:l1:', null],
    ['t1:m1:l1', null],
    ['t1:m1:l1:r1:x', null],
    ['preview', null],
    [null, null],
  ])('toDeviceScope(%j)', (scope, expected) => {
    expect(toDeviceScope(scope)).toBe(expected);
  });
});

describe('cart lock and pending counts', () => {
  it('locks the cart on screen while an open job holds its id, by payload or draft cart', () => {
    appState.cart = { cartId: 'c1', lines: [] } as never;
    expect(isCartLocked.value).toBe(false);
    appState.outbox.push(job('j1', 'COMPLETED', 'c1'), job('j2', 'QUEUED', 'c2'));
    expect(isCartLocked.value).toBe(false);
    appState.outbox.push(job('j3', 'UNCERTAIN', 'c1', 'draft'));
    expect(isCartLocked.value).toBe(true);
    appState.outbox[2].status = 'RESOLVED';
    expect(isCartLocked.value).toBe(false);
    appState.outbox[1].status = 'REVIEW';
    appState.cart = { cartId: 'c2', lines: [] } as never;
    expect(isCartLocked.value).toBe(true);
  });

  it('prefers the payload cart id over the draft cart id', () => {
    expect(getJobCartId({ id: 'j', status: 'QUEUED', payload: { cart: { cartId: 'p' } }, draftCart: { cartId: 'd' } })).toBe('p');
    expect(getJobCartId({ id: 'j', status: 'QUEUED', payload: null, draftCart: { cartId: 'd' } })).toBe('d');
    expect(getJobCartId({ id: 'j', status: 'QUEUED' })).toBeUndefined();
  });

  it('counts open jobs and actions, other cashiers on this register, and unsettled print jobs', () => {
    signIn('r1');
    appState.outbox.push(job('a', 'QUEUED'), job('b', 'COMPLETED'), job('c', 'NEEDS_RECONCILIATION'));
    appState.actions.push(job('d', 'SUBMITTING'), job('e', 'CANCELLED'), job('f', 'REJECTED'));
    appState.devicePending.push(
      { scope: 't1:m1:l1:r1', status: 'QUEUED' } as never, // this member: already counted from the outbox
      { scope: 't1:m2:l1:r1', status: 'UNCERTAIN' } as never,
      { scope: 't1:m3:l1:r1', status: 'COMPLETED' } as never,
    );
    const now = new Date().toISOString();
    appState.printJobs.push({ status: 'SUBMITTING', requestedAt: now }, { status: 'UNCERTAIN', requestedAt: now }, { status: 'SENT', requestedAt: now });
    expect(otherCashierPending.value.map((e) => e.scope)).toEqual(['t1:m2:l1:r1']);
    expect(pendingWrites.value).toBe(4);
    expect(queueCount.value).toBe(5);
  });

  it('follows a change of member scope', () => {
    signIn('r1');
    appState.devicePending.push({ scope: 't1:m1:l1:r1', status: 'QUEUED' } as never);
    expect(pendingWrites.value).toBe(0);
    appState.principal = { ...appState.principal!, member: { id: 'm9' } };
    expect(pendingWrites.value).toBe(1);
  });
});

describe('context readers', () => {
  it.each([
    [['sales:view'], true],
    [['sales:refund', 'sales:create'], true],
    [['sales:refund'], false],
    [[], false],
  ])('hasPermission(%j)', (scopes, expected) => {
    signIn();
    expect(hasPermission(...scopes)).toBe(expected);
  });

  it('answers no permission and no capability before sign-in', () => {
    expect(hasPermission('sales:view')).toBe(false);
    expect(hasCapability('tables')).toBe(false);
    expect(isRestaurant.value).toBe(false);
  });

  it('reads capabilities as booleans and restaurant profiles', () => {
    appState.configuration = { profile: 'TABLE_SERVICE', capabilities: { tables: true, tips: 0, printing: 'yes' } };
    expect([hasCapability('tables'), hasCapability('tips'), hasCapability('printing'), hasCapability('combos')]).toEqual([true, false, true, false]);
    expect(isRestaurant.value).toBe(true);
    appState.configuration = { profile: 'RETAIL' };
    expect(isRestaurant.value).toBe(false);
  });

  it.each([
    ['the tenant zone', { id: 't', timezone: 'Asia/Riyadh' }, { tenant: { id: 't', timezone: 'Europe/London' } }, 'Asia/Riyadh'],
    ['the principal tenant zone', { id: 't', timezone: '' }, { tenant: { id: 't', timezone: 'Europe/London' } }, 'Europe/London'],
    ['none', { id: 't' }, null, null],
  ])('fillTenantTimezone takes %s', (_label, tenant, principal, zone) => {
    const filled = fillTenantTimezone(tenant as Tenant, principal);
    expect(filled.timezone).toBe(zone);
    expect(filled).not.toBe(tenant);
  });

  it('returns an absent tenant unchanged', () => {
    expect(fillTenantTimezone(null, null)).toBeNull();
  });
});
