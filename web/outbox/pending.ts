// Counts of work that still needs the server: this member's open checkouts and queued actions,
// other cashiers' open work on the same register (from the device pending index), and print jobs
// still being sent.
import { computed } from 'vue';
import { appState, isOpenStatus } from '../shell/state';
import { memberScope } from '../services/scopes';
import { isOpenJob } from './jobs';

export const otherCashierPending = computed(() => {
  const scope = memberScope.value;
  return appState.devicePending.filter((entry) => entry.scope !== scope && isOpenStatus(entry.status));
});

const openOutboxCount = computed(() => appState.outbox.reduce((n, job) => (isOpenJob(job) ? n + 1 : n), 0));
const openActionCount = computed(() => appState.actions.reduce((n, job) => (isOpenJob(job) ? n + 1 : n), 0));

export const pendingWrites = computed(
  () => openOutboxCount.value + openActionCount.value + otherCashierPending.value.length,
);

/** A print job still being sent counts as pending work for a day; after that it was lost with the page. */
export const PRINT_JOB_PENDING_MS = 86_400_000;

/**
 * A print job counts as pending only while it is being sent and is less than a day old. "SENT"
 * and "UNCERTAIN" are final (nothing moves or retries them), so counting them would keep the
 * heartbeat's queue above zero for ever.
 */
export function isPendingPrintJob(job: { status?: unknown; requestedAt?: unknown } | null | undefined, now: number): boolean {
  if (!job || job.status !== 'SUBMITTING' || typeof job.requestedAt !== 'string') return false;
  const at = Date.parse(job.requestedAt);
  return Number.isFinite(at) && now - at < PRINT_JOB_PENDING_MS;
}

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
