// The seeded in-memory business: one tenant, its branches, registers, staff, a small catalogue,
// and the credentials the auth endpoints accept. Endpoint modules read and change it; the control
// interface can put it back to the seed.
import { randomBytes, randomInt } from 'node:crypto';
import { clients, coffeeCombo, largeCatalogue, modifierGroups, modifierLinks } from './menu.mjs';
import { pastSales } from './pastSales.mjs';
import { shapeBusiness } from './data.mjs';

const ALL_SCOPES = [
  'catalogue:view', 'sales:view', 'sales:create', 'sales:refund', 'clients:view', 'clients:create',
  'cashRegister:manage', 'cashRegister:devices:manage', 'restaurantOps:view',
  'restaurantOps:tables:view', 'restaurantOps:orders:create', 'restaurantOps:orders:settle',
  'restaurantOps:orders:void', 'restaurantOps:orders:transfer', 'restaurantOps:businessDay:close',
  'giftCards:view', 'inventory:view',
];

const CASHIER_SCOPES = [
  'catalogue:view', 'sales:view', 'sales:create', 'clients:view', 'clients:create',
  'cashRegister:manage', 'restaurantOps:view', 'restaurantOps:tables:view',
  'restaurantOps:orders:create', 'restaurantOps:orders:settle',
];

/** The application ID and staff account accepted by the password grant. */
export const TEST_ACCOUNT = {
  clientId: 'qm-pos-test',
  email: 'owner@quillmarch.test',
  password: process.env.QM_TEST_OWNER_PASSWORD ?? 'owner-pass-123',
};

