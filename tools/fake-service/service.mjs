// The fake service itself, without sockets: the HTTPS server (server.mjs) hands it each request, and
// page tests call `exchange` and `controlAnswer` in-process as their transport and control.
import { createHash, randomBytes, timingSafeEqual } from 'node:crypto';
import { branch, contextFor, pairingUser, register } from './catalogue.mjs';
import { ELIGIBILITY_PATH, Handover, MIGRATIONS_PATH } from './handover.mjs';
import { ORDERS_PATH, TerminalOrders } from './orders.mjs';
import { PointOfSale } from './pointOfSale.mjs';
import { RegisterDesk } from './registerDesk.mjs';
import { Updates } from './updates.mjs';
import { UPLOAD_PATHS, Uploads } from './uploads.mjs';
import { AccountAuth } from './accountAuth.mjs';
import { Realtime } from './realtime.mjs';

const TOKEN_TAG = 'odv1';
const POS_PATH = '/api/orvix/pos';
const MAX_REQUEST_BYTES = 64 * 1024 * 1024;
const RECORDED_BODY_BYTES = 64 * 1024;
const PAIRING_ALPHABET = /^[0-9ABCDEFGHJKMNPQRSTVWXYZ]{12}$/;
// Besides idempotency keys, the keys of the terminal-order calls that must reach the service once.
const KEYED_MEMBERS = new Map([
  [`${ORDERS_PATH}/submit`, 'localOrderId'],
  [`${ORDERS_PATH}/claim`, 'claimId'],
]);

const TEXTS = {
  badCode: 'El código de vinculación no es válido o ya expiró.',
  badActivation: 'La solicitud de vinculación no es válida.',
  otherCredential: 'Este equipo ya está vinculado con otra credencial.',
  unauthorized: 'Este Orvix no está vinculado.',
  signInFirst: 'Inicia sesión para continuar.',
  revoked: 'Este Orvix fue revocado desde Zelto.',
  wrongDevice: 'La operación no corresponde a este Orvix.',
  badRequest: 'La solicitud no es válida.',
  notFound: 'Ruta no disponible en el servicio de prueba.',
};


const sha256 = (text) => createHash('sha256').update(text).digest();

/** The inner path of a device request as a URL, or undefined when it is not a path. */
function innerUrl(body) {
  if (typeof body?.path !== 'string') return undefined;
  try {
    return new URL(body.path, 'https://service.invalid');
  } catch {
    return undefined;
  }
}

export class FakeService {
  constructor(pairingCodes = []) {
    this.requests = [];
    this.pathCounts = {};
    this.innerCounts = {};
    this.keyCounts = {};
    this.faults = [];
    this.held = []; // replies a "hold" fault keeps until POST /faults/release
    this.pairings = new Map(pairingCodes.map((code) => [code, { used: false }]));
    this.devices = new Map(); // installationId → { record, secretHash }
    this.tenantChanges = {}; // what POST /tenant changed in the tenant the terminal's context names
    this.orders = new TerminalOrders();
    this.pointOfSale = new PointOfSale(this.orders);
    this.registerDesk = new RegisterDesk(this.pointOfSale);
    this.sockets = new Set();
    this.updates = new Updates();
    this.uploads = new Uploads();
    this.account = new AccountAuth();
    this.realtime = new Realtime();
    this.handover = new Handover();
  }

  count(table, key) {
    table[key] = (table[key] ?? 0) + 1;
  }

  // Counted as it arrives, as the path and the header key are: a request a fault answers counts too.
  countDeviceRequest(body, innerPath) {
    if (typeof body.method !== 'string') return;
    this.count(this.innerCounts, `${body.method} ${innerPath}`);
    for (const member of ['idempotencyKey', KEYED_MEMBERS.get(innerPath)]) {
      if (member && typeof body.body?.[member] === 'string') this.count(this.keyCounts, body.body[member]);
    }
  }

  takeFault(pathname, innerPath) {
    const index = this.faults.findIndex(
      (fault) => fault.path === pathname && (fault.innerPath === undefined || fault.innerPath === innerPath),
    );
    if (index < 0) return undefined;
    const fault = this.faults[index];
    fault.times -= 1;
    if (fault.times <= 0) this.faults.splice(index, 1);
    return fault;
  }

