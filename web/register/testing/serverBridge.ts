// A fake host bridge whose api_request reaches the test business server over HTTPS, the way the
// host does: bearer token, the idempotency key header, and the host's "no answer" text when the
// connection drops. Store commands use the fake bridge's in-memory store.
import { readFileSync } from 'node:fs';
import { request as httpsRequest } from 'node:https';
import { installFakeBridge, type ApiRequest, type FakeBridge } from '../../services/testing/fakeBridge';
// @ts-expect-error plain JavaScript module without type declarations
import { startTestServer } from '../../../testing/server/server.mjs';

export const NO_ANSWER = 'TRANSIENT: Connection failed. A submitted operation may have reached the server; reconcile before creating another.';

export interface RunningServer {
  baseUrl: string;
  controlUrl: string;
  caFile: string;
  connectionCode: string;
  business: Record<string, any>;
  faults: { add(rule: Record<string, unknown>): unknown; clear(): void };
  reset(): string;
  close(): Promise<void>;
}

export class ServerBridge {
  server!: RunningServer;
  bridge!: FakeBridge;
  private ca!: Buffer;
  private access = '';

  async start(): Promise<void> {
    this.server = (await startTestServer()) as RunningServer;
    this.ca = readFileSync(this.server.caFile);
  }

  async stop(): Promise<void> {
    await this.server?.close();
  }

  /** Back to the seed, a fresh bridge, and a cashier (or the owner) signed in on Olaya Counter 1. */
  async signIn(as: 'cashier' | 'owner' = 'cashier'): Promise<FakeBridge> {
    const code = this.server.reset();
    const grant =
      as === 'cashier'
        ? { grant_type: 'pos_connection_code', code }
        : { grant_type: 'password', client_id: 'qm-pos-test', email: 'owner@quillmarch.test', password: 'owner-pass-123' };
    const tokens = await this.send({ path: '/auth/token', method: 'POST', body: grant, key: null }, false);
    this.access = (tokens.body as { access_token: string }).access_token;
    this.bridge = installFakeBridge();
    this.bridge.on('api_request', (args) => this.forward(args as unknown as ApiRequest));
    this.bridge.on('cache_offline_context', () => ({}));
    return this.bridge;
  }

  /** The principal the server gives for the signed-in token. */
  async principal(): Promise<Record<string, unknown>> {
    const me = await this.send({ path: '/me', method: 'GET', body: null, key: null });
    return (me.body as { data: Record<string, unknown> }).data;
  }

  fault(rule: Record<string, unknown>): void {
    this.server.faults.add(rule);
  }

  private async forward(request: ApiRequest): Promise<{ status: number; body: unknown }> {
    return this.send(request);
  }

  private send(request: ApiRequest, bearer = true): Promise<{ status: number; body: unknown }> {
    const payload = request.body === null || request.body === undefined ? undefined : JSON.stringify(request.body);
    const headers: Record<string, string> = {};
    if (bearer) headers.authorization = `Bearer ${this.access}`;
    if (payload !== undefined) headers['content-type'] = 'application/json';
    if (request.key) headers['x-idempotency-key'] = request.key;
    return new Promise((resolve, reject) => {
      const req = httpsRequest(
        `${this.server.baseUrl}/api/v1${request.path}`,
        { method: request.method, headers, ca: this.ca, agent: false },
        (res) => {
          const chunks: Buffer[] = [];
          res.on('data', (c: Buffer) => chunks.push(c));
          res.on('error', () => reject(NO_ANSWER));
          res.on('end', () => {
            const text = Buffer.concat(chunks).toString('utf8');
            resolve({ status: res.statusCode ?? 0, body: text ? JSON.parse(text) : null });
          });
        },
      );
      req.on('error', () => reject(NO_ANSWER));
      req.end(payload);
    });
  }
}
