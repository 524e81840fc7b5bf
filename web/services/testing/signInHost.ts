// A host and business server for sign-in tests: the session commands of the host (pairing, staff
// sign-in, unlock, sign-out, offline context) and the server paths the sign-in sequence reads,
// answered from a small business that a test can change between steps. Paths are matched without
// their query; every request is recorded with it.
import type { ApiRequest, FakeBridge } from './fakeBridge';

type Answer = { status: number; body?: unknown };
type Responder = (request: ApiRequest) => Answer | Promise<Answer>;

export const ORIGIN = 'https://shop.example.com';
export const NO_ANSWER = 'TRANSIENT: Connection failed. Check the server address and network.';

const enveloped = (data: unknown): Answer => ({ status: 200, body: { data, meta: { requestId: 'r1' } } });

export interface Business {
  principal: Record<string, unknown>;
  tenant: Record<string, unknown>;
  locations: Array<Record<string, unknown>>;
  /** Registers per location id, inactive ones included. */
  registers: Record<string, Array<Record<string, unknown>>>;
  configuration: Record<string, unknown>;
  /** Printer configuration answer per register id; absent means no `configuration` member. */
  printerConfiguration: Record<string, unknown>;
  cashSession: unknown;
  products: unknown[];
}

export function seedBusiness(): Business {
  return {
    principal: {
      kind: 'member',
      member: { id: 'm1', name: 'Noor Haddad', user: { firstName: 'Noor', lastName: 'Haddad', email: 'noor@shop.example.com' } },
      tenant: { id: 't1', timezone: 'Asia/Riyadh' },
      scopes: ['sales:create', 'sales:view', 'catalogue:view'],
    },
    tenant: { id: 't1', name: 'Shop', currency: 'SAR' },
    locations: [
      { id: 'l1', name: 'Olaya' },
      { id: 'l2', name: 'Corniche' },
    ],
    registers: {
      l1: [
        { id: 'd1', name: 'Counter 1', isActive: true },
        { id: 'd2', name: 'Counter 2', isActive: true },
        { id: 'd-old', name: 'Old counter', isActive: false },
      ],
      l2: [{ id: 'd3', name: 'Corniche counter', isActive: true }],
    },
    configuration: { profile: 'RETAIL', capabilities: { offlineCarts: true }, configurationRevision: 3 },
    printerConfiguration: {},
    cashSession: { session: { id: 'cs1', status: 'OPEN' } },
    products: [{ id: 'p1', name: 'Coffee', price: 12, taxRate: 15 }],
  };
}

export interface HostSession {
  base: string;
  remembered: boolean;
  verifiedOnline: boolean;
  offlineContext: Record<string, unknown> | null;
}

export class SignInHost {
  business = seedBusiness();
  readonly requests: ApiRequest[] = [];
  /** What the host holds: the installed session, and whether it is kept in the vault. */
  session: HostSession | null = null;
  vault: HostSession | null = null;
  devicePassword = 'unlock-pass-1';
  /** When set, the host cannot write its vault: every session command and request answers this warning. */
  vaultWarning: string | null = null;
  private readonly overrides = new Map<string, Responder[]>();
  private readonly fixed = new Map<string, Responder>();

  attach(bridge: FakeBridge): this {
    bridge.on('api_request', async (args) => {
      const answer = await this.answer(args as unknown as ApiRequest);
      return this.vaultWarning === null ? answer : { ...answer, warning: this.vaultWarning };
    });
    bridge.on('session_pair', (args) => {
      this.session = { base: String(args.base), remembered: !!args.remember, verifiedOnline: false, offlineContext: null };
      if (args.remember) this.vault = this.session;
      return this.vaultWarning;
    });
    bridge.on('session_login', (args) => {
      const remembered = typeof args.devicePassword === 'string';
      this.session = { base: String(args.base), remembered, verifiedOnline: false, offlineContext: null };
      if (remembered) this.vault = this.session;
      return this.vaultWarning;
    });
    bridge.on('session_unlock', (args) => {
      if (!this.vault) throw 'No saved session. Sign in first.';
      if (args.password !== this.devicePassword) throw 'Unable to unlock. Use this device\'s unlock password.';
      this.session = { ...this.vault, verifiedOnline: false };
      return this.vaultWarning === null ? { base: this.vault.base } : { base: this.vault.base, warning: this.vaultWarning };
    });
    bridge.on('session_logout', () => {
      this.session = null;
      this.vault = null;
      return null;
    });
    bridge.on('offline_context', () => {
      if (!this.session) throw 'Unlock your saved session first';
      if (!this.session.offlineContext) throw 'Prepare this register online before working offline';
      return { ...this.session.offlineContext, principal: this.business.principal, verifiedAt: 1_700_000_000_000 };
    });
    bridge.on('cache_offline_context', (args) => {
      if (!this.session) throw 'Sign in first';
      this.session.offlineContext = args.context as Record<string, unknown>;
      if (this.vault) this.vault.offlineContext = this.session.offlineContext;
      return null;
    });
    return this;
  }

  /** The next request to the path (no query) gets this answer instead. */
  once(method: string, path: string, responder: Responder | Answer): this {
    const list = this.overrides.get(`${method} ${path}`) ?? [];
    list.push(typeof responder === 'function' ? responder : () => responder);
    this.overrides.set(`${method} ${path}`, list);
    return this;
  }

  /** Every request to the path gets this answer until cleared. */
  always(method: string, path: string, responder: Responder | Answer | null): this {
    if (responder === null) this.fixed.delete(`${method} ${path}`);
    else this.fixed.set(`${method} ${path}`, typeof responder === 'function' ? responder : () => responder);
    return this;
  }

  paths(): string[] {
    return this.requests.map((request) => `${request.method} ${request.path}`);
  }

  private async answer(request: ApiRequest): Promise<Answer> {
    this.requests.push(request);
    if (!this.session) throw 'Sign in first';
    const [path, query = ''] = request.path.split('?');
    const id = `${request.method} ${path}`;
    const queued = this.overrides.get(id);
    if (queued && queued.length) return queued.shift()!(request);
    const fixed = this.fixed.get(id);
    if (fixed) return fixed(request);
    const params = new URLSearchParams(query);
    const b = this.business;
    if (request.method !== 'GET') return { status: 405, body: null };
    if (path === '/me') {
      this.session.verifiedOnline = true;
      return enveloped(b.principal);
    }
    if (path === '/pos/bootstrap') return enveloped({ tenant: b.tenant, locations: b.locations });
    if (path === '/cash-register/devices') return enveloped(b.registers[params.get('locationId') ?? ''] ?? []);
    if (path === '/pos/configuration') return enveloped({ ...b.configuration, deviceId: params.get('deviceId') });
    const printer = /^\/cash-register\/devices\/([^/]+)\/printer-configuration$/.exec(path);
    if (printer) {
      const registerId = decodeURIComponent(printer[1]);
      const configuration = b.printerConfiguration[registerId];
      return enveloped(configuration === undefined ? {} : { configuration });
    }
    if (path === '/cash-register/current') return enveloped(b.cashSession);
    if (path === '/catalogue/products') return { status: 200, body: { items: b.products, total: b.products.length } };
    if (path === '/catalogue/categories') return enveloped([]);
    return { status: 404, body: { error: { code: 'NOT_FOUND', message: `No route for ${id}` } } };
  }
}
