// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { api, control, useTestServer } from './testClient';

useTestServer();

async function tokenFor(memberId: string): Promise<string> {
  const { code } = await control('POST', '/connection-codes', { memberId });
  const paired = await api('POST', '/auth/token', { grant_type: 'pos_connection_code', code }, undefined, '');
  return paired.body.access_token;
}

describe('what the sign-in sequence reads', () => {
  it.each([
    ['mem_cashier', { kind: 'member', member: { id: 'mem_cashier' }, tenant: { id: 'ten_quillmarch', timezone: 'Asia/Riyadh' } }],
    ['mem_owner', { kind: 'member', member: { id: 'mem_owner' } }],
    ['cli_guest', { kind: 'client', client: { id: 'cli_guest' }, tenant: { id: 'ten_quillmarch' } }],
  ])('answers "/me" for %s', async (memberId, expected) => {
    const me = await api('GET', '/me', undefined, undefined, await tokenFor(memberId));
    expect(me.status).toBe(200);
    expect(me.body.data).toMatchObject(expected);
    if (memberId === 'cli_guest') expect(me.body.data.member).toBeUndefined();
  });

  it('lists the registers of a branch, inactive ones included, and only branches of the member', async () => {
    const olaya = await api('GET', '/cash-register/devices?locationId=loc_olaya');
    expect(olaya.body.data.devices.map((d: any) => [d.id, d.isActive])).toEqual([
      ['reg_olaya_1', true],
      ['reg_olaya_2', true],
      ['reg_olaya_old', false],
    ]);
    expect((await api('GET', '/cash-register/devices?locationId=loc_corniche')).body.data.devices).toEqual([]);
    const owner = await tokenFor('mem_owner');
    const corniche = await api('GET', '/cash-register/devices?locationId=loc_corniche', undefined, undefined, owner);
    expect(corniche.body.data.devices.map((d: any) => d.id)).toEqual(['reg_corniche_1']);
  });

  it('answers a configuration per register: retail, restaurant, retired and unknown', async () => {
    const owner = await tokenFor('mem_owner');
    const get = (query: string) => api('GET', `/pos/configuration?${query}`, undefined, undefined, owner);
    expect((await get('locationId=loc_olaya&deviceId=reg_olaya_1')).body.data.profile).toBe('RETAIL');
    expect((await get('locationId=loc_corniche&deviceId=reg_corniche_1')).body.data.profile).toBe('TABLE_SERVICE');
    expect((await get('locationId=loc_olaya')).body.data.profile).toBe('RETAIL');
    expect((await get('locationId=loc_olaya&deviceId=reg_olaya_old')).body.error.code).toBe('REGISTER_INACTIVE');
    expect((await get('locationId=loc_olaya&deviceId=reg_corniche_1')).status).toBe(404);
  });

  it('retires a register while a device still lists it', async () => {
    await control('POST', '/registers', { id: 'reg_olaya_2', isActive: false });
    const config = await api('GET', '/pos/configuration?locationId=loc_olaya&deviceId=reg_olaya_2');
    expect([config.status, config.body.error.code]).toEqual([422, 'REGISTER_INACTIVE']);
    const listed = await api('GET', '/cash-register/devices?locationId=loc_olaya');
    expect(listed.body.data.devices.find((d: any) => d.id === 'reg_olaya_2').isActive).toBe(false);
  });

  it.each([
    ['reg_olaya_1', 200, { configuration: { defaultPrinterId: 'prn_olaya_counter' } }],
    ['reg_olaya_2', 403, { error: { code: 'FORBIDDEN' } }],
    ['reg_olaya_old', 200, {}],
    ['nope', 404, { error: { code: 'REGISTER_NOT_FOUND' } }],
  ])('answers the printer configuration of %s', async (id, status, body) => {
    const answer = await api('GET', `/cash-register/devices/${id}/printer-configuration`);
    expect(answer.status).toBe(status);
    expect(status === 200 ? answer.body.data : answer.body).toMatchObject(body);
  });

  it('fails any of these paths on a fault switch', async () => {
    for (const path of ['/me', '/pos/bootstrap', '/cash-register/devices', '/pos/configuration', '/cash-register/current']) {
      await control('POST', '/faults', { path, mode: 'respond', status: 503, body: { error: { message: 'Down' } }, times: 1 });
    }
    await control('POST', '/faults', { path: '/cash-register/devices/*', mode: 'respond', status: 500, body: {}, times: 1 });
    for (const path of [
      '/me',
      '/pos/bootstrap',
      '/cash-register/devices?locationId=loc_olaya',
      '/pos/configuration?locationId=loc_olaya',
      '/cash-register/current?locationId=loc_olaya',
    ]) {
      expect((await api('GET', path)).status).toBe(503);
    }
    expect((await api('GET', '/cash-register/devices/reg_olaya_1/printer-configuration')).status).toBe(500);
  });
});
