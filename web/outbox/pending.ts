// Counts of work that still needs the server: this member's open checkouts and queued actions,
// other cashiers' open work on the same register (from the device pending index), and print jobs
// whose outcome is not known yet.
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

const unsettledPrintJobs = computed(() =>
  appState.printJobs.reduce((n, job) => (job.status === 'SUBMITTING' || job.status === 'UNCERTAIN' ? n + 1 : n), 0),
);

export const queueCount = computed(() => pendingWrites.value + unsettledPrintJobs.value);
