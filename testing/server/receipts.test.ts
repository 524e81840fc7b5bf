// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { api, control, quoted, useTestServer } from './testClient';
import { buildSaleDocumentContext } from '../../web/documents/documentContext';
import { builtinTemplates } from '../../web/documents/builtinTemplates';

useTestServer();

async function sell(): Promise<string> {
  const { cart, quote } = await quoted();
  const tenders = [{ tenderId: 't1', kind: 'CASH', amount: quote.total, reference: '', tendered: 50, change: 50 - quote.total }];
  const sale = await api('POST', '/pos/checkout', { cart, quote, tenders }, cart.idempotencyKey);
  expect(sale.status).toBe(201);
  return sale.body.data.saleId;
}

/** The fields of a tag-length-value payload, by tag. */
function readTlv(base64: string): Record<number, string> {
  const bytes = Buffer.from(base64, 'base64');
  const out: Record<number, string> = {};
  for (let i = 0; i < bytes.length; ) {
    const tag = bytes[i];
    const length = bytes[i + 1];
    out[tag] = bytes.subarray(i + 2, i + 2 + length).toString('utf8');
    i += 2 + length;
  }
  return out;
}

describe('sale receipt', () => {
  it('answers the sale, the business and a cleared e-invoice QR payload, without a template by default', async () => {
    const id = await sell();
    const receipt = (await api('GET', `/sales/${id}/receipt`)).body.data;
    expect(receipt.template).toBeUndefined();
    expect(receipt.tenant).toMatchObject({ name: 'Quillmarch Coffee', vatNumber: '300000000000003', currency: 'SAR', address: { street: 'Olaya St', city: 'Riyadh' } });
    expect(receipt.invoiceContext).toMatchObject({ handoverBlocked: false, clearanceStatus: 'CLEARED' });
    const fields = readTlv(receipt.invoiceContext.qrCodeData);
    expect(fields).toEqual({ 1: 'Quillmarch Coffee', 2: '300000000000003', 3: receipt.sale.completedAt, 4: receipt.sale.totalAmount.toFixed(2), 5: receipt.sale.taxAmount.toFixed(2) });
    const context = buildSaleDocumentContext(receipt)!;
    expect(context.zatcaQr).toBe(receipt.invoiceContext.qrCodeData);
    expect(context.totals).toMatchObject({ total: receipt.sale.totalAmount, cashTendered: 50 });
  });

  it('carries the business template when one is set', async () => {
    const id = await sell();
    const template = builtinTemplates.find((t) => t.slug === 'thermal-mini-ar');
    await control('POST', '/receipts', { template });
    const receipt = (await api('GET', `/sales/${id}/receipt`)).body.data;
    expect(receipt.template).toEqual(JSON.parse(JSON.stringify(template)));
  });

  it.each([
    ['PENDING', true, true],
    ['REJECTED', true, false],
  ])('blocks the handover of an invoice whose clearance is %s', async (clearance, blocked, hasQr) => {
    const cleared = await sell();
    const held = await sell();
    await control('POST', '/receipts', { clearance, saleId: held });
    const receipt = (await api('GET', `/sales/${held}/receipt`)).body.data;
    expect(receipt.invoiceContext.handoverBlocked).toBe(blocked);
    expect(!!receipt.invoiceContext.qrCodeData).toBe(hasQr);
    expect(buildSaleDocumentContext(receipt)!.zatcaQr).toBeNull();
    expect((await api('GET', `/sales/${cleared}/receipt`)).body.data.invoiceContext.handoverBlocked).toBe(false);
  });

  it('refuses switches it does not understand', async () => {
    expect((await control('POST', '/receipts', { clearance: 'MAYBE' })).error).toMatch(/clearance/);
    expect((await control('POST', '/receipts', { template: 'classic' })).error).toMatch(/template/);
  });
});
