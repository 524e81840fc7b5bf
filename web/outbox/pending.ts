// Counts of work that still needs the server: this member's open checkouts and queued actions,
// other cashiers' open work on the same register (from the device pending index), and print jobs
// still being sent.
import { computed } from 'vue';
import { appState, isOpenStatus } from '../shell/state';
import { memberScope } from '../services/scopes';
import { isOpenJob } from './jobs';
import { isPendingPrintJob, PRINT_JOB_PENDING_MS } from '../printing/printJobRules';

export const otherCashierPending = computed(() => {
  const scope = memberScope.value;
  return appState.devicePending.filter((entry) => entry.scope !== scope && isOpenStatus(entry.status));
});

const openOutboxCount = computed(() => appState.outbox.reduce((n, job) => (isOpenJob(job) ? n + 1 : n), 0));
const openActionCount = computed(() => appState.actions.reduce((n, job) => (isOpenJob(job) ? n + 1 : n), 0));

export const pendingWrites = computed(
  () => openOutboxCount.value + openActionCount.value + otherCashierPending.value.length,
);

// The rule of which print jobs count lives with the print jobs.
export { isPendingPrintJob, PRINT_JOB_PENDING_MS };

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
