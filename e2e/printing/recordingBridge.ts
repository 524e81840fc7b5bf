// Stands in for the page's bridge module in the probe bundle: the same single entry to the host,
// which also keeps every print payload the page hands over, in order (what the page drew, byte
// for byte). The injected bridge object itself cannot be replaced.
export const sent: Array<{ command: string; payload: string }> = [];

export function invokeHost(command: string, args: unknown = {}): Promise<unknown> {
  const payload = (args as { payload?: unknown } | null)?.payload;
  if (typeof payload === 'string') sent.push({ command, payload });
  const ipc = window.__QUILLMARCH_IPC__;
  if (!ipc) return Promise.reject('Host bridge unavailable');
  return ipc.invoke(command, args);
}
