// The store and its derived values under the names the selling and outbox modules have always
// imported. Each value has its own home now (shell/state.ts, shell/locale.ts, services/scopes.ts,
// outbox/pending.ts, outbox/jobs.ts); new code imports from there.
export * from '../shell/state';
export { LANGUAGE_STORAGE_KEY } from '../shell/locale';
export { memberScope, terminalScope, toDeviceScope } from '../services/scopes';
export { isPendingPrintJob, otherCashierPending, PRINT_JOB_PENDING_MS, pendingWrites, queueCount } from '../outbox/pending';
export { getJobCartId, isOpenJob } from '../outbox/jobs';
export { restaurantProfiles } from './cartModel';
