// Hands the sign-in sequence the sale and outbox work it runs while a branch or register is chosen.
import { setSignInSteps, watchUnreadableRecords, type SignInSteps } from '../services/signIn';
import { loadCatalogue } from '../sale/catalogue';
import { startNewCart } from '../sale/cart';
import { holdCart } from '../sale/hold';
import { migrateJobs } from './jobs';
import { refreshDevicePending, registerScopeOnDevice, resetDeviceClock } from './outbox';
import { loadCurrentSession, saveOfflineContext } from './offline';
import { withScopeWrites } from './scopeWrites';
import { syncQueue } from './sync';
import { describeError } from '../shell/busy';

/** `printing` comes from the printer records, which sit above this layer; the page start passes it. */
export function installSignInSteps(printing: Pick<SignInSteps, 'seedPrinters'>): void {
  setSignInSteps({
    ...printing,
    holdCart,
    startNewCart,
    loadCatalogue,
    migrateJobs,
    withScopeWrites,
    registerScopeOnDevice,
    refreshDevicePending,
    resetDeviceClock,
    loadCurrentSession,
    saveOfflineContext,
    syncQueue,
    describeError,
  });
  watchUnreadableRecords();
}
