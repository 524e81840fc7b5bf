// Owns the page's one reactive store `appState`, the cart lock, and the small readers of the
// signed-in context (currency, time zone, permissions, capabilities). Record shapes owned by other
// modules are kept loose here; their owners narrow them. Values derived from the outbox live beside
// the outbox (outbox/pending.ts), scope keys beside the storage keys (services/scopes.ts).
import { computed, reactive } from 'vue';
import { awaitsOutcome, getJobCartId, isOpenJob, type CheckoutJob, type PendingSummary, type QueuedAction, type SaleResult } from '../outbox/jobs';
import { restaurantProfiles, type Cart, type HeldCart } from '../sale/cartModel';
import type { Quote } from '../sale/tenders';
import { language, type Language } from './locale';

export type AnyRecord = Record<string, unknown>;

export interface Principal {
  kind?: string;
  member?: { id: string; name?: string; user?: { firstName?: string; lastName?: string; email?: string } } | null;
  tenant?: { id: string; timezone?: string | null } | null;
  scopes?: string[];
  [key: string]: unknown;
}

export interface Tenant {
  id: string;
  name?: string;
  logo?: string | null;
  currency?: string | null;
  timezone?: string | null;
  [key: string]: unknown;
}

export interface Location {
  id: string;
  name?: string;
  [key: string]: unknown;
}

export interface Register {
  id: string;
  name?: string;
  isActive?: boolean;
  [key: string]: unknown;
}

export type Capabilities = Record<string, unknown>;

export interface PosConfiguration {
  profile?: string;
  capabilities?: Capabilities;
  configurationRevision?: unknown;
  [key: string]: unknown;
}

/** Outbox entries and queued actions share one status machine; only the fields read here are named. */
export interface JobLike {
  id: string;
  status: string;
  kind?: string;
  payload?: { cart?: { cartId?: string } | null } | null;
  draftCart?: { cartId?: string } | null;
  [key: string]: unknown;
}

export interface KeyedNotice {
  key: string;
  params?: Record<string, unknown>;
  dates?: string[];
}

/** A message key of the interface catalogue, a finished sentence, or a keyed notice. */
export type Notice = string | KeyedNotice;

export interface ResetState {
  principal: Principal | null;
  verifiedAt: number;
  syncing: boolean;
  tenant: Tenant | null;
  locations: Location[];
  devices: Register[];
  offlinePreparedAt: number;
  modifierLinks: unknown[];
  locationId: string;
  deviceId: string;
  configuration: PosConfiguration | null;
  cart: Cart | null;
  quote: Quote | null;
  items: AnyRecord[];
  categories: AnyRecord[];
  catalogueKind: string;
  page: number;
  total: number;
  search: string;
  categoryId: string;
  error: string;
  notice: Notice;
  view: string;
  session: AnyRecord | null;
  held: HeldCart[];
  outbox: CheckoutJob[];
  actions: QueuedAction[];
  printJobs: AnyRecord[];
  printers: AnyRecord[];
  defaultPrinterId: string;
  stationPrinters: Record<string, string>;
  lastReceipt: AnyRecord | null;
  lastResult: SaleResult | null;
  jobLocks: Record<string, true>;
  devicePending: PendingSummary[];
  signInRequired: boolean;
  lastSeenAt: number;
}

export interface AppState extends ResetState {
  busy: boolean;
  language: Language;
  online: boolean;
}

/** The fields that sign-out puts back; `busy`, `language` and `online` are not among them. */
export function createInitialState(): ResetState {
  return {
    principal: null,
    verifiedAt: 0,
    syncing: false,
    tenant: null,
    locations: [],
    devices: [],
    offlinePreparedAt: 0,
    modifierLinks: [],
    locationId: '',
    deviceId: '',
    configuration: null,
    cart: null,
    quote: null,
    items: [],
    categories: [],
    catalogueKind: 'PRODUCT',
    page: 1,
    total: 0,
    search: '',
    categoryId: '',
    error: '',
    notice: '',
    view: 'sell',
    session: null,
    held: [],
    outbox: [],
    actions: [],
    printJobs: [],
    printers: [],
    defaultPrinterId: '',
    stationPrinters: {},
    lastReceipt: null,
    lastResult: null,
    jobLocks: {},
    devicePending: [],
    signInRequired: false,
    lastSeenAt: 0,
  };
}

function readOnlineFlag(): boolean {
  const nav = globalThis.navigator as Navigator | undefined;
  return nav && typeof nav.onLine === 'boolean' ? nav.onLine : true;
}

export const appState: AppState = reactive({
  ...createInitialState(),
  busy: false,
  // The ref itself: the store unwraps it, and writing appState.language writes the one owner.
  language,
  online: readOnlineFlag(),
}) as AppState;

/** Puts every reset field back to its initial value (sign-out). */
export function resetAppState(): void {
  Object.assign(appState, createInitialState());
}

const closedStatuses = new Set(['COMPLETED', 'REJECTED', 'CANCELLED', 'RESOLVED']);

/** A job or action still needs the server (or a person) to settle it. */
export function isOpenStatus(status: unknown): boolean {
  return !closedStatuses.has(String(status));
}

export const isRestaurant = computed(() => {
  const profile = appState.configuration?.profile;
  return typeof profile === 'string' && (restaurantProfiles as readonly string[]).includes(profile);
});

// The cart lock sits with the store because the selling modules below the outbox read it. It is
// read on every render of the cart; keep the open jobs' carts as one map so a cart change is one
// lookup, not a walk over the outbox. A cart maps to true while every open job it has awaits an
// outcome the device cannot learn yet (its answer was lost): such a cart may be set aside.
const openCarts = computed(() => {
  const carts = new Map<string, boolean>();
  for (const job of appState.outbox) {
    if (!isOpenJob(job)) continue;
    const id = getJobCartId(job);
    if (id) carts.set(id, (carts.get(id) ?? true) && awaitsOutcome(job));
  }
  return carts;
});

export const isCartLocked = computed(() => {
  const cartId = appState.cart?.cartId;
  return !!cartId && openCarts.value.has(cartId);
});

/** The cart on screen is locked only by a checkout whose outcome is not known yet. */
export const cartAwaitsOutcome = computed(() => {
  const cartId = appState.cart?.cartId;
  return !!cartId && openCarts.value.get(cartId) === true;
});

/** Some checkout of this cashier was sent and its outcome is still not known. */
export const outcomeUnknown = computed(() => appState.outbox.some((job) => isOpenJob(job) && awaitsOutcome(job)));

export function getCurrency(): string {
  const currency = appState.tenant?.currency;
  return typeof currency === 'string' && currency ? currency : 'SAR';
}

export function getTenantTimezone(): string | undefined {
  const zone = appState.tenant?.timezone;
  return typeof zone === 'string' && zone ? zone : undefined;
}

export function fillTenantTimezone<T extends Tenant | null | undefined>(tenant: T, principal: Principal | null | undefined): T {
  if (!tenant) return tenant;
  const zone = tenant.timezone || principal?.tenant?.timezone || null;
  return { ...tenant, timezone: zone };
}

export function hasPermission(...scopes: Array<string | string[]>): boolean {
  const held = appState.principal?.scopes;
  if (!Array.isArray(held)) return false;
  return scopes.flat().some((scope) => held.includes(scope));
}

export function hasCapability(name: string): boolean {
  const capabilities = appState.configuration?.capabilities;
  return !!capabilities && !!capabilities[name];
}
