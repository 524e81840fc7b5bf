// A cashier ringing up sales, online and offline, against a server that drops connections, fails,
// goes away for a while and changes its prices, on a page that crashes at random moments and is
// loaded again from what it had stored. At the end the server comes back for good, the cashier
// syncs and approves price changes, and the outcome is checked against what the cashier was told.
//
// The device clock is the simulation's own: it only moves when the run moves it, so a run is the
// same every time. The servers keep the true time; the page reads the device clock, which is set
// forward and back now and then (and corrected again), sometimes right at the edges the page's
// clock rules draw. Some answers are slow, and some checkouts are worked on by the server for
// longer than the host waits: the page hears nothing, the server applies them later, and a repeat
// of the key meanwhile meets the first still in flight.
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

/** How long the host waits for a whole answer before it reports none. */
export const HOST_WAIT_MS = 25_000;
const SAME_KEY_WINDOW_MS = 82_800_000;
const OFFLINE_AUTHORISATION_MS = 43_200_000;
const CLOCK_TOLERANCE_MS = 300_000;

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
  /** An answer that takes seconds but arrives within the host's wait. */
  slow: number;
  /** A checkout the server takes but works on past the host's wait: no answer; applied later. */
  late: number;
}

export type Fault =
  | 'closeBefore'
  | 'closeAfter'
  | 'serverError'
  | 'inFlight'
  | 'unauthorized'
  | 'refused'
  | 'slow'
  | 'late'
  | null;

/** Requests the server took but has not finished: released one by one, or all at the end. */
export class LateRequests {
  private entries: Array<{ release: () => void; done: Promise<void> }> = [];

  get count(): number {
    return this.entries.length;
  }

  add(release: () => void, done: Promise<void>): void {
    this.entries.push({ release, done });
  }

  releaseOne(): void {
    this.entries.shift()?.release();
  }

  /** Lets every one finish, and waits until the server has applied them. */
  async settle(): Promise<void> {
    const entries = this.entries;
    this.entries = [];
    for (const entry of entries) entry.release();
    await Promise.all(entries.map((entry) => entry.done));
  }
}

const faultOrder = ['closeBefore', 'closeAfter', 'serverError', 'inFlight', 'unauthorized', 'refused', 'slow', 'late'] as const;
const checkoutOnly: readonly Fault[] = ['inFlight', 'refused', 'late'];

