// Helpers shared by this module's tests.
import {
  INVALID_REVISION_TEXT,
  KEY_REPEATED_TEXT,
  ScopedStorage,
  STATE_CHANGED_TEXT,
  STATE_CREATED_TEXT,
  type RevisionedEnvelope,
  type ScopedEntry,
  type ScopedWrite,
} from '../persistence';
import { parseRecord } from '../domain';
import { createOperationGuard } from '../shell';
import { QuolvaneApiError } from './apiError';
import { offlineScopeSchema, type OfflineScope } from './offlineScope';
import { ServiceClient, type ServiceClientOptions } from './serviceClient';
import type { ServiceRequest, ServiceResponse } from './transport';

/** The paired terminal's context as the service sends it, one that may sell. */
export function deviceContext(): Record<string, any> {
  const device = {
    documentId: 'orvix-1',
    installationId: '8c1c7a0e-59a5-4d6e-9a55-2c51b1c7a1f3',
    name: 'Caja 1',
    branchDocumentId: 'branch-centro',
    registerDocumentId: 'register-1',
    authorizedByActorId: '7',
    createdAt: '2026-01-10T12:00:00.000Z',
    lastSeenAt: null,
    revokedAt: null,
    status: 'active',
  };
  return {
    context: {
      user: { id: 7, name: 'Ana', role: 'supervisor' },
      tenant: { documentId: 'tenant-1', tenantId: 'tenant-1', name: 'Café del Norte' },
      branch: { documentId: 'branch-centro', name: 'Centro' },
      activeModules: ['pos'],
      hasPOSAccess: true,
      canSwitchBranch: false,
    },
    registers: [{ documentId: 'register-1', name: 'Caja 1', code: 'C1', active: true, branchDocumentId: 'branch-centro' }],
    registerId: 'register-1',
    settings: {
      allowOutOfStock: false,
      discounts: { enabled: false },
      payments: { transfer: false, credit: false, cod: false },
    },
    device,
    hasOpenRegisterSession: true,
    terminalReady: true,
  };
}

export { forgetPageDeviceId } from './pageDeviceId';
/**
 * The scoped store in memory: documents kept as JSON text, a save refused unless it names the
 * stored revision (0 for a key never saved), as the native store refuses it.
 */
export class MemoryScopedStorage extends ScopedStorage {
  readonly texts = new Map<string, string>();
  saves = 0;

  /** Nothing here passes the operation guard: the sweep works on this very store. */
  override inBackground(): ScopedStorage {
    return this;
  }

  override async load<T = unknown>(key: string): Promise<RevisionedEnvelope<T> | null> {
    const text = this.texts.get(key);
    return text === undefined ? null : (JSON.parse(text) as RevisionedEnvelope<T>);
  }

  override async save<T>(key: string, envelope: RevisionedEnvelope<T>, expectedRevision: number): Promise<void> {
    if (envelope.revision !== expectedRevision + 1) throw new Error(INVALID_REVISION_TEXT);
    const revision = this.storedRevision(key);
    if (expectedRevision === 0 && revision !== null) throw new Error(STATE_CREATED_TEXT);
    if (expectedRevision !== 0 && revision !== expectedRevision) throw new Error(STATE_CHANGED_TEXT);
    this.texts.set(key, JSON.stringify(envelope));
    this.saves += 1;
  }

  override async loadPrefix<T = unknown>(prefix: string): Promise<ScopedEntry<T>[]> {
    return [...this.texts.keys()]
      .filter((key) => key.startsWith(prefix))
      .sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)))
      .map((key) => ({ key, envelope: JSON.parse(this.texts.get(key)!) as RevisionedEnvelope<T> }));
  }

  /** All or nothing, as the native store: every write is checked before the first is applied. */
  override async saveMany(writes: readonly ScopedWrite[]): Promise<void> {
    if (new Set(writes.map((write) => write.key)).size !== writes.length) throw new Error(KEY_REPEATED_TEXT);
    for (const { key, envelope, expectedRevision } of writes) {
      if (envelope !== null && envelope.revision !== expectedRevision + 1) throw new Error(INVALID_REVISION_TEXT);
      const revision = this.storedRevision(key) ?? 0;
      if (revision !== expectedRevision) throw new Error(expectedRevision === 0 ? STATE_CREATED_TEXT : STATE_CHANGED_TEXT);
    }
    for (const { key, envelope } of writes) {
      if (envelope === null) this.texts.delete(key);
      else this.texts.set(key, JSON.stringify(envelope));
    }
    this.saves += 1;
  }

  // The native store compares the stored revision without reading the document: so does this one,
  // so that timings of large documents are not swollen by a parse the real store never makes.
  private storedRevision(key: string): number | null {
    const text = this.texts.get(key);
    if (text === undefined) return null;
    const match = /^\{"revision":(\d+),/.exec(text);
    if (!match) throw new Error(`stored envelope of ${key} must start with its revision`);
    return Number(match[1]);
  }
}