function seed() {
  const groups = modifierGroups();
  return {
    tenant: {
      id: 'ten_quillmarch',
      name: 'Quillmarch Coffee',
      nameAr: 'قهوة كويلمارش',
      logo: null,
      currency: 'SAR',
      timezone: 'Asia/Riyadh',
      retailPricesTaxInc: true,
      defaultSalesTaxRate: 15,
      defaultRestaurantTaxRate: 15,
      vatNumber: '300000000000003',
      address: 'Olaya St, Riyadh',
    },
    locations: [
      { id: 'loc_olaya', name: 'Olaya' },
      { id: 'loc_corniche', name: 'Jeddah Corniche' },
    ],
    registers: [
      { id: 'reg_olaya_1', locationId: 'loc_olaya', name: 'Olaya Counter 1', isActive: true },
      { id: 'reg_olaya_2', locationId: 'loc_olaya', name: 'Olaya Counter 2', isActive: true },
      { id: 'reg_olaya_old', locationId: 'loc_olaya', name: 'Old Counter', isActive: false },
      { id: 'reg_corniche_1', locationId: 'loc_corniche', name: 'Corniche Counter', isActive: true, profile: 'TABLE_SERVICE' },
    ],
    // What GET /cash-register/devices/:id/printer-configuration answers per register: a
    // configuration, 'forbidden' (403), or nothing (an answer without a configuration member).
    printerConfigurations: {
      reg_olaya_1: {
        printers: [
          {
            id: 'prn_olaya_counter', name: 'Counter receipt printer', connectionType: 'NETWORK', host: '127.0.0.1', port: 9100,
            width: '80mm', kickDrawer: true, copyCount: 1, orderTypes: [],
          },
        ],
        defaultPrinterId: 'prn_olaya_counter',
        stationPrinters: {},
      },
      reg_olaya_2: 'forbidden',
    },
    members: [
      {
        id: 'mem_owner',
        name: 'Noura Alharbi',
        user: { firstName: 'Noura', lastName: 'Alharbi', email: TEST_ACCOUNT.email },
        scopes: ALL_SCOPES,
        locationIds: ['loc_olaya', 'loc_corniche'],
      },
      {
        id: 'mem_cashier',
        name: 'Faisal Alqahtani',
        user: { firstName: 'Faisal', lastName: 'Alqahtani', email: 'cashier@quillmarch.test' },
        scopes: CASHIER_SCOPES,
        locationIds: ['loc_olaya'],
      },
      {
        // Not staff: a customer account of the business. Its connection codes pair, but the
        // identity it gets is no member, so the register must refuse it.
        id: 'cli_guest',
        kind: 'client',
        name: 'Huda Alsaud',
        user: { firstName: 'Huda', lastName: 'Alsaud', email: 'guest@quillmarch.test' },
        scopes: [],
        locationIds: [],
      },
      {
        // Left the business: can no longer sign in or receive a shift's cash.
        id: 'mem_former',
        name: 'Salem Alotaibi',
        user: { firstName: 'Salem', lastName: 'Alotaibi', email: 'former@quillmarch.test' },
        scopes: CASHIER_SCOPES,
        locationIds: ['loc_olaya'],
        leftAt: '2026-11-30T21:00:00.000Z',
      },
    ],
    // Shift templates a cash session may be opened against; an inactive one is listed but refused.
    shiftTemplates: [
      { id: 'shf_morning', name: 'Morning', nameAr: 'صباحي', isActive: true, locationId: 'loc_olaya' },
      { id: 'shf_evening', name: 'Evening', nameAr: 'مسائي', isActive: true, locationId: 'loc_olaya' },
      { id: 'shf_ramadan', name: 'Ramadan nights', nameAr: 'ليالي رمضان', isActive: false, locationId: 'loc_olaya' },
    ],
    // Where a closed shift's cash may go besides a staff member; the Corniche branch has none.
    safes: [{ id: 'safe_olaya', name: 'Olaya treasury', locationId: 'loc_olaya' }],
    catalogue: {
      categories: [
        { id: 'cat_drinks', name: 'Drinks', nameAr: 'مشروبات' },
        { id: 'cat_bakery', name: 'Bakery', nameAr: 'مخبوزات' },
        { id: 'cat_care', name: 'Care', nameAr: 'عناية' },
      ],
      products: [
        {
          id: 'prd_karak', kind: 'PRODUCT', categoryId: 'cat_drinks', name: 'Karak tea', nameAr: 'شاي كرك', price: 5, taxRate: 15,
          sku: 'KARAK', barcode: '6281000000011', status: 'active',
        },
        {
          id: 'prd_latte', kind: 'PRODUCT', categoryId: 'cat_drinks', name: 'Latte', nameAr: 'لاتيه', price: 16.5, taxRate: 15,
          sku: 'LATTE', barcode: '6281000000028', status: 'active',
          variants: [
            { id: 'var_latte_s', name: 'Small', nameAr: 'صغير', price: 14, barcode: '6281000000103' },
            { id: 'var_latte_l', name: 'Large', nameAr: 'كبير', price: 19.5, barcode: '6281000000110' },
          ],
        },
        {
          id: 'prd_croissant', kind: 'PRODUCT', categoryId: 'cat_bakery', name: 'Croissant', nameAr: 'كرواسون', price: 9, taxRate: 15,
          sku: 'CRSNT', barcode: '6281000000035', status: 'active',
        },
        {
          id: 'prd_dates', kind: 'PRODUCT', categoryId: 'cat_bakery', name: 'Ma\'amoul dates', nameAr: 'معمول تمر', price: 12.75, taxRate: 15,
          sku: 'MAAMOUL', barcode: '6281000000042', status: 'active',
        },
        {
          id: 'prd_water', kind: 'PRODUCT', categoryId: 'cat_drinks', name: 'Water', nameAr: 'ماء', sellingPrice: 2, taxRate: 0,
          taxCategory: 'Z', sku: 'WATER', barcode: '6281000000059', status: 'active',
        },
      ],
      services: [
        { id: 'svc_grind', categoryId: 'cat_care', name: 'Bean grinding', nameAr: 'طحن البن', price: 3, taxRate: 15, status: 'active' },
        { id: 'svc_tasting', categoryId: 'cat_care', name: 'Tasting session', nameAr: 'جلسة تذوق', price: 45, status: 'active' },
      ],
      memberships: [
        { id: 'mbr_monthly', categoryId: 'cat_care', name: 'Coffee club (month)', nameAr: 'نادي القهوة (شهر)', price: 99, taxRate: 15, status: 'active' },
      ],
      packages: [
        { id: 'pkg_ten_lattes', categoryId: 'cat_drinks', name: 'Ten lattes', nameAr: 'عشرة لاتيه', price: 150, taxRate: 15, status: 'active' },
      ],
      giftCardProducts: [
        { id: 'gcp_fixed_100', name: 'Gift card 100', nameAr: 'بطاقة هدية 100', fixedAmount: 100, taxRate: 0, status: 'active' },
        { id: 'gcp_open', name: 'Gift card', nameAr: 'بطاقة هدية', minAmount: 20, maxAmount: 1000, taxRate: 0, status: 'active' },
      ],
      combos: [
        {
          id: 'cmb_breakfast', categoryId: 'cat_bakery', name: 'Breakfast combo', nameAr: 'وجبة الإفطار', price: 20, taxRate: 15, status: 'active',
          sizes: [
            { id: 'size_regular', name: 'Regular', nameAr: 'عادي', price: 20, isActive: true, isDefault: true },
            { id: 'size_large', name: 'Large', nameAr: 'كبير', price: 26, isActive: true, isDefault: false },
          ],
          choiceGroups: [
            {
              id: 'grp_drink', name: 'Drink', nameAr: 'مشروب', minChoices: 1, maxChoices: 1,
              options: [
                { id: 'opt_karak', product: { name: 'Karak tea', nameAr: 'شاي كرك' }, priceDelta: 0, effectiveAvailable: true },
                { id: 'opt_latte', product: { name: 'Latte', nameAr: 'لاتيه' }, priceDelta: 4, effectiveAvailable: true },
              ],
            },
          ],
          modifierLinks: [],
        },
        coffeeCombo(groups),
      ],
      modifierLinks: modifierLinks(groups),
    },
    clients: clients(),
    sales: pastSales(),
    cashSessions: [],
    // Offline switches (routes/offline.mjs makes them on first use) and the heartbeats received.
    offline: null,
    heartbeats: [],
    // Receipt template and clearance switches (routes/receipts.mjs makes them on first use).
    receipts: null,
    businessDays: [],
  };
}

