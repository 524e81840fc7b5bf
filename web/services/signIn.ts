// Owns the way from the sign-in screen to a register ready to sell: connecting the device to the
// business (connection code or staff account), unlocking the saved session with its offline
// restore, the staff check, the branch and register choice with the records the member keeps on
// the register, the saved connection "pos-connection", and sign-out.
//
// The register work below reaches into the sale engine, the outbox and the printer records, which
// sit above this layer. They are handed in once at page start (`setSignInSteps`), the way offline
// selling plugs into the sale flow, so this module imports only downwards.
import { toRaw } from 'vue';
import { invokeHost } from './bridge';
import {
  callApi,
  endSession,
  getServerOrigin,
  loadRecord,
  saveRecord,
  setOnlineVerified,
  setServerOrigin,
  subscribeUnreadableRecord,
  unwrapList,
} from './api';
import {
  KeyedError,
  checkConnectionCode,
  classifyFailure,
  fromHostError,
  makeError,
  normalizeBusinessUrl,
  notifyVaultSessionStarting,
  notifyVaultWarning,
} from './errors';
import { localStorageKeys, storageKeys } from './storageKeys';
import { codePointLength, isActiveRegister, readSavedConnection, type SavedConnection } from './signInRules';
import { appState, fillTenantTimezone, resetAppState, type Location, type PosConfiguration, type Principal, type Register, type Tenant } from '../shell/state';
import { memberScope, terminalScope, toDeviceScope } from './scopes';

export { readSavedConnection, type SavedConnection };

export const DEVICE_PASSWORD_MINIMUM = 8;

export interface SignInForm {
  server: string;
  clientId: string;
  email: string;
  password: string;
  /** The normalised 12 digits, or empty for a staff account sign-in. */
  code: string;
  /** Keep the session on this device; a pairing keeps it unless told otherwise. */
  remember?: boolean;
  /** Only when the member chose one (staff account kept on the device). */
  devicePassword?: string;
}

export interface TerminalAssignment {
  locationId: string;
  deviceId: string;
}

/** The register's saved identity and state, as the host keeps it for work without the server. */
export interface OfflineContextRecord {
  principal?: Principal | null;
  tenant?: Tenant | null;
  locations?: Location[];
  devices?: Register[];
  locationId?: string;
  deviceId?: string;
  configuration?: PosConfiguration | null;
  session?: Record<string, unknown> | null;
  verifiedAt?: number;
  offlinePreparedAt?: number;
  [extra: string]: unknown;
}

export type SignInPrincipal = Principal & { offlineContext?: OfflineContextRecord };

/** Work of the layers above that the sequence runs; installed once when the page starts. */
export interface SignInSteps {
  holdCart: () => Promise<void>;
  startNewCart: () => void;
  loadCatalogue: () => Promise<void>;
  migrateJobs: (stored: unknown, lockedIds: Iterable<string>) => unknown[];
  withScopeWrites: <T>(scope: string, work: () => Promise<T>) => Promise<T>;
  registerScopeOnDevice: (scope: string) => Promise<void>;
  refreshDevicePending: (scope: string) => Promise<void>;
  resetDeviceClock: (time: number) => Promise<void>;
  loadCurrentSession: () => Promise<void>;
  saveOfflineContext: () => Promise<void>;
  syncQueue: () => Promise<unknown>;
  /** Fills an empty printer list from the register's printer configuration answer and saves it. */
  seedPrinters: (answer: unknown) => Promise<unknown>;
  /** The one text the page shows for a failure, in the cashier's language. */
  describeError: (error: unknown) => string;
}

let steps: SignInSteps | null = null;

export function setSignInSteps(installed: SignInSteps): void {
  steps = installed;
}

export function addSignInSteps(extra: Partial<SignInSteps>): void {
  if (!steps) throw new Error('Sign-in steps are not installed');
  steps = { ...steps, ...extra };
}

function run(): SignInSteps {
  if (!steps) throw new Error('Sign-in steps are not installed');
  return steps;
}

type Json = Record<string, unknown>;

