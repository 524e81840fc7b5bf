// Offline selling plugs into the online sale flow here: confirming a total and taking a payment
// while the server cannot be reached. Until a register can sell offline, both refuse.
import type { Tender } from './tenders';

export interface OfflineSaleHooks {
  /** Readiness checks, the clock mark and the local quote; sets the store's quote. */
  confirmOfflineTotal: (() => Promise<void>) | null;
  /** Records a cash sale against an offline quote. */
  submitOfflinePayment: ((tenders: Tender[]) => Promise<void>) | null;
}

export const offlineSaleHooks: OfflineSaleHooks = {
  confirmOfflineTotal: null,
  submitOfflinePayment: null,
};

export function setOfflineSaleHooks(hooks: Partial<OfflineSaleHooks>): void {
  Object.assign(offlineSaleHooks, hooks);
}
