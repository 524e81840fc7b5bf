// The write-through outbox: job locks, list writes per scope, the register's shared pending index
// and the device clock mark. A job is always written before anything about it is sent.
import { toRaw } from 'vue';
import { loadRecord, saveRecord, saveRecordItems, saveRecordText } from '../services/api';
import { makeError } from '../services/errors';
import { storageKeys } from '../services/storageKeys';
import { appState } from '../shell/state';
import { memberScope, toDeviceScope } from '../services/scopes';
import { pendingWrites } from './pending';
import { deepCopy } from '../sale/cartModel';
import { withScopeWrites } from './scopeWrites';
import {
  isOpenJob,
  migrateJobs,
  migrationChanged,
  pruneJobs,
  serializeJobItems,
  settleFinishedJobs,
  serializeJobList,
  summarizeJob,
  type AnyJob,
  type CheckoutJob,
  type JobStatus,
  type PendingSummary,
  type QueuedAction,
} from './jobs';

export type JobListName = 'outbox' | 'actions';

function jobList(listName: JobListName): AnyJob[] {
  return appState[listName] as unknown as AnyJob[];
}

function setJobList(listName: JobListName, list: AnyJob[]): void {
  (appState as unknown as Record<JobListName, AnyJob[]>)[listName] = list;
}

function asArray<T>(value: unknown): T[] {
  return Array.isArray(value) ? (value as T[]) : [];
}

// ---- Job locks --------------------------------------------------------------------------------

function lockId(jobOrId: { id?: string } | string | null | undefined): string {
  return typeof jobOrId === 'string' ? jobOrId : (jobOrId?.id ?? '');
}

// Held locks by job id, each with the token of the operation holding it. Kept beside the store, not
// in it: a sign-out resets the store while a send may still be in flight, and that send's lock must
// outlive it, or the list loaded at the next sign-in would treat the job as cut off and a second run
// would send it again. The store's `jobLocks` mirrors these for the screens.
const heldLocks = new Map<string, symbol>();

/** A lock held by one operation on one job; only its holder can release it. */
export interface JobLock {
  readonly id: string;
  release(): void;
}

export function isJobLocked(jobOrId: { id?: string } | string | null | undefined): boolean {
  const id = lockId(jobOrId);
  return id !== '' && heldLocks.has(id);
}

export function lockedJobIds(): string[] {
  return [...heldLocks.keys()];
}

/** Takes the job's lock for the calling operation; fails with `errJobBusy` when it is held. */
export function acquireJobLock(job: { id: string }): JobLock {
  const id = job.id;
  if (!id || heldLocks.has(id)) throw makeError('errJobBusy');
  const token = Symbol(id);
  heldLocks.set(id, token);
  appState.jobLocks[id] = true;
  let released = false;
  return {
    id,
    release() {
      if (released) return;
      released = true;
      if (heldLocks.get(id) !== token) return;
      heldLocks.delete(id);
      delete appState.jobLocks[id];
    },
  };
}

/**
 * Runs the work under the job's lock and releases it whatever the outcome. `held` is a lock the
 * caller took earlier for this job (right after its first write); the work then runs under it.
 */
export async function withJobLock<T>(job: { id: string }, work: () => T | Promise<T>, held?: JobLock): Promise<T> {
  const lock = held && held.id === job.id && isJobLocked(job) ? held : acquireJobLock(job);
  try {
    return await work();
  } finally {
    lock.release();
  }
}

/** Marks the held locks in the store again after it was reset (a sign-out during a send). */
function mirrorHeldLocks(): void {
  for (const id of heldLocks.keys()) appState.jobLocks[id] = true;
}

/** Stops an operation that waited when its job moved on meanwhile. */
export function assertJobUnchanged(job: { status: JobStatus | string }, allowed: readonly string[], scope?: string): void {
  if (!allowed.includes(job.status) || (scope !== undefined && scope !== memberScope.value)) {
    throw makeError('errJobChanged');
  }
}