function isObject(value: unknown): value is Json {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function statusOf(error: unknown): number {
  const status = Number((error as { status?: unknown } | null)?.status);
  return Number.isFinite(status) ? status : 0;
}

function hostText(failure: unknown): string {
  if (typeof failure === 'string') return failure;
  const message = (failure as { message?: unknown } | null)?.message;
  return typeof message === 'string' ? message : String(failure);
}

/** Host commands outside the request path fail with their plain text; the screen shows it as is. */
function hostFailure(failure: unknown, cause?: unknown): Error {
  if (failure instanceof Error) return failure;
  return new Error(hostText(failure), cause === undefined ? undefined : { cause });
}

async function endHostSession(): Promise<void> {
  try {
    await endSession();
  } catch (failure) {
    throw hostFailure(failure);
  }
}

function warningOf(answer: unknown): unknown {
  return isObject(answer) ? answer.warning : answer;
}

function cartNeedsHold(): boolean {
  const lines = (appState.cart as { lines?: unknown } | null)?.lines;
  const ended = appState.lastResult?.status === 'COMPLETED' || appState.lastResult?.status === 'OFFLINE_QUEUED';
  return Array.isArray(lines) && lines.length > 0 && !ended;
}

// ---- Connecting and unlocking ------------------------------------------------------------------

export async function connectAccount(form: SignInForm): Promise<Principal> {
  const origin = normalizeBusinessUrl(form.server);
  if (form.code) {
    const code = checkConnectionCode(form.code);
    const remember = form.remember !== false;
    // A session kept only in memory needs no unlock password; none is handed to the host.
    const password = remember ? String(form.password ?? '') : '';
    if (remember && codePointLength(password) < DEVICE_PASSWORD_MINIMUM) throw makeError('errDevicePasswordMinimum');
    setServerOrigin(origin);
    setOnlineVerified(true);
    notifyVaultSessionStarting();
    try {
      notifyVaultWarning(warningOf(await invokeHost('session_pair', { base: origin, code, password, remember })));
    } catch (failure) {
      const error = fromHostError(failure);
      const code = (error as { code?: unknown }).code;
      if (code === 'INVALID_CONNECTION_CODE' || error.message.includes('INVALID_CONNECTION_CODE')) {
        throw new KeyedError('errConnectionCodeInvalid', {}, appState.language, { cause: error });
      }
      throw error;
    }
  } else {
    const devicePassword = form.devicePassword;
    const keep = typeof devicePassword === 'string' && devicePassword !== '';
    if (keep && codePointLength(devicePassword) < DEVICE_PASSWORD_MINIMUM) throw makeError('errDevicePasswordMinimum');
    setServerOrigin(origin);
    setOnlineVerified(true);
    const args = { base: origin, clientId: form.clientId, email: form.email, password: form.password };
    notifyVaultSessionStarting();
    try {
      notifyVaultWarning(warningOf(await invokeHost('session_login', keep ? { ...args, devicePassword } : args)));
    } catch (failure) {
      throw fromHostError(failure);
    }
  }
  try {
    return await callApi<Principal>('/me');
  } catch (error) {
    try {
      await endSession();
    } catch {
      // The identity check already failed; that failure is the one to report.
    }
    throw error;
  }
}

/** An identity check that the server did not really answer: the register may work offline. */
function allowsOfflineRestore(error: unknown): boolean {
  const code = (error as { code?: unknown } | null)?.code;
  if (code === 'SESSION_EXPIRED') return false;
  const status = statusOf(error);
  // A failing server (5xx, whatever its body says) is as good as no answer; a refusal is final.
  if (status >= 500) return true;
  if (status > 0) return false;
  return classifyFailure(error) !== 'SESSION';
}

export async function unlockSession(password: string): Promise<SignInPrincipal> {
  let answer: unknown;
  notifyVaultSessionStarting();
  try {
    answer = await invokeHost('session_unlock', { password });
  } catch (failure) {
    throw hostFailure(failure);
  }
  setServerOrigin(typeof answer === 'string' ? answer : String((isObject(answer) && answer.base) || ''));
  if (isObject(answer)) notifyVaultWarning(answer.warning);
  try {
    const principal = await callApi<Principal>('/me');
    setOnlineVerified(true);
    return principal;
  } catch (error) {
    if (!allowsOfflineRestore(error)) throw error;
    let context: unknown;
    try {
      context = await invokeHost('offline_context', {});
    } catch (failure) {
      // The host's own refusal says what is missing (never prepared, expired, clock set back).
      throw hostFailure(failure, error);
    }
    if (!isObject(context)) throw error;
    setOnlineVerified(false);
    const principal = isObject(context.principal) ? (context.principal as Principal) : ({} as Principal);
    return { ...principal, offlineContext: context as OfflineContextRecord };
  }
}

// ---- The whole sign-in ---------------------------------------------------------------------------

function writeSavedConnection(form: SignInForm): void {
  const byCode = !!form.code;
  const entry: SavedConnection = {
    // The address the host actually talks to, not whatever was typed to reach it.
    server: getServerOrigin() || String(form.server ?? ''),
    clientId: byCode ? '' : String(form.clientId ?? ''),
    email: byCode ? '' : String(form.email ?? ''),
  };
  try {
    globalThis.localStorage?.setItem(localStorageKeys.connection, JSON.stringify(entry));
  } catch {
    // Storage refused: the screen simply starts empty next time.
  }
}

async function restoreOffline(context: OfflineContextRecord): Promise<void> {
  appState.principal = (context.principal ?? null) as Principal | null;
  appState.tenant = (context.tenant ?? null) as Tenant | null;
  appState.locations = Array.isArray(context.locations) ? context.locations : [];
  appState.devices = Array.isArray(context.devices) ? context.devices : [];
  appState.locationId = String(context.locationId ?? '');
  appState.deviceId = String(context.deviceId ?? '');
  appState.configuration = (context.configuration ?? null) as PosConfiguration | null;
  appState.session = (context.session ?? null) as typeof appState.session;
  appState.verifiedAt = Number(context.verifiedAt) || 0;
  appState.offlinePreparedAt = Number(context.offlinePreparedAt) || 0;
  appState.online = false;
  run().startNewCart();
  await loadScopeState();
  await run().loadCatalogue();
  appState.notice = 'noticeOfflineRestored';
}

export async function signIn(form: SignInForm, unlock = false): Promise<void> {
  const principal: SignInPrincipal = unlock ? await unlockSession(form.password) : await connectAccount(form);
  if (principal.kind !== 'member' || !principal.member || !principal.tenant) {
    await endHostSession();
    throw makeError('errSignInStaff');
  }
  appState.signInRequired = false;

  if (principal.offlineContext) {
    await restoreOffline(principal.offlineContext);
    return;
  }

  const bootstrap = await callApi<{ tenant?: Tenant | null; locations?: unknown } | null>('/pos/bootstrap');
  const locations = (Array.isArray(bootstrap?.locations) ? bootstrap.locations : []) as Location[];
  if (locations.length === 0) {
    await endHostSession();
    throw makeError('errNoLocation');
  }
  appState.principal = principal;
  appState.verifiedAt = Date.now();
  appState.tenant = fillTenantTimezone((bootstrap?.tenant ?? null) as Tenant | null, principal);
  appState.locations = locations;

  const tenantId = appState.tenant?.id ?? principal.tenant.id;
  const assignment = await loadRecord<Partial<TerminalAssignment>>(
    terminalScope(tenantId, principal.member.id),
    storageKeys.terminal.assignment,
    null,
  );
  const remembered = isObject(assignment) ? assignment : {};
  const location = locations.find((entry) => entry?.id && entry.id === remembered.locationId) ?? locations[0];
  const locationId = typeof location?.id === 'string' ? location.id : '';
  appState.deviceId = '';
  if (!locationId) {
    // Half signed in helps nobody: the host forgets the session and the page starts over.
    resetAppState();
    await endHostSession();
    throw makeError('errNoLocation');
  }

  writeSavedConnection(form);
  await changeLocation(locationId);
  await run().resetDeviceClock(Date.now());

  const wanted = remembered.deviceId;
  if (wanted && appState.devices.some((device) => device.id === wanted && isActiveRegister(device))) {
    await chooseRegister(wanted);
  }
}

// ---- Branch and register ---------------------------------------------------------------------

function activeRegisters(answer: unknown): Register[] {
  const list = isObject(answer) && Array.isArray(answer.devices) ? answer.devices : unwrapList(answer);
  return list.filter((entry): entry is Register => isActiveRegister(entry));
}

export async function fetchRegisters(locationId: string): Promise<Register[]> {
  return activeRegisters(await callApi(`/cash-register/devices?locationId=${encodeURIComponent(locationId)}`));
}

export async function changeLocation(locationId: string): Promise<void> {
  if (cartNeedsHold()) await run().holdCart();
  appState.locationId = locationId;
  appState.deviceId = '';
  appState.offlinePreparedAt = 0;
  appState.session = null;
  appState.items = [];
  appState.quote = null;
  appState.devices = await fetchRegisters(locationId);
  appState.configuration = await callApi<PosConfiguration | null>(`/pos/configuration?locationId=${encodeURIComponent(locationId)}`);
  run().startNewCart();
  await loadScopeState();
  await loadCatalogueOrEmpty();
}

/** Refreshes the branch's active registers; a selection that left the list is the caller's to drop. */
export async function refreshRegisters(): Promise<Register[]> {
  const devices = await fetchRegisters(appState.locationId);
  appState.devices = devices;
  return devices;
}

// A register retired or removed on the server since the list was shown.
const registerGoneStatuses = new Set([404, 409, 410, 422]);

export async function chooseRegister(registerId: string): Promise<void> {
  const id = typeof registerId === 'string' ? registerId : '';
  if (!id || !appState.devices.some((device) => device.id === id && isActiveRegister(device))) {
    throw makeError('errChooseRegister');
  }
  const q = encodeURIComponent;
  let configuration: PosConfiguration | null;
  try {
    configuration = await callApi<PosConfiguration | null>(`/pos/configuration?locationId=${q(appState.locationId)}&deviceId=${q(id)}`);
  } catch (error) {
    if (registerGoneStatuses.has(statusOf(error))) {
      appState.devices = appState.devices.filter((device) => device.id !== id);
      throw new KeyedError('errChooseRegister', {}, appState.language, { cause: error });
    }
    throw error;
  }
  if (cartNeedsHold()) await run().holdCart();

  appState.deviceId = id;
  appState.offlinePreparedAt = 0;
  appState.quote = null;
  appState.session = null;
  appState.configuration = configuration;
  run().startNewCart();
  await loadScopeState();
  await moveUnassignedHeld();

  await seedPrinters(id);

  try {
    await run().loadCurrentSession();
  } catch (error) {
    const status = statusOf(error);
    if (status !== 403 && status !== 404) throw error;
    appState.session = null;
  }

  await loadCatalogueOrEmpty();
  await run().saveOfflineContext();
  const principal = appState.principal;
  const tenantId = appState.tenant?.id ?? principal?.tenant?.id;
  if (principal?.member?.id && tenantId) {
    const assignment: TerminalAssignment = { locationId: appState.locationId, deviceId: id };
    await saveRecord(terminalScope(tenantId, principal.member.id), storageKeys.terminal.assignment, assignment);
  }

  if (appState.outbox.some((job) => job?.kind === 'OFFLINE_SALE' && job.status === 'QUEUED')) {
    await run().syncQueue();
  }
}

async function seedPrinters(registerId: string): Promise<void> {
  let answer: unknown;
  try {
    answer = await callApi(`/cash-register/devices/${encodeURIComponent(registerId)}/printer-configuration`);
  } catch (error) {
    // Printer settings are the server's to refuse; the register still sells and prints locally.
    if (statusOf(error) === 403) return;
    throw error;
  }
  // Printers set up on this device win over the server's suggestion; the printer records decide.
  await run().seedPrinters(answer);
}

// ---- Records of the member on the register ----------------------------------------------------

export async function loadScopeState(): Promise<void> {
  const scope = memberScope.value;
  const keys = storageKeys.member;
  // Taken before the records are read: a job that finishes sending while they load was read as
  // SUBMITTING and is still in this set, so its stale copy is not taken for one cut off mid-send
  // and written back over the finished record.
  const locked = Object.keys(appState.jobLocks);
  const [held, outbox, printers, printJobs, actions, clock] = await Promise.all([
    loadRecord<unknown>(scope, keys.held, []),
    loadRecord<unknown>(scope, keys.outbox, []),
    loadRecord<unknown>(scope, keys.printers, []),
    loadRecord<unknown>(scope, keys.printJobs, []),
    loadRecord<unknown>(scope, keys.actions, []),
    loadRecord<unknown>(scope, keys.clock, 0),
  ]);
  // Jobs being sent keep their status; any other job caught mid-send is uncertain.
  const migratedOutbox = run().migrateJobs(outbox, locked);
  const migratedActions = run().migrateJobs(actions, locked);

  appState.held = (Array.isArray(held) ? held : []) as typeof appState.held;
  appState.outbox = migratedOutbox as typeof appState.outbox;
  appState.actions = migratedActions as typeof appState.actions;
  appState.printers = (Array.isArray(printers) ? printers : []) as typeof appState.printers;
  appState.printJobs = (Array.isArray(printJobs) ? printJobs : []) as typeof appState.printJobs;
  appState.lastSeenAt = typeof clock === 'number' && Number.isFinite(clock) ? clock : 0;

  await writeBackMigrated(scope, keys.outbox, outbox, migratedOutbox);
  await writeBackMigrated(scope, keys.actions, actions, migratedActions);

  if (appState.online) {
    const prepared = await loadRecord<unknown>(scope, keys.offlinePreparedAt, 0);
    appState.offlinePreparedAt = typeof prepared === 'number' && Number.isFinite(prepared) ? prepared : 0;
  }
  const links = await loadRecord<unknown>(scope, keys.offlineModifierLinks, []);
  appState.modifierLinks = Array.isArray(links) ? links : [];
  const routing = await loadRecord<unknown>(scope, keys.printerRouting, {});
  const route = isObject(routing) ? routing : {};
  appState.defaultPrinterId = typeof route.defaultPrinterId === 'string' ? route.defaultPrinterId : '';
  appState.stationPrinters = (isObject(route.stationPrinters) ? route.stationPrinters : {}) as Record<string, string>;

  appState.devicePending = [];
  if (toDeviceScope(scope)) {
    if (appState.outbox.length > 0 || appState.actions.length > 0) {
      try {
        await run().registerScopeOnDevice(scope);
      } catch {
        // The register's shared list is rebuilt from the pending index below and on the next write.
      }
    }
    await run().refreshDevicePending(scope);
  }
}

function statusAt(list: unknown[], index: number): unknown {
  const entry = list[index];
  return isObject(entry) ? entry.status : undefined;
}

async function writeBackMigrated(scope: string, key: string, stored: unknown, migrated: unknown[]): Promise<void> {
  if (!Array.isArray(stored)) return;
  if (!stored.some((_, index) => statusAt(stored, index) !== statusAt(migrated, index))) return;
  try {
    await run().withScopeWrites(scope, () => saveRecord(scope, key, migrated));
  } catch (error) {
    console.warn('Could not persist migrated operations', error);
  }
}

/** Carts held before a register was chosen follow the member onto the register. */
export async function moveUnassignedHeld(): Promise<void> {
  const principal = appState.principal;
  const tenantId = appState.tenant?.id ?? principal?.tenant?.id;
  const memberId = principal?.member?.id;
  if (!principal || !tenantId || !memberId || !appState.deviceId) return;
  const unassigned = [tenantId, memberId, appState.locationId, 'unassigned'].join(':');
  const scope = memberScope.value;
  if (unassigned === scope) return;
  const list = await loadRecord<unknown>(unassigned, storageKeys.member.held, []);
  if (!Array.isArray(list) || list.length === 0) return;
  const held = [...(toRaw(appState.held) as unknown as Json[])];
  const ids = new Set(held.map((entry) => entry?.id));
  for (const entry of list) {
    if (!isObject(entry) || ids.has(entry.id)) continue;
    const cart = isObject(entry.cart) ? entry.cart : {};
    const context = isObject(cart.context) ? cart.context : {};
    held.push({ ...entry, cart: { ...cart, context: { ...context, deviceId: appState.deviceId } } });
    ids.add(entry.id);
  }
  appState.held = held as unknown as typeof appState.held;
  await run().withScopeWrites(scope, () => saveRecord(scope, storageKeys.member.held, toRaw(appState.held)));
  await run().withScopeWrites(unassigned, () => saveRecord(unassigned, storageKeys.member.held, []));
}

/** The catalogue, or an empty one with the refusal shown when the member may not see it. */
export async function loadCatalogueOrEmpty(): Promise<void> {
  try {
    await run().loadCatalogue();
  } catch (error) {
    if (statusOf(error) !== 403) throw error;
    appState.items = [];
    appState.error = run().describeError(error);
  }
}

// ---- Sign-out --------------------------------------------------------------------------------

export async function signOut(): Promise<void> {
  if (cartNeedsHold()) await run().holdCart();
  resetAppState();
  await endHostSession();
}

/** Tells the cashier when a stored record was unreadable and set aside. Returns the unsubscribe. */
export function watchUnreadableRecords(): () => void {
  return subscribeUnreadableRecord(() => {
    appState.notice = 'noticeUnreadableRecord';
  });
}
