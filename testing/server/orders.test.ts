// @vitest-environment node
import { randomUUID } from 'node:crypto';
import { beforeEach, describe, expect, it } from 'vitest';
import { api, cart, control, line, useTestServer } from './testClient';

useTestServer();

let owner = '';
beforeEach(async () => {
  const { account } = await control('GET', '/business');
  const answer = await api('POST', '/auth/token', { grant_type: 'password', client_id: account.clientId, email: account.email, password: account.password }, undefined, '');
  owner = answer.body.access_token;
});

const asOwner = (method: string, path: string, body?: unknown, key = randomUUID()) => api(method, path, body, method === 'GET' ? undefined : key, owner);
const order = async (id: string) => (await asOwner('GET', `/fnb/orders/${id}`)).body.data;

describe('restaurant orders', () => {
  it('lists open orders of a branch with tables, searches and pages', async () => {
    const list = await asOwner('GET', '/fnb/orders?locationId=loc_olaya&search=&page=1&limit=50');
    expect(list.body.meta.total).toBe(4);
    expect(list.body.data[0]).toMatchObject({ id: 'ord_olaya_1', table: { name: 'T1' }, totalAmount: 66.75 });
    expect(list.body.data[0].items).toBeUndefined();
    const found = await asOwner('GET', '/fnb/orders?locationId=loc_olaya&search=omar&page=1&limit=50');
    expect(found.body.data.map((o: any) => o.id)).toEqual(['ord_olaya_4']);
    const paged = await asOwner('GET', '/fnb/orders?locationId=loc_olaya&search=&page=2&limit=3');
    expect([paged.body.data.length, paged.body.meta.total]).toEqual([1, 4]);
    const tables = await asOwner('GET', '/fnb/tables?locationId=loc_olaya');
    expect(tables.body.data.find((t: any) => t.name === 'T3').orders.map((o: any) => o.id)).toEqual(['ord_olaya_2', 'ord_olaya_3']);
  });

  it('fires a course once per key, and answers a stale version with a conflict', async () => {
    const key = randomUUID();
    const fired = await asOwner('POST', '/fnb/orders/ord_olaya_1/fire', { version: 3, courseNo: 2 }, key);
    expect(fired.body.data.version).toBe(4);
    expect(fired.body.data.items.every((i: any) => i.firedAt)).toBe(true);
    expect((await asOwner('POST', '/fnb/orders/ord_olaya_1/fire', { version: 3, courseNo: 2 }, key)).body.data.version).toBe(4);
    const stale = await asOwner('POST', '/fnb/orders/ord_olaya_1/void', { version: 3, reason: 'late' });
    expect([stale.status, stale.body.error.code]).toEqual([409, 'ORDER_VERSION_CONFLICT']);
    const again = await asOwner('POST', '/fnb/orders/ord_olaya_1/fire', { version: 4 });
    expect(again.body.error.code).toBe('NOTHING_TO_FIRE');
  });

  it('splits items off into a new order and merges an order into another', async () => {
    const split = await asOwner('POST', '/fnb/orders/ord_olaya_1/split', { version: 3, itemIds: ['itm_olaya_3'] });
    expect(split.body.data.items.map((i: any) => i.id)).toEqual(['itm_olaya_1', 'itm_olaya_2']);
    const list = await asOwner('GET', '/fnb/orders?locationId=loc_olaya&search=&page=1&limit=50');
    const created = list.body.data.find((o: any) => o.id.startsWith('ord_split_'));
    expect(created).toMatchObject({ tableId: 'tbl_olaya_1', totalAmount: 12.75 });
    const all = await asOwner('POST', '/fnb/orders/ord_olaya_1/split', { version: 4, itemIds: ['itm_olaya_1', 'itm_olaya_2'] });
    expect(all.body.error.code).toBe('INVALID_ITEMS');

    const merged = await asOwner('POST', '/fnb/orders/ord_olaya_2/merge', { version: 1, sourceOrderId: 'ord_olaya_3', sourceVersion: 1 });
    expect(merged.body.data.items.map((i: any) => i.id)).toEqual(['itm_olaya_4', 'itm_olaya_5']);
    expect((await order('ord_olaya_3')).status).toBe('CANCELLED');
    const tables = await asOwner('GET', '/fnb/tables?locationId=loc_olaya');
    expect(tables.body.data.find((t: any) => t.name === 'T3').orders.map((o: any) => o.id)).toEqual(['ord_olaya_2']);
  });

  it('transfers to a table of the same branch and voids with a reason; a voided order takes no more operations', async () => {
    expect((await asOwner('POST', '/fnb/orders/ord_olaya_2/transfer', { version: 1, tableId: 'tbl_corniche_2' })).body.error.code).toBe('TABLE_NOT_FOUND');
    expect((await asOwner('POST', '/fnb/orders/ord_olaya_2/transfer', { version: 1, tableId: 'tbl_olaya_5' })).body.data.table.name).toBe('T5');
    expect((await asOwner('POST', '/fnb/orders/ord_olaya_2/void', { version: 2, reason: 'no' })).status).toBe(400);
    expect((await asOwner('POST', '/fnb/orders/ord_olaya_2/void', { version: 2, reason: 'Guest left' })).body.data.status).toBe('VOIDED');
    const after = await asOwner('POST', '/fnb/orders/ord_olaya_2/fire', { version: 3 });
    expect([after.status, after.body.error.code]).toEqual([422, 'ORDER_CLOSED']);
  });

  it('needs the operation scope: a cashier may fire but not void', async () => {
    expect((await api('POST', '/fnb/orders/ord_olaya_4/void', { version: 2, reason: 'nope' }, randomUUID())).status).toBe(403);
    expect((await api('POST', '/fnb/orders/ord_olaya_2/fire', { version: 1 }, randomUUID())).status).toBe(200);
  });

  it('settles an order through a checkout, once; a second register paying it meanwhile is refused', async () => {
    const check = await asOwner('GET', '/fnb/orders/ord_olaya_4/check');
    expect(check.body.data).toMatchObject({ order: { id: 'ord_olaya_4', orderNumber: '1004' }, tenant: { currency: 'SAR' } });
    const pay = async (version: number) => {
      const c = { ...cart([line({ kind: 'PRODUCT', productId: 'prd_karak' }, 2)]), fulfilment: { type: 'TAKEAWAY', orderId: 'ord_olaya_4', orderVersion: version } };
      const quote = (await api('POST', '/pos/quote', { cart: c }, randomUUID())).body.data;
      return api('POST', '/pos/checkout', { cart: c, quote, tenders: [{ tenderId: 't', kind: 'CASH', amount: quote.total }] }, c.idempotencyKey);
    };
    expect((await pay(2)).status).toBe(201);
    expect((await order('ord_olaya_4')).status).toBe('SETTLED');
    const twice = await pay(2);
    expect([twice.status, twice.body.error.code]).toEqual([422, 'ORDER_CLOSED']);
  });
});

