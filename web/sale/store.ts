// Owns the page's one reactive store `appState`, the values derived from it (scope keys, the
// cart lock, pending-work counts) and the small readers of the signed-in context (currency,
// time zone, permissions, capabilities). Record shapes owned by other modules are kept loose
// here; their owners narrow them.
import { computed, reactive } from 'vue';
import { isOpenJob, type CheckoutJob, type PendingSummary, type QueuedAction, type SaleResult } from '../outbox/jobs';
import { restaurantProfiles, type Cart } from './cartModel';
import type { Quote } from './tenders';
import type { HeldCart } from './hold';
import { isPendingPrintJob } from '../printing/printJobRules';

export { isOpenJob, restaurantProfiles };
export type { Cart, PendingSummary };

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
  language: 'en' | 'ar';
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

export const LANGUAGE_STORAGE_KEY = 'pos-language';

function readStoredLanguage(): 'en' | 'ar' {
  try {
    return globalThis.localStorage?.getItem(LANGUAGE_STORAGE_KEY) === 'ar' ? 'ar' : 'en';
  } catch {
    // Storage can be refused (privacy settings); the page still starts, in English.
    return 'en';
  }
}

function readOnlineFlag(): boolean {
  const nav = globalThis.navigator as Navigator | undefined;
  return nav && typeof nav.onLine === 'boolean' ? nav.onLine : true;
}

export const appState: AppState = reactive({
  ...createInitialState(),
  busy: false,
  language: readStoredLanguage(),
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

export const memberScope = computed(() => {
  const principal = appState.principal;
  const tenantId = appState.tenant?.id ?? principal?.tenant?.id;
  const memberId = principal?.member?.id;
  if (!principal || !tenantId || !memberId) return 'preview';
  return [tenantId, memberId, appState.locationId, appState.deviceId || 'unassigned'].join(':');
});

export function toDeviceScope(scope: string | null | undefined): string | null {
  if (typeof scope !== 'string') return null;
  const parts = scope.split(':');
  if (parts.length !== 4 || !parts[3] || parts[3] === 'unassigned') return null;
  return `device:${parts[0]}:${parts[2]}:${parts[3]}`;
}

export function terminalScope(tenantId: string, memberId: string): string {
  return `terminal:${tenantId}:${memberId}`;
}

export function getJobCartId(
  job:
    | { id?: string; status?: string; payload?: { cart?: { cartId?: string } | null } | null; draftCart?: { cartId?: string } | null }
    | null
    | undefined,
): string | undefined {
  return job?.payload?.cart?.cartId ?? job?.draftCart?.cartId ?? undefined;
}

// The cart lock is read on every render of the cart; keep the open jobs' cart ids as one set so a
// cart change is one lookup, not a walk over the outbox.
const openCartIds = computed(() => {
  const ids = new Set<string>();
  for (const job of appState.outbox) {
    if (!isOpenJob(job)) continue;
    const id = getJobCartId(job);
    if (id) ids.add(id);
  }
  return ids;
});

export const isCartLocked = computed(() => {
  const cartId = appState.cart?.cartId;
  return !!cartId && openCartIds.value.has(cartId);
});

export const otherCashierPending = computed(() => {
  const scope = memberScope.value;
  return appState.devicePending.filter((entry) => entry.scope !== scope && isOpenStatus(entry.status));
});

const openOutboxCount = computed(() => appState.outbox.reduce((n, job) => (isOpenJob(job) ? n + 1 : n), 0));
const openActionCount = computed(() => appState.actions.reduce((n, job) => (isOpenJob(job) ? n + 1 : n), 0));

export const pendingWrites = computed(
  () => openOutboxCount.value + openActionCount.value + otherCashierPending.value.length,
);

// Read with the current time: the age rule must not wait for the list to change.
function pendingPrintJobs(): number {
  const now = Date.now();
  return appState.printJobs.reduce((n, job) => (isPendingPrintJob(job, now) ? n + 1 : n), 0);
}

// A getter rather than a cached computed, so a print job that passes the one-day age drops out
// of the count at the next read even when nothing in the store changed.
export const queueCount = {
  get value(): number {
    return pendingWrites.value + pendingPrintJobs();
  },
} as const;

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
