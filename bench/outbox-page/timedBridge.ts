// The page's host entry for the outbox benchmark: the real bridge, with the moment each command
// leaves and the size of each stored record noted, so the benchmark can tell when a checkout left
// and how large the written list was. Nothing is changed on the way.
import type { HostCommand, HostCommands } from '../../web/services/bridge';

export type { HostCommand, HostCommands };

export interface SentCommand {
  name: string;
  at: number;
  path?: string;
  key?: string;
  /** Characters of the record (store_save) or of the items carried (store_patch). */
  bytes?: number;
  took?: number;
}

export const sent: SentCommand[] = [];

export function invokeHost(command: string, args: unknown = {}): Promise<unknown> {
  const ipc = window.__QUILLMARCH_IPC__;
  if (!ipc) return Promise.reject('Host bridge unavailable');
  const a = (args ?? {}) as { path?: string; key?: string; value?: string; items?: unknown[] };
  const entry: SentCommand = { name: command, at: performance.now() };
  if (command === 'api_request') entry.path = a.path;
  if (command === 'store_save' || command === 'store_patch') entry.key = a.key;
  sent.push(entry);
  const answer = ipc.invoke(command, args);
  // Sizes are taken once the call is answered, so they add nothing to the time measured.
  const done = () => {
    entry.took = performance.now() - entry.at;
    if (command === 'store_save') entry.bytes = typeof a.value === 'string' ? a.value.length : 0;
    if (command === 'store_patch') entry.bytes = JSON.stringify(a.items ?? []).length;
  };
  void answer.then(done, done);
  return answer;
}
