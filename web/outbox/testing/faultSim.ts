// A cashier ringing up sales, online and offline, against a server that drops connections, fails,
// goes away for a while and changes its prices, on a page that crashes at random moments and is
// loaded again from what it had stored. At the end the server comes back for good, the cashier
// syncs and approves price changes, and the outcome is checked against what the cashier was told.
//
// Each page life is a fresh copy of the page modules (the module registry is reset), talking to
// the one host store and the one server, which both outlive the crash. The server is either the
// in-memory double or the test business server over HTTPS.
import { vi } from 'vitest';
import type { ApiRequest } from '../../services/testing/fakeBridge';
import type { CatalogueItem } from '../../sale/cartModel';
import type { CheckoutJob } from '../jobs';
import { OfflineSalesServer } from './offlineServer';
import { LOCATION, MEMBER, REGISTER, TENANT } from './fixture';

type Answer = { status: number; body?: unknown };

export const NO_ANSWER =
  'TRANSIENT: Connection failed. A submitted operation may have reached the server; reconcile before creating another.';
const hang = () => new Promise<never>(() => {});

/** Small seeded generator (mulberry32): the same seed gives the same run. */
export function seededRandom(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

export interface FaultRates {
  closeBefore: number;
  closeAfter: number;
  serverError: number;
  inFlight: number;
  unauthorized: number;
  /** A checkout refused outright (the server books nothing). */
  refused: number;
}

export type Fault = 'closeBefore' | 'closeAfter' | 'serverError' | 'inFlight' | 'unauthorized' | 'refused' | null;

/** Draws the fault of one request; a quote goes out under a fresh key, so only a checkout meets its key in flight. */
export function drawFault(random: () => number, rates: FaultRates, request: ApiRequest): Fault {
  const checkout = request.path === '/pos/checkout';
  let r = random();
  for (const fault of ['closeBefore', 'closeAfter', 'serverError', 'inFlight', 'unauthorized', 'refused'] as const) {
    if ((fault === 'inFlight' || fault === 'refused') && !checkout) continue;
    if (r < rates[fault]) return fault;
    r -= rates[fault];
  }
  return null;
}

export interface BookedSale {
  idempotencyKey: string;
  checkoutKey?: string | null;
  cartId?: string | null;
  total: number;
}

/** Who the cashier is and where, as the server knows them. */
export interface Identity {
  tenantId: string;
  memberId: string;
  locationId: string;
  registerId: string;
}

/** The server side of a run: answers the page's API requests the way the host reports them. */
export interface Backend {
  readonly identity: Identity;
  readonly products: CatalogueItem[];
  down: boolean;
  faultsOn: boolean;
  /** Bodies sent again under a key with another body, as the server saw them. */
  reusedKeys: number;
  prepare(): Promise<{ principal: Record<string, unknown>; sessionId: string }>;
  request(request: ApiRequest): Promise<Answer>;
  setPriceChanged(changed: boolean): Promise<void>;
  bookedSales(): Promise<BookedSale[]>;
  close(): Promise<void>;
}

/** The in-memory server double with fault switches. */
export class MemoryBackend extends OfflineSalesServer implements Backend {
  readonly identity: Identity = { tenantId: TENANT, memberId: MEMBER, locationId: LOCATION, registerId: REGISTER };
  readonly products: CatalogueItem[] = [
    { id: 'p-tea', name: 'Tea', price: 7, taxRate: 15 },
    { id: 'p-latte', name: 'Latte', price: 16.5, taxRate: 15 },
    { id: 'p-dates', name: 'Dates', price: 9.99, taxRate: 15 },
  ];
  down = false;
  faultsOn = true;
  reusedKeys = 0;
  private readonly bodies = new Map<string, string>();

  constructor(
    private readonly random: () => number,
    private readonly rates: FaultRates,
  ) {
    super();
  }

  async prepare() {
    return { principal: this.principal, sessionId: 'cs1' };
  }

  async request(request: ApiRequest): Promise<Answer> {
    return JSON.parse(JSON.stringify(await this.handle(JSON.parse(JSON.stringify(request)) as ApiRequest)));
  }

  override async handle(request: ApiRequest): Promise<Answer> {
    if (this.down) throw NO_ANSWER;
    if (request.key && request.path === '/pos/checkout') {
      const body = JSON.stringify(request.body ?? null);
      const earlier = this.bodies.get(request.key);
      if (earlier !== undefined && earlier !== body) this.reusedKeys += 1;
      this.bodies.set(request.key, body);
    }
    switch (this.faultsOn ? drawFault(this.random, this.rates, request) : null) {
      case 'closeBefore':
        throw NO_ANSWER;
      case 'closeAfter':
        await super.handle(request);
        throw NO_ANSWER;
      case 'serverError':
        return { status: 503, body: { error: { message: 'Unavailable' } } };
      case 'inFlight':
        return { status: 409, body: { error: { code: 'IDEMPOTENCY_IN_FLIGHT', message: 'Request in progress' } } };
      case 'unauthorized':
        return { status: 401, body: { error: { code: 'UNAUTHORIZED', message: 'Token expired' } } };
      case 'refused':
        return { status: 422, body: { error: { code: 'POS_QUOTE_MISMATCH', message: 'The cart no longer matches its quote' } } };
      default:
        return super.handle(request);
    }
  }

  async setPriceChanged(changed: boolean) {
    this.priceDelta = changed ? 0.5 : 0;
  }

  async bookedSales(): Promise<BookedSale[]> {
    const cartOfKey = new Map<string, string>();
    for (const request of this.requests) {
      if (request.path === '/pos/checkout' && request.key) {
        cartOfKey.set(request.key, (request.body as { cart?: { cartId?: string } })?.cart?.cartId ?? '');
      }
    }
    return this.sales.map((s) => ({ ...s, cartId: cartOfKey.get(s.idempotencyKey) ?? null }));
  }

  async close() {}
}

/**
 * The host as the page sees it, without the general double's per-call copying of every argument:
 * store values cross as text already.
 */
class SimHost {
  readonly records = new Map<string, string>();

  constructor(private readonly backend: Backend) {}

  read<T>(scope: string, key: string): T | undefined {
    const text = this.records.get(`${scope}\u0000${key}`);
    return text === undefined ? undefined : (JSON.parse(text) as T);
  }

  async invoke(name: string, args: Record<string, unknown>): Promise<unknown> {
    await Promise.resolve();
    switch (name) {
      case 'store_load':
        return this.records.get(`${args.scope}\u0000${args.key}`) ?? null;
      case 'store_save':
        this.records.set(`${args.scope}\u0000${args.key}`, String(args.value));
        return null;
      case 'cache_offline_context':
        return null;
      case 'api_request':
        return this.backend.request(args as unknown as ApiRequest);
      default:
        throw `Unknown command: ${name}`;
    }
  }
}

async function loadPageModules() {
  vi.resetModules();
  const [store, cart, quote, checkout, offline, sync, outbox] = await Promise.all([
    import('../../sale/store'),
    import('../../sale/cart'),
    import('../../sale/quote'),
    import('../checkout'),
    import('../offline'),
    import('../sync'),
    import('../outbox'),
  ]);
  return { store, cart, quote, checkout, offline, sync, outbox };
}

type Page = Awaited<ReturnType<typeof loadPageModules>>;

/** One life of the page: its bridge answers only while it lives; a crash freezes it for good. */
class PageLife {
  alive = true;
  crashes = false;
  readonly died: Promise<'crash'>;
  private markDead!: () => void;

  constructor(
    readonly page: Page,
    private readonly host: SimHost,
    private readonly random: () => number,
    private readonly crashRate: number,
  ) {
    this.died = new Promise((resolve) => {
      this.markDead = () => resolve('crash');
    });
    window.__QUILLMARCH_IPC__ = { invoke: (name, args) => this.invoke(name, args) };
  }

  private async invoke(name: string, args: unknown): Promise<unknown> {
    if (!this.alive) return hang();
    if (this.crashes && this.random() < this.crashRate) {
      // Half the time the host still carries the call out; the page never hears of it.
      if (this.random() < 0.5) void this.host.invoke(name, args as Record<string, unknown>).catch(() => {});
      this.alive = false;
      this.markDead();
      return hang();
    }
    try {
      const result = await this.host.invoke(name, args as Record<string, unknown>);
      if (!this.alive) return hang();
      return result;
    } catch (error) {
      if (!this.alive) return hang();
      throw error;
    }
  }

  /** Runs one cashier action; gives 'crash' when the page died during it. */
  async run<T>(action: () => Promise<T>): Promise<{ ok: true; value: T } | { ok: false; error: unknown } | 'crash'> {
    const attempt = action().then(
      (value) => ({ ok: true as const, value }),
      (error) => ({ ok: false as const, error }),
    );
    return Promise.race([attempt, this.died]);
  }
}

export interface SimOptions {
  seed: number;
  sales: number;
  crashRate?: number;
  rates?: Partial<FaultRates>;
  /** Makes the server side; the in-memory double when absent. */
  backend?: (random: () => number, rates: FaultRates) => Backend;
}

export interface SimReport {
  sales: number;
  taken: number;
  offlineTaken: number;
  toldFailed: number;
  unknown: number;
  crashes: number;
  lost: string[];
  doubled: string[];
  wrongTotal: string[];
  failedButBooked: string[];
  /** Open jobs whose error tells the cashier what to do (a refused offline sale's cash in the drawer). */
  awaitingCashier: string[];
  /** Open jobs with nothing to tell the cashier. */
  stuck: string[];
  reusedKeys: number;
}

interface Told {
  key: string;
  cartId: string;
  outcome: 'taken' | 'failed' | 'unknown';
  offline: boolean;
}

export const defaultRates: FaultRates = {
  closeBefore: 0.03,
  closeAfter: 0.03,
  serverError: 0.02,
  inFlight: 0.02,
  unauthorized: 0.01,
  refused: 0.01,
};

export async function runFaultSimulation(options: SimOptions): Promise<SimReport> {
  const random = seededRandom(options.seed);
  const rates: FaultRates = { ...defaultRates, ...options.rates };
  const crashRate = options.crashRate ?? 0.004;
  const backend = options.backend ? options.backend(random, rates) : new MemoryBackend(random, rates);
  const host = new SimHost(backend);
  const { tenantId, memberId, locationId, registerId } = backend.identity;
  const scope = `${tenantId}:${memberId}:${locationId}:${registerId}`;
  const told: Told[] = [];
  let crashes = 0;
  let life: PageLife;

  try {
    backend.faultsOn = false;
    const { principal, sessionId } = await backend.prepare();
    backend.faultsOn = true;
    const authorizedAt = Date.now();

    const startPage = async (): Promise<void> => {
      const page = await loadPageModules();
      life = new PageLife(page, host, random, crashRate);
      const { appState } = page.store;
      appState.principal = JSON.parse(JSON.stringify(principal));
      appState.tenant = { id: tenantId, currency: 'SAR', retailPricesTaxInc: true };
      appState.locationId = locationId;
      appState.deviceId = registerId;
      appState.configuration = { profile: 'RETAIL', capabilities: { offlineCarts: true } };
      appState.session = { id: sessionId, status: 'OPEN' };
      appState.verifiedAt = authorizedAt;
      appState.offlinePreparedAt = authorizedAt;
      appState.online = !backend.down;
      page.offline.installOfflineSelling();
      page.sync.installNetworkListeners(new EventTarget() as unknown as Window);
      appState.outbox = await page.outbox.loadJobList<CheckoutJob>(scope, 'outbox');
      appState.lastSeenAt = Number(host.read(scope, 'clock') ?? 0);
      life.crashes = true;
    };
    const restartAfterCrash = async (): Promise<void> => {
      crashes += 1;
      await startPage();
    };

    await startPage();
    let outageLeft = 0;
    let priceChanged = false;

    for (let i = 0; i < options.sales; i++) {
      // The server goes away for a few sales now and then, and its prices change.
      if (outageLeft > 0) outageLeft -= 1;
      else if (random() < 0.05) outageLeft = 1 + Math.floor(random() * 6);
      backend.down = outageLeft > 0;
      if (random() < 0.05) {
        priceChanged = !priceChanged;
        await backend.setPriceChanged(priceChanged);
      }

      const { appState } = life!.page.store;
      const { cart: cartModule, quote, checkout, sync } = life!.page;
      // The cashier signs in again when asked to.
      appState.signInRequired = false;
      cartModule.startNewCart();
      const lines = 1 + Math.floor(random() * 3);
      for (let l = 0; l < lines; l++) cartModule.addItem(backend.products[Math.floor(random() * backend.products.length)]);

      // Confirm the total; a total that could not be had online is confirmed again offline.
      let confirmed = await life!.run(() => quote.confirmTotal());
      if (confirmed !== 'crash' && !confirmed.ok && !appState.online) confirmed = await life!.run(() => quote.confirmTotal());
      if (confirmed === 'crash') {
        await restartAfterCrash();
        continue;
      }
      if (!confirmed.ok) continue;

      const current = cartModule.currentCart()!;
      const key = current.idempotencyKey;
      const total = appState.quote!.total;
      const offline = appState.quote!.offline === true;
      const tenders = [{ tenderId: crypto.randomUUID(), kind: 'CASH', amount: total, reference: '' }];
      const paid = await life!.run(() => checkout.submitPayment(tenders, { cashReceived: Math.ceil(total / 10) * 10 }));
      if (paid === 'crash') {
        told.push({ key, cartId: current.cartId, outcome: 'unknown', offline });
        await restartAfterCrash();
        continue;
      }
      const job = (appState.outbox as CheckoutJob[]).find((j) => j.id === key);
      if (paid.ok) told.push({ key, cartId: current.cartId, outcome: 'taken', offline });
      else if (!job || job.status === 'REJECTED') told.push({ key, cartId: current.cartId, outcome: 'failed', offline });
      else told.push({ key, cartId: current.cartId, outcome: 'unknown', offline });

      if (random() < 0.3) {
        const synced = await life!.run(() => sync.autoSync());
        if (synced === 'crash') await restartAfterCrash();
      }
    }

    // The server is back for good and the page stops crashing; the cashier syncs until nothing
    // moves, approving every changed price with the cash adjustment it asks for.
    backend.down = false;
    backend.faultsOn = false;
    life!.crashes = false;
    for (let round = 0; round < 5; round++) {
      const { appState } = life!.page.store;
      const { sync } = life!.page;
      appState.signInRequired = false;
      if (!appState.online) await sync.reconnect().catch(() => {});
      await sync.syncQueue().catch(() => {});
      for (const job of [...(appState.outbox as CheckoutJob[])]) {
        if (job.status !== 'PRICE_REVIEW' || !job.serverQuote || !job.offlineTotals) continue;
        const adjustment = Math.round((job.serverQuote.total - job.offlineTotals.total) * 100) / 100;
        await sync.syncOfflineSale(job, { reason: 'Price list changed', cashAdjustment: adjustment }).catch(() => {});
      }
    }

    return checkOutcome(host.read<CheckoutJob[]>(scope, 'outbox') ?? [], await backend.bookedSales(), backend.reusedKeys, told, crashes, options.sales);
  } finally {
    await backend.close();
  }
}

function checkOutcome(
  jobs: CheckoutJob[],
  sales: BookedSale[],
  reusedKeys: number,
  told: Told[],
  crashes: number,
  salesRung: number,
): SimReport {
  const byKey = new Map(jobs.map((job) => [job.id, job]));
  const booked = (job: CheckoutJob | undefined, key: string) => {
    const keys = new Set([key, job?.transportKey].filter((k): k is string => !!k));
    return sales.filter((s) => keys.has(s.idempotencyKey) || (!!s.checkoutKey && keys.has(s.checkoutKey)));
  };
  const report: SimReport = {
    sales: salesRung,
    taken: told.filter((t) => t.outcome === 'taken').length,
    offlineTaken: told.filter((t) => t.outcome === 'taken' && t.offline).length,
    toldFailed: told.filter((t) => t.outcome === 'failed').length,
    unknown: told.filter((t) => t.outcome === 'unknown').length,
    crashes,
    lost: [],
    doubled: [],
    wrongTotal: [],
    failedButBooked: [],
    awaitingCashier: [],
    stuck: [],
    reusedKeys,
  };
  const isSettled = (job: CheckoutJob | undefined) => job?.status === 'COMPLETED' || job?.status === 'RESOLVED';

  for (const t of told) {
    const job = byKey.get(t.key);
    const found = booked(job, t.key);
    if (t.outcome === 'failed') {
      if (found.length > 0) report.failedButBooked.push(t.key);
      continue;
    }
    if (found.length > 1) report.doubled.push(t.key);
    // A taken sale is lost when it is not on the server and nothing on the device asks about it.
    if (t.outcome === 'taken' && found.length === 0 && !(job && !isSettled(job) && job.error)) report.lost.push(t.key);
  }

  for (const job of jobs) {
    const found = booked(job, job.id);
    if (found.length > 1 && !report.doubled.includes(job.id)) report.doubled.push(job.id);
    if (isSettled(job) && job.payload) {
      if (found.length === 0 && !report.lost.includes(job.id)) report.lost.push(job.id);
      if (found.length === 1 && Math.round(found[0].total * 100) !== Math.round(job.payload.quote.total * 100)) {
        report.wrongTotal.push(job.id);
      }
    }
    if (!['COMPLETED', 'RESOLVED', 'REJECTED', 'CANCELLED'].includes(job.status)) {
      if (job.error) report.awaitingCashier.push(job.id);
      else report.stuck.push(job.id);
    }
  }

  // One booking per cart, whatever key it came under.
  const perCart = new Map<string, number>();
  for (const sale of sales) {
    const cartId = sale.cartId || sale.idempotencyKey;
    perCart.set(cartId, (perCart.get(cartId) ?? 0) + 1);
  }
  for (const [cartId, count] of perCart) if (count > 1) report.doubled.push(`cart ${cartId}`);
  return report;
}