  // Applies the request; answers {status, body} (or a promise of it) as the service would.
  apply(method, url, body, raw) {
    if (UPLOAD_PATHS.includes(url.pathname) && method === 'POST') {
      return this.uploads.receive(url.pathname, this.current.headers, raw);
    }
    if (url.pathname === '/api/orvix/activate' && method === 'POST') return this.activate(body);
    if (url.pathname === '/api/orvix/context' && method === 'GET') return this.context();
    if (url.pathname === POS_PATH && method === 'POST') return this.pos(body);
    const handover = this.handover.direct(method, url.pathname, body) ?? this.registerHandover(method, url, body);
    if (handover) return handover;
    const desk = this.registerDesk.answer(method, url, this.current.headers, body);
    if (desk) return desk;
    const signIn = this.account.route(method, url, body, this.current.headers);
    if (signIn) return signIn;
    const realtime = this.realtime.route(method, url, body, this.account.bearer(this.current.headers));
    if (realtime) return realtime;
    return { status: 200, body: { method, path: url.pathname + url.search, bodyBytes: this.current.bodyBytes } };
  }

  // A signed-in register reaches the hand-over with its account's bearer: its session is the branch it
  // sends in its headers and the register the request names, when the account holds that register there.
  registerHandover(method, url, body) {
    if (url.pathname !== ELIGIBILITY_PATH && url.pathname !== MIGRATIONS_PATH) return undefined;
    const { headers } = this.current;
    if (!this.account.bearer(headers)) return { status: 401, body: { error: TEXTS.signInFirst } };
    const branchDocumentId = headers['x-branch-documentid'] ?? '';
    const named = body !== null && typeof body === 'object' ? body.registerDocumentId : undefined;
    const held = this.account.registers.some(
      (entry) => entry.documentId === named && entry.branchDocumentId === branchDocumentId,
    );
    return this.handover.route(method, url.pathname, { branchDocumentId, registerDocumentId: held ? named : '' }, body);
  }

  activate(body) {
    const { code, name, installationId, credential } = body ?? {};
    if (![code, name, installationId, credential].every((value) => typeof value === 'string')) {
      return { status: 400, body: { error: TEXTS.badActivation } };
    }
    const existing = this.devices.get(installationId);
    if (existing && !timingSafeEqual(existing.secretHash, sha256(credential))) {
      return { status: 409, body: { error: TEXTS.otherCredential } };
    }
    const pairing = this.pairings.get(code);
    if (existing && pairing?.usedBy === installationId) return { status: 200, body: { data: existing.record } };
    if (!PAIRING_ALPHABET.test(code) || !pairing || pairing.used) {
      return { status: 404, body: { error: TEXTS.badCode } };
    }
    pairing.used = true;
    pairing.usedBy = installationId;
    const record = {
      documentId: `orvix-${randomBytes(6).toString('hex')}`,
      installationId,
      name,
      branchDocumentId: branch.documentId,
      registerDocumentId: register.documentId,
      authorizedByActorId: String(pairingUser.id),
      createdAt: new Date().toISOString(),
      lastSeenAt: null,
      revokedAt: null,
      status: 'active',
    };
    this.devices.set(installationId, { record, secretHash: sha256(credential) });
    return { status: 200, body: { data: record } };
  }

  // The bearer token is the tag, the installation id and the secret, joined by dots.
  authenticate() {
    const header = this.current.headers.authorization ?? '';
    const parts = header.startsWith('Bearer ') ? header.slice(7).split('.') : [];
    const device = parts.length === 3 && parts[0] === TOKEN_TAG ? this.devices.get(parts[1]) : undefined;
    if (!device || !timingSafeEqual(device.secretHash, sha256(parts[2]))) {
      return { refusal: { status: 401, body: { error: TEXTS.unauthorized } } };
    }
    if (device.record.status !== 'active') return { refusal: { status: 403, body: { error: TEXTS.revoked } } };
    device.record.lastSeenAt = new Date().toISOString();
    return { device };
  }

  context() {
    const { device, refusal } = this.authenticate();
    if (refusal) return refusal;
    return { status: 200, body: contextFor(device.record, this.pointOfSale.session.isOpen, this.tenantChanges) };
  }

