// The sale receipt (GET /sales/:id/receipt): the sale, the business as it stands for the sale, the
// e-invoice context and, when the business has one, its receipt template. The control interface
// switches the template and the clearance state (POST /receipts), so the page's receipt view can
// be driven through a business template, an invoice awaiting clearance and a refused one.
const CLEARANCE = new Set(['CLEARED', 'PENDING', 'REJECTED']);

/** The receipt switches of the business, made on first use and put back by a reset. */
export function receiptState(business) {
  business.receipts ??= { template: null, clearance: 'CLEARED', saleClearance: {} };
  return business.receipts;
}

/** Changes the receipt switches: {template?, clearance?, saleId?} (a sale id limits the clearance to that sale). */
export function setReceiptState(business, body = {}) {
  const state = receiptState(business);
  if (Object.prototype.hasOwnProperty.call(body, 'template')) {
    const template = body.template;
    if (template !== null && (typeof template !== 'object' || Array.isArray(template))) throw new Error('template must be an object or null.');
    state.template = template;
  }
  if (body.clearance !== undefined) {
    if (!CLEARANCE.has(body.clearance)) throw new Error('clearance must be CLEARED, PENDING or REJECTED.');
    if (body.saleId) state.saleClearance[String(body.saleId)] = body.clearance;
    else state.clearance = body.clearance;
  }
  return state;
}

function tlv(tag, text) {
  const value = Buffer.from(String(text ?? ''), 'utf8');
  if (value.length > 255) throw new Error(`QR field ${tag} is too long.`);
  return Buffer.concat([Buffer.from([tag, value.length]), value]);
}

/** The e-invoice QR payload: seller, VAT number, time, total and VAT as tag-length-value, base64. */
export function invoiceQrPayload(tenant, sale) {
  return Buffer.concat([
    tlv(1, tenant.legalNameEn ?? tenant.name),
    tlv(2, tenant.vatNumber),
    tlv(3, sale.completedAt ?? sale.createdAt),
    tlv(4, Number(sale.totalAmount ?? 0).toFixed(2)),
    tlv(5, Number(sale.taxAmount ?? 0).toFixed(2)),
  ]).toString('base64');
}

function addressRecord(address) {
  if (address && typeof address === 'object') return address;
  const [street = '', city = ''] = String(address ?? '').split(',').map((part) => part.trim());
  return { street, city, country: 'SA' };
}

export function receiptBody(business, sale) {
  const t = business.tenant;
  const state = receiptState(business);
  const clearance = state.saleClearance[sale.id] ?? state.clearance;
  const tenant = {
    name: t.name,
    legalNameAr: t.nameAr,
    legalNameEn: t.name,
    crNumber: t.crNumber ?? '1010000000',
    logo: t.logo ?? null,
    email: t.email ?? null,
    phone: t.phone ?? null,
    website: t.website ?? null,
    vatNumber: t.vatNumber,
    address: addressRecord(t.address),
    currency: t.currency,
    timezone: t.timezone,
    dateFormat: t.dateFormat ?? null,
  };
  const invoiceContext = {
    // Awaiting clearance the invoice may not be handed over; a refused one never will be, and has no QR.
    handoverBlocked: clearance !== 'CLEARED',
    clearanceStatus: clearance,
    qrCodeData: clearance === 'REJECTED' ? null : invoiceQrPayload(tenant, sale),
  };
  const body = { sale, tenant, invoiceContext };
  if (state.template) body.template = state.template;
  return body;
}
