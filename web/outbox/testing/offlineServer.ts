// The sales server double, extended with what offline selling and its sync need: the identity
// check, cash session, bootstrap, configuration, catalogue pages and a switch that changes the
// price the server quotes (to force a price review).
import type { ApiRequest } from '../../services/testing/fakeBridge';
import type { CatalogueItem } from '../../sale/cartModel';
import { FakeSalesServer } from './fakeSalesServer';
import { LOCATION, MEMBER, TENANT } from './fixture';

type Answer = { status: number; body?: unknown };

const enveloped = (data: unknown): Answer => ({ status: 200, body: { data, meta: { requestId: 'r' } } });

export class OfflineSalesServer extends FakeSalesServer {
  principal: Record<string, unknown> = {
    kind: 'member',
    member: { id: MEMBER, name: 'Noor Haddad' },
    tenant: { id: TENANT, timezone: 'Asia/Riyadh' },
    scopes: ['sales:create', 'sales:view'],
  };
  /** Added to the subtotal and total of every quote. */
  priceDelta = 0;
  cashSession: unknown = { session: { id: 'cs1', status: 'OPEN' } };
  configuration: Record<string, unknown> = { profile: 'RETAIL', capabilities: { offlineCarts: true } };
  locations: Array<{ id: string }> = [{ id: LOCATION }];
  products: CatalogueItem[] = [];
  /** When false, catalogue pages carry no total. */
  catalogueTotals = true;
  categories: unknown[] = [{ id: 'hot', name: 'Hot drinks' }];

  override async handle(request: ApiRequest): Promise<Answer> {
    const answer = await super.handle(request);
    const [path, query = ''] = request.path.split('?');
    if (request.method === 'POST' && path === '/pos/quote' && answer.status === 200 && this.priceDelta) {
      const quote = answer.body as Record<string, number>;
      return { status: 200, body: { ...quote, subtotal: round(quote.subtotal + this.priceDelta), total: round(quote.total + this.priceDelta) } };
    }
    const noRoute = answer.status === 404 && /^No route/.test(String((answer.body as { error?: { message?: string } })?.error?.message));
    if (!noRoute) return answer;
    if (request.method === 'GET' && path === '/me') return enveloped(this.principal);
    if (request.method === 'GET' && path === '/cash-register/current') return enveloped(this.cashSession);
    if (request.method === 'GET' && path === '/pos/bootstrap') {
      return enveloped({ tenant: { id: TENANT, currency: 'SAR' }, locations: this.locations });
    }
    if (request.method === 'GET' && path === '/pos/configuration') return enveloped(this.configuration);
    if (request.method === 'GET' && path === '/catalogue/categories') return enveloped(this.categories);
    if (request.method === 'GET' && path === '/catalogue/products') {
      const params = new URLSearchParams(query);
      const page = Number(params.get('page'));
      const limit = Number(params.get('limit'));
      const items = this.products.slice((page - 1) * limit, page * limit);
      return { status: 200, body: this.catalogueTotals ? { items, total: this.products.length } : { items } };
    }
    return answer;
  }
}

function round(value: number): number {
  return Math.round(value * 100) / 100;
}