function token(prefix) {
  return `${prefix}_${randomBytes(24).toString('base64url')}`;
}

function twelveDigits() {
  let code = '';
  for (let i = 0; i < 12; i += 1) code += String(randomInt(10));
  return code;
}

export class Business {
  /** `data` names the seed a reset goes back to: the normal one, or one of data.mjs. */
  constructor({ data = 'normal' } = {}) {
    this.data = data;
    this.reset();
  }

  reset() {
    Object.assign(this, seed());
    shapeBusiness(this, this.data);
    this.connectionCodes = new Map(); // code -> {memberId, locationId, registerId, used}
    this.accessTokens = new Map(); // token -> {memberId, family, expired}
    this.refreshTokens = new Map(); // token -> {memberId, family, used}
    this.idempotency = new Map(); // "METHOD path key" -> {fingerprint, answer} (see idempotent())
    this.quotes = new Map(); // quoteId -> {quote, totals}
  }

  /** The server's own time; a test may give the server a clock of its own, apart from the device's. */
  now() {
    return this.clock ? this.clock() : Date.now();
  }

  member(id) {
    return this.members.find((m) => m.id === id) ?? null;
  }

  /**
   * Adds a generated catalogue of `count` products (and its categories) after the seeded one, so
   * lists page and a scanned code can lie outside the first page. Answers the new totals.
   */
  useLargeCatalogue({ count = 640 } = {}) {
    const extra = largeCatalogue(Math.max(0, Math.min(20000, Number(count) || 0)));
    const known = new Set(this.catalogue.categories.map((c) => c.id));
    this.catalogue.categories.push(...extra.categories.filter((c) => !known.has(c.id)));
    this.catalogue.products = this.catalogue.products.filter((p) => !p.id.startsWith('prd_gen_')).concat(extra.products);
    return { products: this.catalogue.products.length, categories: this.catalogue.categories.length };
  }

  /** Sets the price of a product, or of one of its variants; answers the item changed. */
  setPrice({ productId, variantId = null, price }) {
    const product = this.catalogue.products.find((p) => p.id === productId);
    const amount = Number(price);
    if (!product || !Number.isFinite(amount) || amount < 0) throw new Error('Send an existing productId and a price of 0 or more.');
    const target = variantId ? (product.variants ?? []).find((v) => v.id === variantId) : product;
    if (!target) throw new Error(`No variant ${variantId} of ${productId}.`);
    target.price = amount;
    return target;
  }

