// Test double of the host's command bridge. It installs window.__QUILLMARCH_IPC__ with one
// handler per command and an in-memory record store for store_load/store_save. The store is a
// separate object so a test can drop the page's in-memory state (a simulated crash or restart),
// install a new bridge on the same store and load everything back.
//
// Like the real bridge, arguments and results cross as JSON (copied), and failures reject with
// a plain error text, never an Error object.

export type FakeHandler = (args: Record<string, unknown>, bridge: FakeBridge) => unknown;

export interface FakeCall {
  name: string;
  args: Record<string, unknown>;
}

const MAX_SCOPE_BYTES = 256;
const MAX_KEY_BYTES = 200;
const MAX_VALUE_BYTES = 32 * 1024 * 1024;

function byteLength(text: string): number {
  return new TextEncoder().encode(text).length;
}

/** The host's local record store: text values under (scope, key). Survives bridge reinstalls. */
export class FakeHostStore {
  readonly records = new Map<string, string>();
  /** When set, every store_save fails with this host text (and stores nothing). */
  failSaves: string | null = null;
  /** When set, every store_load fails with this host text. */
  failLoads: string | null = null;

  private static id(scope: string, key: string): string {
    return JSON.stringify([scope, key]);
  }

  get(scope: string, key: string): string | null {
    return this.records.get(FakeHostStore.id(scope, key)) ?? null;
  }

  set(scope: string, key: string, value: string): void {
    this.records.set(FakeHostStore.id(scope, key), value);
  }

  /** The stored record parsed, or undefined when nothing is stored. */
  read<T = unknown>(scope: string, key: string): T | undefined {
    const text = this.get(scope, key);
    return text === null ? undefined : (JSON.parse(text) as T);
  }

  /** Stores a value as the page would (JSON text). */
  write(scope: string, key: string, value: unknown): void {
    this.set(scope, key, JSON.stringify(value));
  }

  entries(): Array<{ scope: string; key: string; value: string }> {
    return [...this.records].map(([id, value]) => {
      const [scope, key] = JSON.parse(id) as [string, string];
      return { scope, key, value };
    });
  }

  clear(): void {
    this.records.clear();
  }
}

function checkStoreKey(args: Record<string, unknown>): { scope: string; key: string } {
  const { scope, key } = args;
  if (typeof scope !== 'string' || typeof key !== 'string') throw 'Invalid storage key';
  const scopeBytes = byteLength(scope);
  const keyBytes = byteLength(key);
  if (scopeBytes < 1 || scopeBytes > MAX_SCOPE_BYTES || keyBytes < 1 || keyBytes > MAX_KEY_BYTES) throw 'Invalid storage key';
  return { scope, key };
}

export interface ApiRequest {
  path: string;
  method: string;
  body: unknown;
  key: string | null;
}

/** What an API route answers: an ApiResult ({status, body, warning?}) or a thrown host text. */
export type ApiResponder = (request: ApiRequest, bridge: FakeBridge) => unknown;

export interface FakeBridgeOptions {
  store?: FakeHostStore;
  handlers?: Record<string, FakeHandler>;
}

export class FakeBridge {
  readonly store: FakeHostStore;
  readonly calls: FakeCall[] = [];
  private readonly handlers = new Map<string, FakeHandler>();
  private readonly routes = new Map<string, ApiResponder>();
  private readonly failures = new Map<string, string[]>();

  constructor(options: FakeBridgeOptions = {}) {
    this.store = options.store ?? new FakeHostStore();
    this.handlers.set('store_load', (args) => {
      if (this.store.failLoads) throw this.store.failLoads;
      const { scope, key } = checkStoreKey(args);
      return this.store.get(scope, key);
    });
    this.handlers.set('store_save', (args) => {
      if (this.store.failSaves) throw this.store.failSaves;
      const { scope, key } = checkStoreKey(args);
      if (typeof args.value !== 'string') throw 'Invalid storage key';
      if (byteLength(args.value) > MAX_VALUE_BYTES) throw 'Stored record is too large';
      this.store.set(scope, key, args.value);
      return null;
    });
    this.handlers.set('api_request', (args) => this.answerApi(args as unknown as ApiRequest));
    this.handlers.set('platform_name', () => 'linux');
    for (const [name, handler] of Object.entries(options.handlers ?? {})) this.handlers.set(name, handler);
  }

  /** Replaces the handler of one command. A handler fails the call by throwing a text. */
  on(name: string, handler: FakeHandler): this {
    this.handlers.set(name, handler);
    return this;
  }

  /** Answers api_request for one method and path (query included, exactly as sent). */
  route(method: string, path: string, responder: ApiResponder | { status: number; body?: unknown; warning?: string }): this {
    this.routes.set(`${method} ${path}`, typeof responder === 'function' ? responder : () => ({ body: null, ...responder }));
    return this;
  }

  /** The next call of the command fails with this host text, once per call queued. */
  failNext(name: string, text: string): this {
    const queue = this.failures.get(name) ?? [];
    queue.push(text);
    this.failures.set(name, queue);
    return this;
  }

  callsOf(name: string): Record<string, unknown>[] {
    return this.calls.filter((call) => call.name === name).map((call) => call.args);
  }

  apiCalls(): ApiRequest[] {
    return this.callsOf('api_request') as unknown as ApiRequest[];
  }

  async invoke(name: string, args: unknown = {}): Promise<unknown> {
    // Cross the boundary as JSON, like the real bridge: later edits by the page do not reach the host.
    const copied = JSON.parse(JSON.stringify(args ?? {})) as Record<string, unknown>;
    this.calls.push({ name, args: copied });
    await Promise.resolve();
    const queued = this.failures.get(name);
    if (queued && queued.length) throw queued.shift();
    const handler = this.handlers.get(name);
    if (!handler) throw `Unknown command: ${name}`;
    const result = await handler(copied, this);
    return result === undefined ? null : JSON.parse(JSON.stringify(result));
  }

  private answerApi(request: ApiRequest): unknown {
    const responder = this.routes.get(`${request.method} ${request.path}`);
    if (!responder) return { status: 404, body: { error: { message: `No route for ${request.method} ${request.path}` } } };
    return responder(request, this);
  }
}

let installed: FakeBridge | null = null;

/** Installs a fake bridge as the page's host entry and returns it. */
export function installFakeBridge(options: FakeBridgeOptions = {}): FakeBridge {
  const bridge = new FakeBridge(options);
  window.__QUILLMARCH_IPC__ = { invoke: (name, args) => bridge.invoke(name, args) };
  installed = bridge;
  return bridge;
}

export function uninstallFakeBridge(): void {
  delete window.__QUILLMARCH_IPC__;
  installed = null;
}

export function currentFakeBridge(): FakeBridge | null {
  return installed;
}
