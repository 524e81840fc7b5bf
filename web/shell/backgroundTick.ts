// The page's one periodic task: every 30 s, and at once whenever the register changes, report the
// register's state to the server and start the background sync when work waits or the page is offline.
import { onMounted, onUnmounted, watch } from 'vue';
import { callApi } from '../services/api';
import { appState } from './state';
import { queueCount } from '../outbox/pending';
import { newUuid } from '../sale/cartModel';
import { autoSync } from '../outbox/sync';
import { BACKGROUND_TICK_MS, buildHeartbeatReport, decideTick, syncAfterHeartbeat } from './tickRules';

async function sendHeartbeat(deviceId: string): Promise<void> {
  try {
    await callApi(`/cash-register/devices/${encodeURIComponent(deviceId)}/heartbeat`, {
      method: 'POST',
      body: buildHeartbeatReport(appState.online, queueCount.value, appState.configuration),
      key: newUuid(),
    });
  } catch {
    // Not shown and not retried: the next tick reports again.
  }
}

/** One tick. It never fails; the busy state is left to `autoSync`. */
export async function runBackgroundTick(): Promise<void> {
  try {
    const action = decideTick({ signedIn: !!appState.principal, online: appState.online, deviceId: appState.deviceId });
    if (action === 'autoSync') {
      await autoSync();
    } else if (action === 'heartbeat') {
      await sendHeartbeat(appState.deviceId);
      if (syncAfterHeartbeat(appState.outbox)) await autoSync();
    }
  } catch (error) {
    console.warn('Background tick failed', error);
  }
}

/** Starts the timer and the register watch; gives the function that stops both. */
export function startBackgroundTick(): () => void {
  const timer = setInterval(() => void runBackgroundTick(), BACKGROUND_TICK_MS);
  const stopWatch = watch(
    () => appState.deviceId,
    () => void runBackgroundTick(),
  );
  return () => {
    clearInterval(timer);
    stopWatch();
  };
}

/** For the App shell: ticks while it is mounted (not at mount itself). */
export function useBackgroundTick(): void {
  let stop: (() => void) | null = null;
  onMounted(() => {
    stop = startBackgroundTick();
  });
  onUnmounted(() => {
    stop?.();
    stop = null;
  });
}
