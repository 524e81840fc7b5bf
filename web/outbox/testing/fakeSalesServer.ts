// Test double of the business server's selling endpoints, answering the fake bridge's api_request.
// It keeps what a real server keeps between requests (sales and idempotency records), so it can
// outlive a simulated crash of the page and be attached to the next page's bridge.
import { computeCartTotals, type Cart } from '../../sale/cartModel';
import type { ApiRequest, FakeBridge } from '../../services/testing/fakeBridge';

export interface FakeSale {
  id: string;
  saleNumber: string;
  receiptNumber: string;
  idempotencyKey: string;
  checkoutKey?: string;
  total: number;
  status: 'COMPLETED';
  createdAt: string;
}

type Answer = { status: number; body?: unknown };
/** Answers a request, or passes it on with 'pass'. Used once, unless it passes synchronously. */
type Override = (request: ApiRequest) => Answer | 'pass' | Promise<Answer | 'pass'>;

interface KeyRecord {
  body: string;
  answer: Answer | null; // null while the first request is being worked on
}

const hang = () => new Promise<never>(() => {});

export class FakeSalesServer {
  readonly sales: FakeSale[] = [];
  readonly actions: Array<{ key: string; path: string; method: string; body: unknown }> = [];
  readonly requests: ApiRequest[] = [];
  private readonly keys = new Map<string, KeyRecord>();
  private readonly overrides: Override[] = [];
  /** Books the next checkout, then never answers (the page dies waiting). */
  hangAfterBooking = false;
  /** While set, a new keyed write is registered as in flight and waits here before it is booked. */
  bookingGate: Promise<void> | null = null;
  now = () => Date.now();

  attach(bridge: FakeBridge): this {
    bridge.on('api_request', (args) => this.handle(args as unknown as ApiRequest));
    return this;
  }

  /** Answers the next request that the function does not pass on. */
  intercept(override: Override): this {
    this.overrides.push(override);
    return this;
  }

  salesWithKey(key: string): FakeSale[] {
    return this.sales.filter((s) => s.idempotencyKey === key || s.checkoutKey === key);
  }

  async handle(request: ApiRequest): Promise<Answer> {
    this.requests.push(request);
    for (let i = 0; i < this.overrides.length; i++) {
      const outcome = this.overrides[i](request);
      if (outcome === 'pass') continue;
      this.overrides.splice(i, 1);
      const answer = await outcome;
      if (answer !== 'pass') return answer;
      break;
    }
    const [path, query = ''] = request.path.split('?');
    if (request.method === 'POST' && path === '/pos/quote') return this.quote(request);
    if (request.method === 'POST' && path === '/pos/checkout') return this.idempotent(request, () => this.book(request));
    if (request.method === 'GET' && path === '/sales') return this.findSales(new URLSearchParams(query));
    const receipt = /^\/sales\/([^/]+)\/receipt$/.exec(path);
    if (request.method === 'GET' && receipt) return this.receipt(decodeURIComponent(receipt[1]));
    if (request.method !== 'GET') {
      return this.idempotent(request, async () => {
        this.actions.push({ key: request.key ?? '', path: request.path, method: request.method, body: request.body });
        return { status: 200, body: { data: { ok: true, path: request.path }, meta: { requestId: 'r' } } };
      });
    }
    return { status: 404, body: { error: { message: `No route for ${request.method} ${request.path}` } } };
  }

  private quote(request: ApiRequest): Answer {
    const cart = (request.body as { cart: Cart }).cart;
    const totals = computeCartTotals(cart);
    return {
      status: 200,
      body: {
        quoteId: `q-${this.requests.length}`,
        cartId: cart.cartId,
        idempotencyKey: cart.idempotencyKey,
        subtotal: totals.subtotal,
        tax: totals.tax,
        discount: 0,
        total: totals.total,
        currency: cart.context.currency,
        expiresAt: new Date(this.now() + 15 * 60_000).toISOString(),
      },
    };
  }

  /** A keyed write worked on slowly: its key is taken, and it is applied once this settles. */
  protected holdOf(_request: ApiRequest): Promise<void> | null {
    return null;
  }

  private async idempotent(request: ApiRequest, work: () => Promise<Answer>): Promise<Answer> {
    const key = request.key;
    if (!key) return { status: 400, body: { error: { code: 'IDEMPOTENCY_KEY_REQUIRED', message: 'Idempotency key required' } } };
    const body = JSON.stringify(request.body ?? null);
    const known = this.keys.get(key);
    if (known) {
      if (known.body !== body) {
        return { status: 422, body: { error: { code: 'IDEMPOTENCY_KEY_REUSED', message: 'Key used for another request' } } };
      }
      if (!known.answer) {
        return { status: 409, body: { error: { code: 'IDEMPOTENCY_IN_FLIGHT', message: 'Request in progress' } } };
      }
      return known.answer;
    }
    const record: KeyRecord = { body, answer: null };
    this.keys.set(key, record);
    if (this.bookingGate) await this.bookingGate;
    const held = this.holdOf(request);
    if (held) await held;
    const answer = await work();
    record.answer = answer;
    if (this.hangAfterBooking) {
      this.hangAfterBooking = false;
      return hang();
    }
    return answer;
  }

  private async book(request: ApiRequest): Promise<Answer> {
    const payload = request.body as { cart: Cart; quote: { total: number } };
    const n = this.sales.length + 1;
    const sale: FakeSale = {
      id: `sale-${n}`,
      saleNumber: `S-${1000 + n}`,
      receiptNumber: `R-${1000 + n}`,
      idempotencyKey: request.key as string,
      total: payload.quote.total,
      status: 'COMPLETED',
      createdAt: new Date(this.now()).toISOString(),
    };
    this.sales.push(sale);
    return {
      status: 201,
      body: {
        data: { status: 'COMPLETED', saleId: sale.id, receiptNumber: sale.receiptNumber, createdAt: sale.createdAt },
        meta: { requestId: `req-${n}` },
      },
    };
  }

  private findSales(query: URLSearchParams): Answer {
    const key = query.get('idempotencyKey');
    const limit = Number(query.get('limit') ?? '50');
    const found = key ? this.salesWithKey(key) : this.sales;
    return { status: 200, body: { data: found.slice(0, limit), meta: { requestId: 'r' } } };
  }

  private receipt(id: string): Answer {
    const sale = this.sales.find((s) => s.id === id);
    if (!sale) return { status: 404, body: { error: { message: 'Sale not found' } } };
    return { status: 200, body: { data: { saleId: sale.id, receiptNumber: sale.receiptNumber, total: sale.total }, meta: { requestId: 'r' } } };
  }
}
