// The fault-injection run's server side played by the test business server over HTTPS, reached the
// way the host reaches it: bearer token, idempotency key header, one token renewal on a 401, and
// "no answer" when the connection drops. Faults are the server's own fault switches.
import { readFileSync } from 'node:fs';
import { request as httpsRequest } from 'node:https';
import type { ApiRequest } from '../../services/testing/fakeBridge';
import type { CatalogueItem } from '../../sale/cartModel';
// @ts-expect-error plain JavaScript module without type declarations
import { startTestServer } from '../../../testing/server/server.mjs';
import {
  HOST_WAIT_MS,
  LateRequests,
  NO_ANSWER,
  drawFault,
  tick,
  type Backend,
  type BookedSale,
  type FaultRates,
  type Identity,
  type SimClock,
} from './faultSim';

type Answer = { status: number; body?: unknown };

interface RunningServer {
  baseUrl: string;
  caFile: string;
  connectionCode: string;
  business: {
    sales: Array<{ idempotencyKey: string; checkoutKey?: string | null; cartId?: string | null; totalAmount: number; seeded?: boolean }>;
    setPrice(change: { productId: string; price: number }): unknown;
  };
  faults: { add(rule: Record<string, unknown>): unknown; clear(): void; rules: unknown[] };
  close(): Promise<void>;
}

const faultRules: Record<string, Record<string, unknown>> = {
  closeBefore: { mode: 'close-before' },
  closeAfter: { mode: 'close-after' },
  serverError: { mode: 'respond', status: 503, body: { error: { message: 'Unavailable' } } },
  inFlight: { mode: 'respond', status: 409, body: { error: { code: 'IDEMPOTENCY_IN_FLIGHT', message: 'Request in progress' } } },
  unauthorized: { mode: 'unauthorized-once' },
  refused: { mode: 'respond', status: 422, body: { error: { code: 'POS_QUOTE_MISMATCH', message: 'The cart no longer matches its quote' } } },
};

export class TestServerBackend implements Backend {
  readonly identity: Identity = {
    tenantId: 'ten_quillmarch',
    memberId: 'mem_cashier',
    locationId: 'loc_olaya',
    registerId: 'reg_olaya_1',
  };
  // The register's cached catalogue: the prices it sells at offline.
  readonly products: CatalogueItem[] = [
    { id: 'prd_karak', name: 'Karak tea', price: 5, taxRate: 15 },
    { id: 'prd_croissant', name: 'Croissant', price: 9, taxRate: 15 },
    { id: 'prd_dates', name: "Ma'amoul dates", price: 12.75, taxRate: 15 },
  ];
  down = false;
  faultsOn = true;
  reusedKeys = 0;
  inFlightSeen = 0;
  private readonly late = new LateRequests();
  private server: RunningServer | null = null;
  private ca: Buffer | null = null;
  private access = '';
  private refresh = '';

  constructor(
    private readonly random: () => number,
    private readonly rates: FaultRates,
    private readonly clock: SimClock,
  ) {}

  get lateCount(): number {
    return this.late.count;
  }

  releaseOne(): void {
    this.late.releaseOne();
  }

  settle(): Promise<void> {
    return this.late.settle();
  }

  async prepare() {
    this.server = (await startTestServer({ clock: this.clock.serverNow })) as RunningServer;
    this.ca = readFileSync(this.server.caFile);
    const paired = await this.send({ path: '/auth/token', method: 'POST', body: { grant_type: 'pos_connection_code', code: this.server.connectionCode }, key: null }, false);
    this.takeTokens(paired.body);
    const me = await this.request({ path: '/me', method: 'GET', body: null, key: null });
    const opened = await this.request({
      path: '/cash-register/open',
      method: 'POST',
      body: { locationId: this.identity.locationId, posDeviceId: this.identity.registerId, openingBalance: 100 },
      key: crypto.randomUUID(),
    });
    const data = (body: unknown) => (body as { data: Record<string, unknown> }).data;
    return { principal: data(me.body), sessionId: String(data(opened.body).id) };
  }

  private takeTokens(body: unknown): void {
    const tokens = body as { access_token?: string; refresh_token?: string };
    if (!tokens?.access_token || !tokens.refresh_token) throw new Error('The test server gave no tokens');
    this.access = tokens.access_token;
    this.refresh = tokens.refresh_token;
  }