// ---- Write-through -----------------------------------------------------------------------------

function placeJob(list: AnyJob[], job: AnyJob): void {
  const index = toRaw(list).findIndex((entry) => entry?.id === job.id);
  if (index < 0) list.push(job);
  else if (toRaw(list[index]) !== toRaw(job)) list[index] = job;
}

/** Writes the current member scope's list as it is in memory now. */
async function writeCurrentList(scope: string, listName: JobListName, keepId?: string): Promise<void> {
  // The lists are read raw: serialising thousands of jobs through the reactive layer costs far
  // more than the write itself.
  const list = toRaw(jobList(listName));
  const keep = keepId ? [keepId, ...lockedJobIds()] : lockedJobIds();
  const pruned = pruneJobs(list, keep);
  if (pruned !== list) setJobList(listName, pruned);
  await registerScopeOnDevice(scope);
  const written = toRaw(jobList(listName));
  const items = serializeJobItems(written);
  // Entries are swapped for equal ones, not changed: nothing a screen shows moves.
  if (listName === 'outbox') settleFinishedJobs(written, items, keep);
  await saveRecordItems(scope, listName, items);
}

/**
 * Writes the job's list to the job's scope and refreshes the register's pending index. Fails when
 * the list could not be written; the caller must then not send anything about the job.
 */
export async function persistJob(listName: JobListName, job: AnyJob): Promise<void> {
  const scope = job.scope || memberScope.value;
  await withScopeWrites(scope, async () => {
    // Decided when the write runs: the register may have changed while earlier writes waited.
    if (scope === memberScope.value) {
      placeJob(jobList(listName), job);
      await writeCurrentList(scope, listName, job.id);
      return;
    }
    const stored = asArray<AnyJob>(await loadRecord(scope, listName, []));
    placeJob(stored, deepCopy(toRaw(job)));
    const pruned = pruneJobs(stored, [job.id, ...lockedJobIds()]);
    await registerScopeOnDevice(scope);
    await saveRecordText(scope, listName, serializeJobList(pruned));
  });
  await refreshDevicePending(scope);
}

/**
 * Takes a new job back out of memory after its first write failed, so nothing can send it later,
 * and writes the list without it in case the failed write reached the disk after all.
 */
export async function withdrawUnsavedJob(listName: JobListName, job: AnyJob): Promise<void> {
  const list = jobList(listName);
  const index = list.findIndex((entry) => toRaw(entry) === toRaw(job));
  if (index >= 0) list.splice(index, 1);
  const scope = job.scope || memberScope.value;
  try {
    await withScopeWrites(scope, async () => {
      if (scope !== memberScope.value) return;
      await saveRecordText(scope, listName, serializeJobList(toRaw(jobList(listName))));
    });
  } catch {
    // The store is failing already; the caller reports the first failure.
  }
}

/**
 * Reads a stored job list of a scope for loading, repairing sends that were cut off and refused
 * offline sales; writes the list back only when the repair changed something.
 */
export async function loadJobList<T extends AnyJob>(scope: string, listName: JobListName): Promise<T[]> {
  mirrorHeldLocks();
  return withScopeWrites(scope, async () => {
    const stored = await loadRecord(scope, listName, []);
    const migrated = migrateJobs<T>(stored, lockedJobIds());
    // Trimmed in memory at once; the stored list is trimmed by its next write.
    const kept = pruneJobs(migrated, lockedJobIds());
    if (migrationChanged(stored, migrated)) await saveRecordText(scope, listName, serializeJobList(kept));
    return kept;
  });
}

// ---- Device pending index ----------------------------------------------------------------------