  pos(body) {
    const { device, refusal } = this.authenticate();
    if (refusal) return refusal;
    const inner = innerUrl(body);
    if (inner === undefined || typeof body.method !== 'string') return { status: 400, body: { error: TEXTS.badRequest } };
    if (body.deviceDocumentId !== device.record.documentId) return { status: 403, body: { error: TEXTS.wrongDevice } };
    const handover = this.handover.route(body.method, inner.pathname, device.record, body.body);
    if (handover) return handover;
    const orderCall = this.orders.route(body.method, inner.pathname);
    if (orderCall) return orderCall(device.record, body.body);
    return this.pointOfSale.route(body.method, inner, device.record, body.body) ?? { status: 404, body: { error: TEXTS.notFound } };
  }

  /**
   * One request without a socket: {method, path, headers, body} → {status, body}, or {lost: true} when a
   * fault drops, loses or stalls the reply (a lost reply's request is applied first). Counted and
   * recorded as the HTTPS server records it.
   */
  exchange({ method, path, headers = {}, body }) {
    const url = new URL(path, 'https://service.invalid');
    const text = body === undefined ? '' : JSON.stringify(body);
    const lowered = Object.fromEntries(Object.entries(headers).map(([name, value]) => [name.toLowerCase(), value]));
    const rawHeaders = Object.entries(headers).flat();
    this.requests.push({ method, url: url.pathname + url.search, rawHeaders, bodyBytes: text.length, body: text });
    this.count(this.pathCounts, url.pathname);
    if (typeof lowered['idempotency-key'] === 'string') this.count(this.keyCounts, lowered['idempotency-key']);
    if (typeof body?.idempotencyKey === 'string') this.count(this.keyCounts, body.idempotencyKey);
    const parsed = body === undefined ? undefined : JSON.parse(text);
    const innerPath = innerUrl(parsed)?.pathname;
    if (url.pathname === POS_PATH && innerPath !== undefined) this.countDeviceRequest(parsed, innerPath);
    this.current = { headers: lowered, bodyBytes: text.length };
    const fault = this.takeFault(url.pathname, innerPath);
    switch (fault?.mode) {
      case undefined: {
        // A reply the hand-over's own faults lose after applying the request.
        const reply = this.apply(method, url, parsed);
        return reply?.drop ? { lost: true } : reply;
      }
      case 'lost-reply':
        this.apply(method, url, parsed);
        return { lost: true };
      case 'drop':
      case 'stall':
        return { lost: true };
      case 'reply':
        return { status: fault.status ?? 200, body: 'body' in fault ? fault.body : '' };
      default:
        return { status: 500, body: { error: `fault ${fault.mode} needs a socket` } };
    }
  }

  handle(request, response) {
    const url = new URL(request.url, 'https://service.invalid');
    // Node reads header bytes as Latin-1; record the bytes as they were sent.
    const rawHeaders = request.rawHeaders.map((text) => Buffer.from(text, 'latin1').toString('utf8'));
    const entry = { method: request.method, url: request.url, rawHeaders, bodyBytes: 0, body: '' };
    this.requests.push(entry);
    this.count(this.pathCounts, url.pathname);
    const key = request.headers['idempotency-key'];
    if (typeof key === 'string') this.count(this.keyCounts, key);

    const chunks = [];
    request.on('data', (chunk) => {
      entry.bodyBytes += chunk.length;
      if (entry.bodyBytes <= MAX_REQUEST_BYTES) chunks.push(chunk);
    });
    request.on('end', () => {
      const raw = Buffer.concat(chunks);
      if (raw.length <= RECORDED_BODY_BYTES) entry.body = raw.toString('utf8');
      let body;
      try {
        body = raw.length ? JSON.parse(raw.toString('utf8')) : undefined;
      } catch {
        body = undefined;
      }
      const innerPath = innerUrl(body)?.pathname;
      if (url.pathname === POS_PATH && innerPath !== undefined) this.countDeviceRequest(body, innerPath);
      this.current = { headers: request.headers, bodyBytes: entry.bodyBytes };
      const fault = this.takeFault(url.pathname, innerPath);
      if (!fault && request.method === 'GET' && this.updates.handles(url)) return this.updates.answer(url, response);
      return this.answer(fault, request, response, () => this.apply(request.method, url, body, raw));
    });
  }