  /** One HTTPS exchange; a dropped connection is the host's "no answer". */
  private send(request: ApiRequest, bearer = true): Promise<Answer> {
    const payload = request.body === null || request.body === undefined ? undefined : JSON.stringify(request.body);
    const headers: Record<string, string> = {};
    if (bearer) headers.authorization = `Bearer ${this.access}`;
    if (payload !== undefined) headers['content-type'] = 'application/json';
    if (request.key) headers['x-idempotency-key'] = request.key;
    return new Promise((resolve, reject) => {
      const req = httpsRequest(
        `${this.server!.baseUrl}/api/v1${request.path}`,
        { method: request.method, headers, ca: this.ca!, agent: false },
        (res) => {
          const chunks: Buffer[] = [];
          res.on('data', (c: Buffer) => chunks.push(c));
          res.on('error', () => reject(NO_ANSWER));
          res.on('end', () => {
            const text = Buffer.concat(chunks).toString('utf8');
            const status = res.statusCode ?? 0;
            if (!text) return resolve({ status, body: null });
            try {
              resolve({ status, body: JSON.parse(text) });
            } catch {
              reject(status >= 500 ? `TRANSIENT: The server is temporarily unavailable (${status}).` : 'Invalid server response.');
            }
          });
        },
      );
      req.on('error', () => reject(NO_ANSWER));
      req.end(payload);
    });
  }

  async request(request: ApiRequest): Promise<Answer> {
    if (this.down) throw NO_ANSWER;
    const fault = this.faultsOn ? drawFault(this.random, this.rates, request) : null;
    const path = request.path.split('?')[0];
    if (fault === 'late') return this.sendLate(request, path);
    if (fault === 'slow') {
      this.clock.pass(1_000 + Math.floor(this.random() * 15_000));
      this.server!.faults.add({ path, method: request.method, key: request.key ?? undefined, times: 1, mode: 'delay', ms: 1 + Math.floor(this.random() * 10) });
    } else if (fault) {
      this.server!.faults.add({ path, method: request.method, times: 1, ...faultRules[fault] });
    }
    let answer = await this.send(request);
    if (answer.status === 401) {
      // Renewed once, as the host does; a refused renewal ends the session.
      const renewed = await this.send({ path: '/auth/token', method: 'POST', body: { grant_type: 'refresh_token', refresh_token: this.refresh }, key: null }, false);
      if (renewed.status !== 200) throw 'SESSION_EXPIRED: Your session ended. Sign in again.';
      this.takeTokens(renewed.body);
      answer = await this.send(request);
    }
    const code = (answer.body as { error?: { code?: string } } | null)?.error?.code;
    if (answer.status === 422 && code === 'IDEMPOTENCY_KEY_REUSED') this.reusedKeys += 1;
    if (answer.status === 409 && code === 'IDEMPOTENCY_IN_FLIGHT' && fault !== 'inFlight') this.inFlightSeen += 1;
    return answer;
  }

  /**
   * The server takes the key and works on the request past the host's wait: the page hears
   * nothing, and the request is applied once released. Waits until the server has the request, so
   * a repeat sent after this returns meets it in flight.
   */
  private async sendLate(request: ApiRequest, path: string): Promise<Answer> {
    let release!: () => void;
    const until = new Promise<void>((resolve) => (release = resolve));
    const rule = this.server!.faults.add({ path, method: request.method, key: request.key, times: 1, mode: 'hold', until });
    let settled = false;
    const done = this.send(request).then(
      () => {},
      () => {},
    );
    void done.then(() => (settled = true));
    // Taken means the server has the key: it is registered in the same turn as the rule is taken.
    while (!settled && this.server!.faults.rules.includes(rule)) await tick();
    this.late.add(release, done);
    this.clock.pass(HOST_WAIT_MS);
    throw NO_ANSWER;
  }

  async setPriceChanged(changed: boolean) {
    this.server!.business.setPrice({ productId: 'prd_karak', price: changed ? 5.5 : 5 });
  }

  async bookedSales(): Promise<BookedSale[]> {
    // Only what checkouts booked: the business also starts with yesterday's sales.
    return this.server!.business.sales.filter((s) => !s.seeded).map((s) => ({
      idempotencyKey: s.idempotencyKey,
      checkoutKey: s.checkoutKey,
      cartId: s.cartId,
      total: s.totalAmount,
    }));
  }

  async close() {
    await this.server?.close();
    this.server = null;
  }
}
