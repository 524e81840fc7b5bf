// Owns the page's single entry to the host: every host command goes through `invokeHost`.
// It adds nothing, converts nothing and never retries; callers decide what a failure means.

/** Argument objects exactly as the page sends them, per host command. */
export interface HostCommands {
  session_pair: { base: string; code: string; password: string; remember: boolean };
  session_login: { base: string; clientId: string; email: string; password: string; devicePassword?: string };
  session_unlock: { password: string };
  offline_context: Record<string, never>;
  session_logout: Record<string, never>;
  api_request: { path: string; method: string; body: unknown; key: string | null };
  cache_offline_context: { context: unknown };
  store_save: { scope: string; key: string; value: string; keep?: boolean };
  store_patch: { scope: string; key: string; base: number; count: number; items: (number | string)[] };
  store_load: { scope: string; key: string };
  platform_name: Record<string, never>;
  system_printers: Record<string, never>;
  system_print: { printer: string; payload: string };
  printer_send: { host: string; port: number; payload: string };
  printer_test: { host: string; port: number };
  'plugin:printer|connect': { transport: string; address: string };
  'plugin:printer|send': { transport: string; address: string; payload: string };
  check_for_update: Record<string, never>;
  install_update: { pendingWrites: number };
}

export type HostCommand = keyof HostCommands;

/** Rejects with the host's own error text (a plain string), resolves with the command's JSON result. */
export function invokeHost<C extends HostCommand>(command: C, args?: HostCommands[C]): Promise<unknown>;
export function invokeHost(command: string, args?: Record<string, unknown>): Promise<unknown>;
export function invokeHost(command: string, args: unknown = {}): Promise<unknown> {
  const ipc = window.__QUILLMARCH_IPC__;
  if (!ipc) return Promise.reject('Host bridge unavailable');
  return ipc.invoke(command, args);
}
