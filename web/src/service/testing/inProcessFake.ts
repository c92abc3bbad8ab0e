// The fake maker's service (tools/fake-service) run inside the test process, as a register's transport:
// no socket, the same request handling, faults and control routes as the HTTPS server. Test-only.
import { FakeService } from '../../../../tools/fake-service/service.mjs';
import { createOperationGuard } from '../../shell';
import { MemoryScopedStorage, forgetPageDeviceId } from '../testing';
import { DEVICE_ID_STORAGE_KEY } from '../pageDeviceId';
import { ServiceClient } from '../serviceClient';
import { SERVICE_TIMEOUT_MESSAGE, type ServiceRequest, type ServiceResponse } from '../transport';

/** The fake's business, as its catalogue defines it. */
export const FAKE_TENANT = 'tenant-cafe-norte';
export const FAKE_BRANCH = 'branch-centro';
export const FAKE_REGISTER = 'register-caja-1';

/** The desk's users: bearer token, id and role. */
export const DESK_USERS = {
  admin: { token: 'register-admin', id: 1, name: 'Laura Admin', role: 'admin' },
  supervisor: { token: 'register-supervisor', id: 7, name: 'Ana Supervisora', role: 'supervisor' },
  ventas: { token: 'register-ventas', id: 9, name: 'Beto Ventas', role: 'ventas' },
} as const;
export type DeskUser = keyof typeof DESK_USERS;

export class InProcessFake {
  readonly service = new FakeService();
  readonly sent: ServiceRequest[] = [];

  /** A transport whose lost replies fail as the real transport's timeout does. */
  readonly transport = async (request: ServiceRequest): Promise<ServiceResponse> => {
    this.sent.push(request);
    const answer = this.service.exchange({ method: request.method, path: request.path, headers: request.headers, body: request.body });
    if ('lost' in answer) throw new Error(SERVICE_TIMEOUT_MESSAGE);
    // A reply travels as JSON text: the page never holds the fake's own objects.
    return { status: answer.status, body: answer.body === '' ? {} : JSON.parse(JSON.stringify(answer.body)) };
  };

  /** Stands in for the browser's fetch of the upload transports: the multipart form reaches the fake's uploads. */
  readonly uploadFetch = async (url: string, init: RequestInit): Promise<Response> => {
    const request = new Request(url, init);
    const raw = new Uint8Array(await request.arrayBuffer());
    const answer = await this.service.uploads.receive(new URL(url).pathname, Object.fromEntries(request.headers), raw);
    return new Response(JSON.stringify(answer.body), { status: answer.status });
  };

  control(method: string, path: string, body?: unknown): unknown {
    const { status, body: answer } = this.service.controlAnswer(`${method} ${path}`, body ?? {});
    if (status >= 300) throw new Error(`control ${method} ${path}: ${JSON.stringify(answer)}`);
    return answer;
  }

  /** The next request to `path` (a service path, no query) meets the fault. */
  fault(path: string, mode: string, extra: Record<string, unknown> = {}): void {
    this.control('POST', '/faults', { path, mode, ...extra });
  }

  /** Requests sent to "METHOD path" (the path without its query). */
  count(route: string): number {
    return this.sent.filter((request) => `${request.method} ${request.path.split('?')[0]}` === route).length;
  }
}

/** Puts a client in the signed-in state of one of the fake's desk users, with the fake's register selected. */
export function signInAtDesk(client: ServiceClient, who: DeskUser = 'supervisor'): void {
  const user = DESK_USERS[who];
  client.acceptTokens({ accessToken: user.token }, client.epoch);
  const register = { documentId: FAKE_REGISTER, name: 'Caja 1', code: 'C1', active: true, branchDocumentId: FAKE_BRANCH };
  client.store.setState({
    status: 'connected',
    context: {
      user: { id: user.id, name: user.name, role: user.role },
      tenant: { documentId: FAKE_TENANT, tenantId: FAKE_TENANT, name: 'Café del Norte' },
      branch: { documentId: FAKE_BRANCH, name: 'Sucursal Centro' },
      activeModules: ['pos'],
      hasPOSAccess: true,
      canSwitchBranch: false,
    },
    scope: { tenantId: FAKE_TENANT, tenantDocumentId: FAKE_TENANT, branchId: FAKE_BRANCH, branchName: 'Sucursal Centro', registerId: FAKE_REGISTER },
    registers: [register],
    registerId: FAKE_REGISTER,
    mutationsEnabled: true,
  });
}

/** A register signed in to the in-process fake as one of its desk users, with the fake's register selected. */
export function deskClient(fake: InProcessFake, who: DeskUser = 'supervisor', storage = new MemoryScopedStorage()) {
  // Each client is its own installation: the page's outboxes are kept per device, and tests must not share them.
  forgetPageDeviceId();
  try {
    localStorage.removeItem(DEVICE_ID_STORAGE_KEY);
  } catch {
    // No storage in this environment: every id is fresh anyway.
  }
  const client = new ServiceClient({ transport: fake.transport, catalogStorage: storage, guard: createOperationGuard() });
  signInAtDesk(client, who);
  void client.deviceId;
  return { client, storage };
}