/** A live session's scope; the user id arrives as a number, as the service sends it. */
export function testScope(overrides: Record<string, unknown> = {}): OfflineScope {
  return parseRecord(offlineScopeSchema, {
    tenantId: 'tenant-1',
    branchId: 'branch-centro',
    userId: 7,
    deviceId: 'orvix-device:orvix-1',
    registerId: 'register-1',
    ...overrides,
  });
}

/** A clock the test moves by hand, in milliseconds since the Unix epoch. */
export function testClock(start = Date.parse('2026-03-01T12:00:00.000Z')) {
  const clock = { ms: start, now: () => clock.ms };
  return clock;
}

/** What a scripted route answers: a reply, a transport failure, or a reply made from the request. */
export type ScriptedAnswer = ServiceResponse | Error | ((request: ServiceRequest) => ServiceResponse | Promise<ServiceResponse>);

const routeOf = (request: ServiceRequest) => `${request.method} ${request.path.split('?')[0]}`;

/**
 * A transport that records every request and answers from a script keyed by "METHOD path" (the path
 * without its query). A route's answers are given in turn, the last one again and again; a route without
 * a script answers 404.
 */
export class ScriptedTransport {
  readonly sent: ServiceRequest[] = [];
  private readonly script = new Map<string, ScriptedAnswer[]>();

  answer(route: string, ...answers: ScriptedAnswer[]): this {
    this.script.set(route, [...(this.script.get(route) ?? []), ...answers]);
    return this;
  }

  readonly send = async (request: ServiceRequest): Promise<ServiceResponse> => {
    this.sent.push(request);
    const route = routeOf(request);
    const queue = this.script.get(route) ?? [];
    const next = queue.length > 1 ? queue.shift() : queue[0];
    if (next === undefined) return { status: 404, body: { error: `sin respuesta para ${route}` } };
    if (next instanceof Error) throw next;
    return typeof next === 'function' ? next(request) : next;
  };

  count(route: string): number {
    return this.sent.filter((request) => routeOf(request) === route).length;
  }
}

/** A client holding the paired terminal's context of `deviceContext`, counting its calls in `guard`. */
export function pairedClient(transport = new ScriptedTransport(), guard = createOperationGuard()) {
  const client = new ServiceClient({ transport: transport.send, catalogStorage: new MemoryScopedStorage(), guard });
  client.acceptOrvixDeviceContext(deviceContext());
  return { client, transport, guard };
}

/** A register's signed-in session as the sign-in flow leaves it, with a refresh token held. */
export function registerClient(transport = new ScriptedTransport(), options: ServiceClientOptions = {}) {
  const client = new ServiceClient({ transport: transport.send, catalogStorage: new MemoryScopedStorage(), guard: createOperationGuard(), ...options });
  const paired = deviceContext();
  client.acceptTokens({ accessToken: 'access-1', refreshToken: 'refresh-1' }, client.epoch);
  client.store.setState({
    status: 'connected',
    context: paired.context,
    scope: { tenantId: 'tenant-1', tenantDocumentId: 'tenant-1', branchId: 'branch-centro', branchName: 'Centro', registerId: paired.registerId },
    registers: paired.registers,
    registerId: paired.registerId,
    mutationsEnabled: true,
  });
  return { client, transport };
}

/** The service error a call failed with; anything else (or no failure) fails the test. */
export async function failure(promise: Promise<unknown>): Promise<QuolvaneApiError> {
  const reason = await promise.then(
    () => new Error('the call did not fail'),
    (rejected: unknown) => rejected,
  );
  if (!(reason instanceof QuolvaneApiError)) throw reason instanceof Error ? reason : new Error(String(reason));
  return reason;
}
