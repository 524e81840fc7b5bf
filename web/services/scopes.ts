// The scope keys that records of the local store live under (see storageKeys.ts): one per member
// on a register, one per register shared by its members, one per member before a register is
// chosen.
import { computed } from 'vue';
import { appState } from '../shell/state';

export const memberScope = computed(() => {
  const principal = appState.principal;
  const tenantId = appState.tenant?.id ?? principal?.tenant?.id;
  const memberId = principal?.member?.id;
  if (!principal || !tenantId || !memberId) return 'preview';
  return [tenantId, memberId, appState.locationId, appState.deviceId || 'unassigned'].join(':');
});

export function toDeviceScope(scope: string | null | undefined): string | null {
  if (typeof scope !== 'string') return null;
  const parts = scope.split(':');
  if (parts.length !== 4 || !parts[3] || parts[3] === 'unassigned') return null;
  return `device:${parts[0]}:${parts[2]}:${parts[3]}`;
}

export function terminalScope(tenantId: string, memberId: string): string {
  return `terminal:${tenantId}:${memberId}`;
}