describe('sales history, refunds and voids', () => {
  it('lists yesterday\'s sales of a branch, newest first, with search', async () => {
    const list = await asOwner('GET', '/sales?locationId=loc_olaya&search=&page=1&limit=50');
    expect(list.body.pagination.total).toBe(3);
    expect(list.body.data.map((s: any) => s.id)).toEqual(['sal_past_3', 'sal_past_2', 'sal_past_1']);
    const found = await asOwner('GET', '/sales?locationId=loc_olaya&search=S-900002&page=1&limit=50');
    expect(found.body.data.map((s: any) => s.id)).toEqual(['sal_past_2']);
  });

  it.each([
    ['an amount with three decimals', { refundAmount: 1.005 }, 400, 'VALIDATION_ERROR'],
    ['an amount as text', { refundAmount: '5' }, 400, 'VALIDATION_ERROR'],
    ['more than the sale', { refundAmount: 42.01 }, 422, 'REFUND_EXCEEDS_SALE'],
    ['an item of another sale', { refundItemIds: ['sal_past_2_item_1'] }, 422, 'INVALID_ITEMS'],
  ])('refuses a refund of %s', async (_label, fields, status, code) => {
    const res = await asOwner('PATCH', '/sales/sal_past_1', { status: 'REFUNDED', refundReason: 'test', refundMethod: 'CASH', ...fields });
    expect([res.status, res.body.error.code]).toEqual([status, code]);
  });

  it('refunds in parts up to what is left, then refuses more; a sale with refunds cannot be voided', async () => {
    // sal_past_1: two lattes (33.00) and a croissant (9.00), 42.00 in all.
    const items = await asOwner('PATCH', '/sales/sal_past_1', { status: 'REFUNDED', refundReason: 'cold', refundItemIds: ['sal_past_1_item_2'] });
    expect(items.body.data).toMatchObject({ status: 'COMPLETED', refundedAmount: 9 });
    expect((await asOwner('PATCH', '/sales/sal_past_1', { status: 'REFUNDED', refundReason: 'x', refundItemIds: ['sal_past_1_item_2'] })).body.error.code).toBe('ITEM_ALREADY_REFUNDED');
    expect((await asOwner('PATCH', '/sales/sal_past_1', { status: 'VOIDED', refundReason: 'x' })).body.error.code).toBe('SALE_HAS_REFUNDS');
    expect((await asOwner('PATCH', '/sales/sal_past_1', { status: 'REFUNDED', refundReason: 'x', refundAmount: 33.01 })).body.error.code).toBe('REFUND_EXCEEDS_SALE');
    const rest = await asOwner('PATCH', '/sales/sal_past_1', { status: 'REFUNDED', refundReason: 'x', refundAmount: 33 });
    expect(rest.body.data).toMatchObject({ status: 'REFUNDED', refundedAmount: 42 });
  });

  it('voids a whole sale without items or an amount', async () => {
    expect((await asOwner('PATCH', '/sales/sal_past_2', { status: 'VOIDED', refundReason: 'x', refundAmount: 1 })).status).toBe(400);
    expect((await asOwner('PATCH', '/sales/sal_past_2', { status: 'VOIDED', refundReason: 'wrong till' })).body.data.status).toBe('VOIDED');
  });
});