export async function registerScopeOnDevice(scope: string): Promise<void> {
  const deviceScope = toDeviceScope(scope);
  if (!deviceScope) return;
  await withScopeWrites(deviceScope, async () => {
    const scopes = asArray<string>(await loadRecord(deviceScope, storageKeys.device.scopes, []));
    if (!scopes.includes(scope)) await saveRecord(deviceScope, storageKeys.device.scopes, [...scopes, scope]);
  });
}

function openSummaries(list: unknown, scope: string, into: PendingSummary[]): void {
  for (const job of asArray<AnyJob>(toRaw(list))) {
    if (job && typeof job === 'object' && isOpenJob(job)) into.push(summarizeJob(job, scope));
  }
}

export async function rebuildPendingIndex(deviceScope: string): Promise<PendingSummary[]> {
  const result = await withScopeWrites(deviceScope, async () => {
    const index = asArray<PendingSummary>(await loadRecord(deviceScope, storageKeys.device.pendingIndex, []));
    const stored = asArray<string>(await loadRecord(deviceScope, storageKeys.device.scopes, []));
    const scopes: string[] = [];
    for (const s of stored) if (!scopes.includes(s)) scopes.push(s);
    for (const entry of index) {
      const s = entry?.scope;
      if (typeof s === 'string' && s && !scopes.includes(s)) scopes.push(s);
    }
    if (scopes.length !== stored.length) await saveRecord(deviceScope, storageKeys.device.scopes, scopes);

    const summaries: PendingSummary[] = [];
    for (const scope of scopes) {
      if (scope === memberScope.value) {
        openSummaries(appState.outbox, scope, summaries);
        openSummaries(appState.actions, scope, summaries);
      } else {
        openSummaries(await loadRecord(scope, storageKeys.member.outbox, []), scope, summaries);
        openSummaries(await loadRecord(scope, storageKeys.member.actions, []), scope, summaries);
      }
    }
    try {
      await saveRecord(deviceScope, storageKeys.device.pendingIndex, summaries);
    } catch {
      // The index is rebuilt on the next write; the answer below is still right.
    }
    return summaries;
  });
  if (deviceScope === toDeviceScope(memberScope.value)) {
    appState.devicePending = result as unknown as typeof appState.devicePending;
  }
  return result;
}

// Rebuilds run one after another, in call order; a failed one does not stop the next.
let pendingIndexChain: Promise<void> = Promise.resolve();

export function refreshDevicePending(scope: string): Promise<void> {
  const deviceScope = toDeviceScope(scope);
  if (!deviceScope) return pendingIndexChain;
  pendingIndexChain = pendingIndexChain
    .then(() => rebuildPendingIndex(deviceScope))
    .then(
      () => undefined,
      (error) => {
        console.warn('Could not refresh the register pending list', error);
      },
    );
  return pendingIndexChain;
}

export async function countPendingWrites(): Promise<number> {
  const deviceScope = toDeviceScope(memberScope.value);
  if (!deviceScope) return pendingWrites.value;
  const run = pendingIndexChain.then(() => rebuildPendingIndex(deviceScope));
  pendingIndexChain = run.then(
    () => undefined,
    () => undefined,
  );
  await run;
  return pendingWrites.value;
}

// ---- Device clock mark -------------------------------------------------------------------------

async function writeClock(time: number): Promise<void> {
  const scope = memberScope.value;
  try {
    // In call order, so a slow earlier write never lands over a later mark.
    await withScopeWrites(scope, () => saveRecord(scope, storageKeys.member.clock, time));
  } catch (error) {
    console.warn('Could not record the device clock', error);
  }
}

/** Raises the highest device time seen; never lowers it. */
export async function advanceDeviceClock(time = Date.now()): Promise<void> {
  if (!(time > appState.lastSeenAt)) return;
  appState.lastSeenAt = time;
  await writeClock(time);
}

export async function resetDeviceClock(time = Date.now()): Promise<void> {
  appState.lastSeenAt = time;
  await writeClock(time);
}

export type { AnyJob, CheckoutJob, QueuedAction };
export { withScopeWrites };