/** Draws the fault of one request; a quote goes out under a fresh key, so only a checkout meets its key in flight. */
export function drawFault(random: () => number, rates: FaultRates, request: ApiRequest): Fault {
  const checkout = request.path === '/pos/checkout';
  let r = random();
  for (const fault of faultOrder) {
    if (checkoutOnly.includes(fault) && !checkout) continue;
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

/**
 * The true time, which the servers keep, and the device clock the page reads (through Date), which
 * is the true time plus whatever the clock was set wrong by.
 */
export class SimClock {
  private time: number;
  private skew = 0;

  constructor(start: number) {
    this.time = start;
  }

  readonly serverNow = (): number => this.time;

  deviceNow(): number {
    return this.time + this.skew;
  }

  get wrong(): boolean {
    return this.skew !== 0;
  }

  pass(ms: number): void {
    this.time += ms;
    this.apply();
  }

  /** The device clock is set to read `time` now, and runs on from there. */
  setDevice(time: number): void {
    this.skew = time - this.time;
    this.apply();
  }

  correct(): void {
    this.skew = 0;
    this.apply();
  }

  install(): void {
    vi.useFakeTimers({ toFake: ['Date'], now: this.deviceNow() });
  }

  uninstall(): void {
    vi.useRealTimers();
  }

  private apply(): void {
    vi.setSystemTime(this.deviceNow());
  }
}

export const tick = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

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
  /** 409 IDEMPOTENCY_IN_FLIGHT answered by the server itself (a repeat met the first send still running). */
  inFlightSeen: number;
  /** Checkouts the server took but is still working on, past the host's wait. */
  readonly lateCount: number;
  /** Lets the oldest late checkout finish on the server. */
  releaseOne(): void;
  /** Lets every late checkout finish, and waits until the server has applied them. */
  settle(): Promise<void>;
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
  inFlightSeen = 0;
  private readonly bodies = new Map<string, string>();
  private readonly holds = new Map<ApiRequest, Promise<void>>();
  private readonly late = new LateRequests();

  constructor(
    private readonly random: () => number,
    private readonly rates: FaultRates,
    private readonly clock: SimClock,
  ) {
    super();
    this.now = clock.serverNow;
  }

  get lateCount(): number {
    return this.late.count;
  }

  releaseOne(): void {
    this.late.releaseOne();
  }

  settle(): Promise<void> {
    return this.late.settle();
  }

  protected override holdOf(request: ApiRequest): Promise<void> | null {
    return this.holds.get(request) ?? null;
  }

  private counted(answer: Answer): Answer {
    const code = (answer.body as { error?: { code?: string } } | null)?.error?.code;
    if (answer.status === 409 && code === 'IDEMPOTENCY_IN_FLIGHT') this.inFlightSeen += 1;
    return answer;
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
        this.counted(await super.handle(request));
        throw NO_ANSWER;
      case 'serverError':
        return { status: 503, body: { error: { message: 'Unavailable' } } };
      case 'inFlight':
        return { status: 409, body: { error: { code: 'IDEMPOTENCY_IN_FLIGHT', message: 'Request in progress' } } };
      case 'unauthorized':
        return { status: 401, body: { error: { code: 'UNAUTHORIZED', message: 'Token expired' } } };
      case 'refused':
        return { status: 422, body: { error: { code: 'POS_QUOTE_MISMATCH', message: 'The cart no longer matches its quote' } } };
      case 'slow':
        this.clock.pass(1_000 + Math.floor(this.random() * 15_000));
        await tick();
        return this.counted(await super.handle(request));
      case 'late': {
        let release!: () => void;
        this.holds.set(request, new Promise<void>((resolve) => (release = resolve)));
        // The key is taken before the host gives up; the booking waits for the release.
        const done = super.handle(request).then(
          () => {},
          () => {},
        );
        this.late.add(release, done);
        this.clock.pass(HOST_WAIT_MS);
        throw NO_ANSWER;
      }
      default:
        return this.counted(await super.handle(request));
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
  /** Sends of a key outside its same-key window by the device clock, as the page stored the job. */
  readonly clockViolations: string[] = [];
  /** Lookups by key of a job the clock kept from being sent again. */
  clockLookups = 0;
  /** Checkout keys one page sent again while its own earlier send of the key was still out. */
  readonly concurrentSends: string[] = [];
  /** Called once, as the next checkout request leaves (the request is then in flight). */
  onCheckoutSent: (() => void) | null = null;

  constructor(
    private readonly backend: Backend,
    private readonly clock: SimClock,
    private readonly scope: string,
  ) {}

  private storedJob(key: string): CheckoutJob | undefined {
    return (this.read<CheckoutJob[]>(this.scope, 'outbox') ?? []).find((j) => j.id === key || j.transportKey === key);
  }

  /** Where the job's same-key window stands by the device clock: inside it, or why not. */
  private windowOf(job: CheckoutJob | undefined): 'inside' | 'before' | 'after' | null {
    const since = Date.parse(String(job?.submittedAt ?? ''));
    if (!Number.isFinite(since)) return null;
    const now = Date.now();
    return now < since ? 'before' : now - since >= SAME_KEY_WINDOW_MS ? 'after' : 'inside';
  }

  private watch(request: ApiRequest): void {
    const path = request.path.split('?')[0];
    if (request.method === 'POST' && path === '/pos/checkout' && request.key) {
      const window = this.windowOf(this.storedJob(request.key));
      if (window === 'before' || window === 'after') this.clockViolations.push(`${request.key} sent ${window} its window`);
    }
    if (request.method === 'GET' && path === '/sales') {
      const key = new URLSearchParams(request.path.split('?')[1] ?? '').get('idempotencyKey');
      const window = key ? this.windowOf(this.storedJob(key)) : null;
      if (window === 'before' || window === 'after') this.clockLookups += 1;
    }
  }

  read<T>(scope: string, key: string): T | undefined {
    const text = this.records.get(`${scope}\u0000${key}`);
    return text === undefined ? undefined : (JSON.parse(text) as T);
  }

  async invoke(name: string, args: Record<string, unknown>): Promise<unknown> {
    this.clock.pass(3);
    await Promise.resolve();
    switch (name) {
      case 'store_load':
        return this.records.get(`${args.scope}\u0000${args.key}`) ?? null;
      case 'store_save':
        this.records.set(`${args.scope}\u0000${args.key}`, String(args.value));
        return null;
      case 'cache_offline_context':
        return null;
      case 'api_request': {
        this.watch(args as unknown as ApiRequest);
        const sent = this.backend.request(args as unknown as ApiRequest);
        if ((args as { path?: unknown }).path === '/pos/checkout' && this.onCheckoutSent) {
          const hook = this.onCheckoutSent;
          this.onCheckoutSent = null;
          hook();
        }
        return sent;
      }
      default:
        throw `Unknown command: ${name}`;
    }
  }
}

async function loadPageModules() {
  vi.resetModules();
  const [store, cart, quote, checkout, offline, sync, outbox] = await Promise.all([
    import('../../shell/state'),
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

  /** Checkout keys this page is sending now. */
  private readonly sending = new Set<string>();

  private async invoke(name: string, args: unknown): Promise<unknown> {
    if (!this.alive) return hang();
    const request = args as { path?: unknown; key?: unknown } | null;
    const key = name === 'api_request' && request?.path === '/pos/checkout' && typeof request.key === 'string' ? request.key : null;
    if (!key) return this.pass(name, args);
    // One page never sends a key again while its own earlier send of it is still out.
    if (this.sending.has(key)) this.host.concurrentSends.push(key);
    this.sending.add(key);
    try {
      return await this.pass(name, args);
    } finally {
      this.sending.delete(key);
    }
  }

  private async pass(name: string, args: unknown): Promise<unknown> {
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
      if (this.crashes && this.random() < this.crashRate / 2) {
        // The answer arrived after the page died.
        this.alive = false;
        this.markDead();
        return hang();
      }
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
  /** Chance per sale that the device clock is set wrong (it is corrected again a few sales later). */
  clockStepRate?: number;
  /** Chance per sale that the payment is started twice at once (a double press, a second window). */
  doublePaymentRate?: number;
  /** Chance per sale that the cashier signs out and in again while a checkout is being sent. */
  signOutRate?: number;
  /** Makes the server side; the in-memory double when absent. */
  backend?: (random: () => number, rates: FaultRates, clock: SimClock) => Backend;
}

export interface ClockFigures {
  steps: number;
  /** Offline totals refused because the clock read more than the tolerance before the recorded mark. */
  rollbackBlocked: number;
  /** Offline totals refused because the clock read outside the offline authorisation window. */
  authorisationBlocked: number;
  /** Lookups by key of jobs the clock kept from being sent again. */
  lookups: number;
  /** Anything the page did that the clock rules forbid. */
  violations: string[];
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
  /** Checkouts the server worked on past the host's wait. */
  late: number;
  /** 409 IDEMPOTENCY_IN_FLIGHT from the server itself. */
  inFlightSeen: number;
  clock: ClockFigures;
  /** Payments of one cart started twice at once, and those of them where both were taken. */
  doublePayments: number;
  bothTaken: string[];
  /** Sign-outs and sign-ins made while a checkout was in flight. */
  signOuts: number;
  /** Keys one page sent again while its own earlier send of them was still out. */
  concurrentSends: string[];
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
  slow: 0.03,
  late: 0.03,
};

/** A fixed start, so that a run is the same whatever day it runs. */
const SIM_START = Date.UTC(2026, 0, 5, 6, 0, 0);
/** The cashier prepares the register for offline selling again once its authorisation is this old. */
const PREPARE_AGAIN_MS = 10 * 3_600_000;

type ClockStep = 'small' | 'back' | 'forward' | 'markEdge' | 'beforeSubmit' | 'sameKeyEdge' | 'authorisationEdge';
const clockSteps: readonly ClockStep[] = ['small', 'back', 'forward', 'markEdge', 'beforeSubmit', 'sameKeyEdge', 'authorisationEdge'];

export async function runFaultSimulation(options: SimOptions): Promise<SimReport> {
  const random = seededRandom(options.seed);
  const rates: FaultRates = { ...defaultRates, ...options.rates };
  const crashRate = options.crashRate ?? 0.004;
  const clockStepRate = options.clockStepRate ?? 0.06;
  // The races draw from their own sequence, so adding them left the run's other faults where they were.
  const raceRandom = seededRandom(options.seed ^ 0x2ace5);
  const doublePaymentRate = options.doublePaymentRate ?? 0.05;
  const signOutRate = options.signOutRate ?? 0.04;
  let doublePayments = 0;
  const bothTaken: string[] = [];
  const clock = new SimClock(SIM_START);
  clock.install();
  const backend = options.backend ? options.backend(random, rates, clock) : new MemoryBackend(random, rates, clock);
  const { tenantId, memberId, locationId, registerId } = backend.identity;
  const scope = `${tenantId}:${memberId}:${locationId}:${registerId}`;
  const host = new SimHost(backend, clock, scope);
  const told: Told[] = [];
  const figures: ClockFigures = { steps: 0, rollbackBlocked: 0, authorisationBlocked: 0, lookups: 0, violations: host.clockViolations };
  let crashes = 0;
  let lateTotal = 0;
  let life: PageLife;

  try {
    backend.faultsOn = false;
    const { principal, sessionId } = await backend.prepare();
    backend.faultsOn = true;
    // The register was prepared for offline selling when the session was opened.
    let preparedAt = Date.now();

    /** What sign-in gives the page: the cashier, the register and the member scope's stored records. */
    const signIn = async (page: Page): Promise<void> => {
      const { appState } = page.store;
      appState.principal = JSON.parse(JSON.stringify(principal));
      appState.tenant = { id: tenantId, currency: 'SAR', retailPricesTaxInc: true };
      appState.locationId = locationId;
      appState.deviceId = registerId;
      appState.configuration = { profile: 'RETAIL', capabilities: { offlineCarts: true } };
      appState.session = { id: sessionId, status: 'OPEN' };
      appState.verifiedAt = preparedAt;
      appState.offlinePreparedAt = preparedAt;
      appState.online = !backend.down;
      appState.outbox = await page.outbox.loadJobList<CheckoutJob>(scope, 'outbox');
      appState.lastSeenAt = Number(host.read(scope, 'clock') ?? 0);
    };
    const startPage = async (): Promise<void> => {
      const page = await loadPageModules();
      life = new PageLife(page, host, random, crashRate);
      page.offline.installOfflineSelling();
      page.sync.installNetworkListeners(new EventTarget() as unknown as Window);
      await signIn(page);
      life.crashes = true;
    };
    // A sign-out and sign-in while a checkout is in flight: the store starts afresh, the lists are
    // loaded again, and the background tick starts a sync at once beside the send still running.
    let signOuts = 0;
    let background: Promise<unknown> | null = null;
    const signOutDuringNextSend = (): void => {
      const current = life!;
      host.onCheckoutSent = () => {
        if (current !== life || !current.alive) return;
        signOuts += 1;
        background = (async () => {
          current.page.store.resetAppState();
          await signIn(current.page);
          return current.page.sync.autoSync();
        })();
      };
    };
    /** Waits for the sync a sign-in started; gives true when the page died meanwhile. */
    const settleBackground = async (): Promise<boolean> => {
      const running = background;
      background = null;
      host.onCheckoutSent = null;
      if (!running) return false;
      return (await life!.run(() => running)) === 'crash';
    };
    const restartAfterCrash = async (): Promise<void> => {
      crashes += 1;
      // Whatever the dead page was still doing died with it.
      background = null;
      host.onCheckoutSent = null;
      await startPage();
    };

    /** Sets the device clock wrong, often right at an edge one of the page's clock rules draws. */
    const stepClock = (): boolean => {
      const { appState } = life!.page.store;
      const now = Date.now();
      const around = (edge: number, spread: number) => edge + Math.floor(random() * (2 * spread + 1)) - spread;
      const open = (appState.outbox as CheckoutJob[])
        .filter((j) => j.payload && j.submittedAt && !['COMPLETED', 'RESOLVED', 'REJECTED', 'CANCELLED'].includes(j.status))
        .map((j) => Date.parse(j.submittedAt!))
        .filter(Number.isFinite);
      const kind = clockSteps[Math.floor(random() * clockSteps.length)];
      let to: number | null = null;
      switch (kind) {
        case 'small':
          to = now + (random() < 0.5 ? -1 : 1) * (1_000 + Math.floor(random() * 239_000));
          break;
        case 'back':
          to = now - CLOCK_TOLERANCE_MS - 1 - Math.floor(random() * 3 * 3_600_000);
          break;
        case 'forward':
          to = now + 16 * 60_000 + Math.floor(random() * 30 * 3_600_000);
          break;
        case 'markEdge':
          if (appState.lastSeenAt) to = around(appState.lastSeenAt - CLOCK_TOLERANCE_MS, 2_000);
          break;
        case 'beforeSubmit':
          if (open.length) to = Math.max(...open) - 1 - Math.floor(random() * 60_000);
          break;
        case 'sameKeyEdge':
          if (open.length) to = around(Math.min(...open) + SAME_KEY_WINDOW_MS, 3_000);
          break;
        case 'authorisationEdge':
          to = around(Math.min(appState.verifiedAt, appState.offlinePreparedAt) + OFFLINE_AUTHORISATION_MS, 2_000);
          break;
      }
      if (to === null) return false;
      clock.setDevice(to);
      figures.steps += 1;
      return true;
    };

    await startPage();
    let outageLeft = 0;
    let priceChanged = false;
    let wrongFor = 0;

    for (let i = 0; i < options.sales; i++) {
      // Time passes between sales; a wrong clock is put right after a few of them.
      clock.pass(2_000 + Math.floor(random() * 40_000));
      if (wrongFor > 0 && --wrongFor === 0) clock.correct();
      // The server goes away for a few sales now and then, and its prices change.
      if (outageLeft > 0) outageLeft -= 1;
      else if (random() < 0.05) outageLeft = 1 + Math.floor(random() * 6);
      backend.down = outageLeft > 0;
      if (random() < 0.05) {
        priceChanged = !priceChanged;
        await backend.setPriceChanged(priceChanged);
      }
      // The server gets round to a checkout it took earlier.
      if (backend.lateCount > 0 && random() < 0.4) backend.releaseOne();

      const { appState } = life!.page.store;
      const { cart: cartModule, quote, checkout, sync } = life!.page;
      // The cashier signs in again when asked to.
      appState.signInRequired = false;

      // The background tick: now and then a sync, and a reconnect attempt while offline.
      if (random() < (appState.online ? 0.3 : 0.5)) {
        const late = backend.lateCount;
        if (raceRandom() < signOutRate) signOutDuringNextSend();
        const synced = await life!.run(() => sync.autoSync());
        lateTotal += Math.max(0, backend.lateCount - late);
        if (synced === 'crash' || (await settleBackground())) {
          await restartAfterCrash();
          continue;
        }
      }

      // The cashier renews the offline authorisation before it runs out.
      if (appState.online && !clock.wrong && Date.now() - Math.min(appState.verifiedAt, appState.offlinePreparedAt) > PREPARE_AGAIN_MS) {
        const prepared = await life!.run(() => sync.prepareOffline());
        if (prepared === 'crash') {
          await restartAfterCrash();
          continue;
        }
        if (prepared.ok) preparedAt = appState.offlinePreparedAt;
      }

      cartModule.startNewCart();
      const lines = 1 + Math.floor(random() * 3);
      for (let l = 0; l < lines; l++) cartModule.addItem(backend.products[Math.floor(random() * backend.products.length)]);

      if (wrongFor === 0 && random() < clockStepRate && stepClock()) wrongFor = 1 + Math.floor(random() * 5);

      // Confirm the total; a total that could not be had online is confirmed again offline. An
      // offline total must obey the clock rules as the page's own records stand.
      const confirm = async () => {
        const offlineAttempt = !appState.online;
        const now = Date.now();
        const mark = appState.lastSeenAt;
        const authorisedAt = Math.min(appState.verifiedAt, appState.offlinePreparedAt);
        const rolledBack = mark !== 0 && now < mark - CLOCK_TOLERANCE_MS;
        const unauthorised = !authorisedAt || now < authorisedAt || now - authorisedAt > OFFLINE_AUTHORISATION_MS;
        const result = await life!.run(() => quote.confirmTotal());
        if (!offlineAttempt || result === 'crash') return result;
        const blockers = ((result.ok ? null : (result.error as { keys?: unknown }).keys) ?? []) as string[];
        if (result.ok && rolledBack) figures.violations.push(`${appState.quote?.idempotencyKey} offline total with the clock set back`);
        if (result.ok && unauthorised) figures.violations.push(`${appState.quote?.idempotencyKey} offline total outside the authorisation window`);
        if (!result.ok && rolledBack) {
          if (blockers[0] === 'offlineClockRollback') figures.rollbackBlocked += 1;
          else if (blockers.length) figures.violations.push(`clock set back, refused with ${blockers.join(',')} first`);
        }
        if (!result.ok && unauthorised && blockers.includes('offlineRenewAuthorization')) figures.authorisationBlocked += 1;
        return result;
      };
      const wasOnline = appState.online;
      let confirmed = await confirm();
      if (confirmed !== 'crash' && !confirmed.ok && wasOnline && !appState.online) confirmed = await confirm();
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
      const late = backend.lateCount;
      const pay = () => checkout.submitPayment(tenders.map((t) => ({ ...t })), { cashReceived: Math.ceil(total / 10) * 10 });
      if (raceRandom() < signOutRate) signOutDuringNextSend();
      let paid: Awaited<ReturnType<PageLife['run']>>;
      if (raceRandom() < doublePaymentRate) {
        // Both presses reach the payment before either has written anything.
        doublePayments += 1;
        const both = await life!.run(() => Promise.allSettled([pay(), pay()]));
        if (both === 'crash' || !both.ok) paid = both;
        else {
          const taken = both.value.filter((r) => r.status === 'fulfilled').length;
          if (taken > 1) bothTaken.push(key);
          const refused = both.value.find((r) => r.status === 'rejected');
          paid = taken > 0 ? { ok: true, value: undefined } : { ok: false, error: refused && 'reason' in refused ? refused.reason : null };
        }
      } else {
        paid = await life!.run(pay);
      }
      lateTotal += Math.max(0, backend.lateCount - late);
      const diedInBackground = paid !== 'crash' && (await settleBackground());
      if (paid === 'crash' || diedInBackground) {
        told.push({ key, cartId: current.cartId, outcome: paid !== 'crash' && paid.ok ? 'taken' : 'unknown', offline });
        await restartAfterCrash();
        continue;
      }
      const job = (appState.outbox as CheckoutJob[]).find((j) => j.id === key);
      if (paid.ok) told.push({ key, cartId: current.cartId, outcome: 'taken', offline });
      else if (!job || job.status === 'REJECTED') told.push({ key, cartId: current.cartId, outcome: 'failed', offline });
      else told.push({ key, cartId: current.cartId, outcome: 'unknown', offline });

    }

    // The clock is put right, the server finishes what it was working on and is back for good, and
    // the page stops crashing; the cashier syncs until nothing moves, approving every changed price
    // with the cash adjustment it asks for.
    if (await settleBackground()) await restartAfterCrash();
    clock.correct();
    backend.down = false;
    backend.faultsOn = false;
    life!.crashes = false;
    await backend.settle();
    for (let round = 0; round < 5; round++) {
      clock.pass(60_000);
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

    figures.lookups = host.clockLookups;
    const report = checkOutcome(host.read<CheckoutJob[]>(scope, 'outbox') ?? [], await backend.bookedSales(), backend.reusedKeys, told, crashes, options.sales);
    return { ...report, late: lateTotal, inFlightSeen: backend.inFlightSeen, clock: figures, doublePayments, bothTaken, signOuts, concurrentSends: host.concurrentSends };
  } finally {
    await backend.close();
    clock.uninstall();
  }
}

function checkOutcome(
  jobs: CheckoutJob[],
  sales: BookedSale[],
  reusedKeys: number,
  told: Told[],
  crashes: number,
  salesRung: number,
): Omit<SimReport, 'late' | 'inFlightSeen' | 'clock' | 'doublePayments' | 'bothTaken' | 'signOuts' | 'concurrentSends'> {
  const byKey = new Map(jobs.map((job) => [job.id, job]));
  const heldTwice = jobs.filter((job, i) => jobs.findIndex((other) => other.id === job.id) !== i).map((job) => `job ${job.id}`);
  const booked = (job: CheckoutJob | undefined, key: string) => {
    const keys = new Set([key, job?.transportKey].filter((k): k is string => !!k));
    return sales.filter((s) => keys.has(s.idempotencyKey) || (!!s.checkoutKey && keys.has(s.checkoutKey)));
  };
  const report: Omit<SimReport, 'late' | 'inFlightSeen' | 'clock' | 'doublePayments' | 'bothTaken' | 'signOuts' | 'concurrentSends'> = {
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
  report.doubled.push(...heldTwice);
  // One job per cart in the outbox, however often it was paid.
  const jobsPerCart = new Map<string, number>();
  for (const job of jobs) {
    const cartId = job.payload?.cart?.cartId ?? job.draftCart?.cartId;
    // A refused or cancelled payment frees its cart for another under a fresh key.
    if (cartId && job.status !== 'REJECTED' && job.status !== 'CANCELLED') jobsPerCart.set(cartId, (jobsPerCart.get(cartId) ?? 0) + 1);
  }
  for (const [cartId, count] of jobsPerCart) if (count > 1) report.doubled.push(`jobs of cart ${cartId}`);
  return report;
}