  /** A new single-use cashier connection code (12 digits). */
  issueConnectionCode({ memberId = 'mem_cashier', locationId = 'loc_olaya', registerId = 'reg_olaya_1' } = {}) {
    let code;
    do code = twelveDigits();
    while (this.connectionCodes.has(code));
    this.connectionCodes.set(code, { memberId, locationId, registerId, used: false });
    return code;
  }

  /** Takes a connection code: the member id, or null when it is unknown or used. */
  redeemConnectionCode(code) {
    const entry = this.connectionCodes.get(code);
    if (!entry || entry.used) return null;
    entry.used = true;
    return entry.memberId;
  }

  issueTokens(memberId, family = token('fam')) {
    const access = token('at');
    const refresh = token('rt');
    this.accessTokens.set(access, { memberId, family, expired: false });
    this.refreshTokens.set(refresh, { memberId, family, used: false });
    return { access_token: access, refresh_token: refresh, token_type: 'Bearer', expires_in: 3600 };
  }

  /** Rotates a refresh token; null when it is unknown, used or revoked. */
  refresh(refreshToken) {
    const entry = this.refreshTokens.get(refreshToken);
    if (!entry || entry.used) return null;
    entry.used = true;
    this.expireFamily(entry.family, { accessOnly: true });
    return this.issueTokens(entry.memberId, entry.family);
  }

  revoke(refreshToken) {
    const entry = this.refreshTokens.get(refreshToken);
    if (entry) this.expireFamily(entry.family);
    return Boolean(entry);
  }

  expireFamily(family, { accessOnly = false } = {}) {
    for (const t of this.accessTokens.values()) if (t.family === family) t.expired = true;
    if (!accessOnly) for (const t of this.refreshTokens.values()) if (t.family === family) t.used = true;
  }

  /** Makes every access token answer 401 (their refresh tokens still work). */
  expireAccessTokens() {
    let n = 0;
    for (const t of this.accessTokens.values()) {
      if (!t.expired) n += 1;
      t.expired = true;
    }
    return n;
  }

  /** Refuses every refresh token too: the next renewal is refused with invalid_grant. */
  revokeAll() {
    this.expireAccessTokens();
    for (const t of this.refreshTokens.values()) t.used = true;
  }

  /** The member behind a bearer token, or null. A member who left is refused like a stale token. */
  authenticate(accessToken) {
    const entry = accessToken ? this.accessTokens.get(accessToken) : null;
    if (!entry || entry.expired) return null;
    const member = this.member(entry.memberId);
    return member && !member.leftAt ? member : null;
  }

  /** Marks a member as gone from the business (from now on no sign-in and no cash handover). */
  memberLeaves(memberId) {
    const member = this.member(memberId);
    if (!member) throw new Error(`No member ${memberId}.`);
    member.leftAt = new Date(this.now()).toISOString();
    return member;
  }

  /** Turns a register on or off (a register retired while a device still lists it). */
  setRegisterActive({ id, isActive }) {
    const register = this.registers.find((r) => r.id === id);
    if (!register) throw new Error(`No register ${id}.`);
    register.isActive = Boolean(isActive);
    return register;
  }

  /** The answer of GET /me for a member. */
  principal(member) {
    if (member.kind && member.kind !== 'member') {
      return {
        kind: member.kind,
        client: { id: member.id, name: member.name, user: { ...member.user } },
        tenant: { id: this.tenant.id, name: this.tenant.name, timezone: this.tenant.timezone },
        scopes: [],
      };
    }
    return {
      kind: 'member',
      member: { id: member.id, name: member.name, user: { ...member.user } },
      tenant: { id: this.tenant.id, name: this.tenant.name, timezone: this.tenant.timezone },
      scopes: [...member.scopes],
      locationIds: [...member.locationIds],
    };
  }

  /** What the control interface shows of the seed (ids for tests to use). */
  describe() {
    return {
      data: this.data,
      tenant: this.tenant,
      locations: this.locations,
      registers: this.registers,
      members: this.members,
      shiftTemplates: this.shiftTemplates,
      safes: this.safes,
      catalogue: this.catalogue,
      account: { clientId: TEST_ACCOUNT.clientId, email: TEST_ACCOUNT.email, password: TEST_ACCOUNT.password },
    };
  }
}