  answer(fault, request, response, apply) {
    const send = ({ status, body, headers = {} }) => {
      const text = typeof body === 'string' || Buffer.isBuffer(body) ? body : JSON.stringify(body);
      response.writeHead(status, { 'content-type': 'application/json; charset=utf-8', ...headers });
      response.end(text);
    };
    switch (fault?.mode) {
      case undefined:
        // A reply the hand-over's own faults lose after applying the request.
        return Promise.resolve(apply()).then((reply) => (reply.drop ? request.socket.destroy() : send(reply)));
      case 'drop':
        return request.socket.destroy();
      case 'lost-reply':
        apply();
        return request.socket.destroy();
      case 'hold': {
        // Answered as usual, request applied then, once the control releases it: a service that froze.
        // Its own headers go with it, whatever arrived meanwhile.
        const current = this.current;
        this.held.push(() => {
          this.current = current;
          return Promise.resolve(apply()).then((reply) => (reply.drop ? request.socket.destroy() : send(reply)));
        });
        return undefined;
      }
      case 'stall':
        if (fault.phase === 'body') {
          response.writeHead(200, { 'content-type': 'application/json', 'content-length': '1000' });
          response.write('{"partial":');
        }
        return undefined; // the socket stays open until the client gives up
      case 'cut':
        response.writeHead(200, { 'content-type': 'application/json', 'content-length': '1000' });
        return response.write('{"partial":', () => request.socket.end());
      case 'unparsable':
        return send({ status: fault.status ?? 200, body: '<html>Servicio en mantenimiento</html>' });
      case 'reply':
        return send({
          status: fault.status ?? 200,
          headers: fault.headers,
          body: fault.bodyBase64 !== undefined ? Buffer.from(fault.bodyBase64, 'base64') : 'body' in fault ? fault.body : '',
        });
      case 'size': {
        const body = Buffer.alloc(fault.bytes, 'a');
        // Without an announced length the reply is sent chunked.
        const headers = fault.announce ? { 'content-length': String(fault.bytes) } : {};
        response.writeHead(fault.status ?? 200, { 'content-type': 'text/plain', ...headers });
        return response.end(body);
      }
      default:
        return send({ status: 500, body: { error: `unknown fault ${fault.mode}` } });
    }
  }

  /** Answers a control request whose body is TEXT; one it cannot read is refused with the reason. */
  control(request, response, text) {
    const route = `${request.method} ${new URL(request.url, 'http://control.invalid').pathname}`;
    let reply;
    try {
      reply = this.controlAnswer(route, text ? JSON.parse(text) : {});
    } catch (error) {
      reply = { status: 400, body: { error: `${route}: ${error.message}` } };
    }
    const { status, body: answer } = reply;
    response.writeHead(status, { 'content-type': 'application/json' });
    response.end(JSON.stringify(answer ?? {}));
  }

  /** A control route ("METHOD /path") and its body → {status, body}. */
  controlAnswer(route, body) {
    const reply = (status, value) => ({ status, body: value ?? {} });
    switch (route) {
      case 'GET /requests':
        return reply(200, this.requests);
      case 'DELETE /requests':
        this.requests = [];
        this.pathCounts = {};
        this.innerCounts = {};
        this.keyCounts = {};
        return reply(200);
      case 'GET /counts':
        return reply(200, { paths: this.pathCounts, inner: this.innerCounts, keys: this.keyCounts });
      case 'POST /faults':
        this.faults.push({ times: 1, ...body });
        return reply(200);
      case 'DELETE /faults':
        this.faults = [];
        return reply(200);
      case 'GET /faults/held':
        return reply(200, { held: this.held.length });
      case 'POST /faults/release': {
        const held = this.held;
        this.held = [];
        for (const answer of held) void answer();
        return reply(200, { released: held.length });
      }
      case 'POST /pairings':
        this.pairings.set(body.code, { used: false });
        return reply(200);
      case 'POST /tenant':
        this.tenantChanges = { ...body };
        return reply(200);
      case 'DELETE /tenant':
        this.tenantChanges = {};
        return reply(200);
      case 'GET /devices':
        return reply(200, [...this.devices.values()].map((device) => device.record));
      case 'POST /devices/revoke': {
        const device = this.devices.get(body.installationId);
        if (!device) return reply(404);
        device.record.status = 'revoked';
        device.record.revokedAt = new Date().toISOString();
        return reply(200, device.record);
      }
      default: {
        const answered =
          this.updates.control(route, body) ??
          this.registerDesk.control(route, body) ??
          this.uploads.control(route) ??
          this.account.control(route, body) ??
          this.realtime.control(route, body) ??
          this.handover.control(route, body) ??
          this.pointOfSale.control(route, body);
        return answered ? reply(answered.status, answered.body) : reply(404, { error: route });
      }
    }
  }
}

