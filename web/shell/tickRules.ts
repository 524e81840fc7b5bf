// What one background tick does, decided from plain facts, and the heartbeat report it sends.
import { APP_VERSION } from '../version';

export const HEARTBEAT_QUEUE_CAP = 10_000;
export const BACKGROUND_TICK_MS = 30_000;

export interface TickFacts {
  signedIn: boolean;
  online: boolean;
  deviceId: string;
}

export type TickAction = 'autoSync' | 'heartbeat' | 'none';

/** Offline: try to reconnect and sync. Online with a register: report in. Otherwise nothing. */
export function decideTick(facts: TickFacts): TickAction {
  if (!facts.signedIn) return 'none';
  if (!facts.online) return 'autoSync';
  return facts.deviceId ? 'heartbeat' : 'none';
}

/** After the heartbeat, a queued offline sale is worth a sync run. */
export function syncAfterHeartbeat(outbox: ReadonlyArray<{ status?: unknown } | null> | null | undefined): boolean {
  return Array.isArray(outbox) && outbox.some((job) => job?.status === 'QUEUED');
}

export interface HeartbeatReport {
  appVersion: string;
  online: boolean;
  queueCount: number;
  configurationRevision: unknown;
}

export function buildHeartbeatReport(
  online: boolean,
  queueCount: number,
  configuration: { configurationRevision?: unknown } | null | undefined,
): HeartbeatReport {
  const revision = configuration?.configurationRevision;
  return {
    appVersion: APP_VERSION,
    online,
    queueCount: Math.min(queueCount, HEARTBEAT_QUEUE_CAP),
    configurationRevision:
      revision === undefined || revision === null || revision === 0 || revision === false || revision === ''
        ? null
        : revision,
  };
}
