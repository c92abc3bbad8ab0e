#!/usr/bin/env node
// The maker's service as tests and `scripts/run` meet it: an HTTPS server on
// loopback with the terminal endpoints (activation, context, device requests)
// and the register's side of the service behind them, plus a plain-HTTP control
// server on loopback that reads the recorded requests and counts, sets fault
// switches and changes the service's state between calls.
//
//   node server.mjs --dir DIR [--host api.quolvane.example] [--port 0]
//                   [--control-port 0] [--pairing-code CODE]...
//
// Prints one JSON line {port, controlPort, host, ca, untrustedCa, updatePublicKey,
// otherUpdatePublicKey, receiptKeyId, receiptPublicKey} when ready. The certificate also names the update host,
// the code-hosting host and its release-asset host (updates.mjs).
//
// Service: POST /api/orvix/activate (a pending pairing code), GET /api/orvix/context
// and POST /api/orvix/pos (bearer token "odv1.<installationId>.<secret>" checked).
// A device request is {deviceDocumentId, path, method, body?}; its inner paths
// (P is /api/mobile/pos; amounts in whole cents unless said):
//   GET  P/products ?page (1), pageSize (100, at most 200), q (part of the name)
//        → {data, meta: {pagination: {page, pageSize, pageCount, total}}};
//        products carry numeric `id`s, `taxCategoryCode`s and prices in pesos;
//   GET  P/products/{documentId} → {data}; GET P/categories → {data} (numeric
//        category and subcategory ids);
//   POST /api/mobile/tax/quote {lines [{id, qty, discountCents?, ...}], customer?}
//        → {subtotal, taxTotal, total, lines [{id, net, tax, gross, taxLines}],
//        taxSummary, version 2, pricingMode, roundingMode, zoneCode, quoteHash}:
//        the catalogue's prices include their tax (IVA16 16%, IVA8 8%, EXENTO 0),
//        rounded per line; quoteHash is the SHA-256 of what the quote was made of;
//   GET  P/sessions/current ?branch, register (the terminal's) → {data: session or null};
//   POST P/orders (a sale request) → {data: order, deduplicated}: one order per
//        idempotencyKey (other content for it: 409); 409 TOTAL_CHANGED when
//        expectedTotalCents or expectedQuoteHash is not the fake's own quote;
//        409 STOCK_INSUFFICIENT unless allowOutOfStock; payments (pesos) recorded;
//        orvixDeviceOrderId kept; orvixHandoff links the claimed terminal order;
//   GET  P/orders/{id} → {data: order} (paid, remaining: numbers, or digit text);
//   PUT  P/orders/{id} {order_status: "canceled"}: only the terminal that made it;
//   POST P/orders/{id}/credit-payments {amountCents, method, reference?,
//        idempotencyKey, confirmed} → {data: {receipt, deduplicated}};
//   GET  P/orders/{id}/credit-payments → {data: receipts of every payment};
//   GET  P/orders/{id}/remission → {base64, fileName, title}: the order's receipt, a
//        small valid PDF the fake writes (remission.mjs);
//   GET  P/card/availability → {cardProvider, manualCardEnabled, terminals};
//   POST /api/mobile/clip/payment and /api/mobile/mercado-pago-point/payment
//        {orderDocumentId, amount (pesos), reference, terminalKey, branchDocumentId,
//        expectedUserId}: a card charge at a terminal of that provider, which must be
//        in the card availability, enabled and configured (409), with the device's
//        branch and user (409), the order's number as reference (409) and at most
//        what remains on the open order (409; unknown order 404). Each charge makes a
//        provider intent and answers, as queued by POST /card-provider/outcomes:
//        pending (the default) → Clip {status, providerIntentId "pinpad-…",
//        transactionId null}, Point {status, orderId "ORD…", transactionId null};
//        approved → the same with the transaction id ("pinpad-…", "MP-ORDER-ORD…")
//        and a completed checkout payment recorded on the order; declined → 402
//        {error, providerIntentId}; declined-anonymous → 402 {error}; error → 5xx
//        {error, providerIntentId};
//   POST P/terminal-recovery {action check|cancel, provider, providerIntentId,
//        orderDocumentId, terminalKey, amountCents, reference, expectedUserId?} →
//        {status paid|not_charged|pending|needs_review, providerIntentId,
//        orderDocumentId, reference, amountCents, cancelRequested, message,
//        providerStatus?, transactionId?}; another user than the device's: 409. For a
//        provider intent it made: paid once tapped, not_charged once expired,
//        declined or cancelled (a cancel of a waiting intent cancels it), pending
//        while it waits, needs_review when asked about another order, amount or
//        terminal. Otherwise paid when a terminal charge of the amount is recorded,
//        else not_charged once a cancel was asked, else pending;
//   GET  P/tenant/branding → the branding reply, by default {data: {tenantName,
//        branchName, branchAddress}};
//   GET  /api/tenant/branding/logo → the branding-logo reply, by default
//        {logo_thermal_base64 (a striped 240 × 60 grey PNG), primary_color, secondary_color};
//        once the scope was switched (below), both answer 409 SCOPE_CHANGED;
//   POST /api/mobile/pos/orvix/submit {registerDocumentId, localOrderId, fulfillment,
//        note, lines, expectedTotalCents, expectedQuoteHash} → {data: order, deduplicated}
//        (one order per localOrderId; other content for it answers 409);
//   POST /api/mobile/pos/orvix/read {documentId | localOrderId | folio,
//        registerDocumentId} → {data: order or null, missing};
//   POST /api/mobile/pos/orvix/list {page?, pageSize, status?, registerDocumentId}
//        → {data, pagination: {page, pageSize, total}}, newest first;
//   POST /api/mobile/pos/orvix/claim {documentId, registerDocumentId, claimId}
//        → {data: order, deduplicated} (the same claimId again is the same claim;
//        another one answers 409, an unknown order 404).
// A malformed body answers 400, a register other than the terminal's 409, each
// with {error}. Any other inner path answers 404; any other /api/ path an echo.
//
// Control (plain HTTP): GET|DELETE /requests (raw headers as sent), GET /counts
// {paths, inner (per "METHOD path" of device requests), keys (per idempotency key,
// header or body member, and per localOrderId of a submit and claimId of a claim)}:
// every request as it arrives, those a fault answers included;
// POST|DELETE /faults, POST /pairings {code}, GET /devices,
// POST /devices/revoke {installationId}; and the service's state:
//   POST /catalogue {count}: that many generated products instead of the café's;
//   DELETE /catalogue: the café's five again;
//   POST /catalogue/products {documentId, price?, stock?, taxCategoryCode?, name?,
//        trackStock?} → the product as it now stands;
//   POST /session {state: none|open|closed|approval-pending|close-pending,
//        documentId?, fields?}: opening a register that is not open starts a new
//        session; fields are set as given (e.g. {approval_status: "rejected"});
//   POST /card-availability {cardProvider?, manualCardEnabled?, terminals:
//        ["personal" | "branch" | "disabled" | a terminal object]};
//   POST /terminal-recovery {orderDocumentId, status, providerIntentId?, reference?,
//        amountCents?, cancelRequested?, message?}: the answer for that order;
//   DELETE /terminal-recovery: the default answers again;
//   PUT /branding {...}, PUT /branding/logo {...}: the branding or branding-logo reply
//        exactly as given (a wrong shape, odd colours or names included);
//   POST /branding/picture {reply: "branding" | "logo", member, picture, mimeType?, width?,
//        height?}: one picture member of that reply; picture "png" (a striped grey PNG of
//        width × height, 240 × 60 unless given, at most 1024 each), "oversized" (2 MiB + 1
//        bytes behind a PNG signature), "bad-base64", or any other text as the base64 itself
//        (a real picture, or one of another type than the declared one); mimeType also sets
//        the branding reply's logoMimeType;
//   DELETE /branding: both replies back to their defaults, the scope unswitched;
//   POST /branding/scope-switch {after (1)}: after that many more branding calls the
//        terminal's branch and register switch, and the branding calls that follow answer
//        409 SCOPE_CHANGED (a switch between the two calls of one receipt);
//   DELETE /branding/scope-switch: the terminal's scope as before;
//   GET /sales: the orders, with their payments;
//   POST /sales/amounts {as: "number" | "text"}: how orders give paid and remaining;
//   POST /sales/terminal-charges {documentId, amountCents, method? (card), transactionId?}:
//        a card terminal's approved charge reaching the service → its receipt;
//   POST /card-provider/outcomes {outcomes: [{outcome: pending|approved|declined|
//        declined-anonymous|error, method?, status? (5xx)}]}: what the next charges do;
//   POST /card-provider/tap {providerIntentId, method? (card|debit|debit_card|
//        credit_card)}: the card paid a waiting intent (its payment recorded);
//   POST /card-provider/expire | /card-provider/cancel {providerIntentId}: a waiting
//        intent ends without money (404 unknown, 409 no longer waiting);
//   GET  /card-provider → {intents, charges (per "orderDocumentId amountCents"),
//        recoveries (per provider intent id)}.
//   POST /remission {variant?: pdf|data-url|not-pdf|oversized, fileName?, title?,
//        foreignOrder?}: how receipts are sent from now on ("data-url": a data-URL prefix
//        and CR LF line breaks; "not-pdf": base64 of other bytes; "oversized": base64 past
//        30,000,000 characters); foreignOrder: reading an order answers another order
//        of the branch; DELETE /remission: the plain PDF again.
//
// Updates (updates.mjs; a minisign key pair made at start, its public-key file in
// base64 as updatePublicKey, and a second one that signs nothing trusted):
//   GET /api/{zelto|orvix}/updates/{stable|preview}/windows/x86_64/{version} answers
//        the channel's answer: 204 by default;
//   any path an installer or a redirect was put at answers it, whatever the host.
// Control:
//   GET  /updates/keys → {updatePublicKey, otherUpdatePublicKey};
//   POST /updates/channel {kind? (orvix), channel, status?, manifest? | bodyBase64?}:
//        the check's answer (a manifest as JSON, raw bytes, or 204 without either);
//   POST /updates/installer {path, version, size? (4096) | bodyBase64?, sign? (update |
//        other | none), legacy? (an "Ed" signature over the bytes, not their BLAKE2b),
//        trustedComment? (…"\tversion:" + version), announce? (true | false | a length),
//        status? (200), trickle? {chunkBytes, intervalMs}, dropAfter? (bytes, then the
//        connection closes)} → {sha256, size, signature, bodyBase64}: an installer
//        ("MZ" and random bytes unless given) and its signature;
//   POST /updates/release {kind?, channel?, version, notes?, ...installer options}: an
//        installer on the update host and the channel's manifest naming it
//        → {manifest, path, bodyBase64};
//   POST /updates/redirect {path, location, status? (302)}: a redirect hop.
//
// Hand-over (handover.mjs, where its calls and controls are listed): the eligibility and
// migration-job calls as device requests, status and cancel at their own paths without a
// bearer, all driven by envelopes the installation signs; controls under /handover.
//
// A fault {path, innerPath?, times?, mode, ...} applies to the next `times` (1)
// requests to `path` (and, for device requests, to that inner path); modes:
//   "drop"         connection closed, nothing applied;
//   "lost-reply"   applied, then the connection closed (a claim taken, its reply lost);
//   "stall"        {phase: "head"|"body"}: no reply, or a head and part of a body,
//                  then nothing until the client gives up;
//   "unparsable"   {status?}: an HTML body;
//   "reply"        {status, headers?, body | bodyBase64}: this reply instead; a text
//                  body is sent as it is ("" for an empty 401 or 403), any other JSON
//                  value as its JSON (a reply that breaks the schema);
//   "size"         {bytes, announce}: a body of that many bytes.
// e.g. {path: "/api/orvix/pos", innerPath: "/api/mobile/pos/orvix/claim", mode: "lost-reply"};
// the branding calls take them by inner path too (a 5xx, or a reply of the wrong shape).
import { createHash, randomBytes, timingSafeEqual } from 'node:crypto';
import http from 'node:http';
import https from 'node:https';
import { makeCertificates, removeCertificates } from './certificates.mjs';
import { branch, contextFor, pairingUser, register } from './catalogue.mjs';
import { Handover } from './handover.mjs';
import { ORDERS_PATH, TerminalOrders } from './orders.mjs';
import { PointOfSale } from './pointOfSale.mjs';
import { UPDATE_HOSTS, Updates } from './updates.mjs';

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
  revoked: 'Este Orvix fue revocado desde Zelto.',
  wrongDevice: 'La operación no corresponde a este Orvix.',
  badRequest: 'La solicitud no es válida.',
  notFound: 'Ruta no disponible en el servicio de prueba.',
};

function parseArguments(argv) {
  const options = { host: 'api.quolvane.example', port: 0, controlPort: 0, pairingCodes: [] };
  for (let i = 0; i < argv.length; i += 2) {
    const [name, value] = [argv[i], argv[i + 1]];
    if (value === undefined) throw new Error(`missing value for ${name}`);
    if (name === '--dir') options.dir = value;
    else if (name === '--host') options.host = value;
    else if (name === '--port') options.port = Number(value);
    else if (name === '--control-port') options.controlPort = Number(value);
    else if (name === '--pairing-code') options.pairingCodes.push(value);
    else throw new Error(`unknown option ${name}`);
  }
  if (!options.dir) throw new Error('--dir is required');
  return options;
}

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

class FakeService {
  constructor(pairingCodes) {
    this.requests = [];
    this.pathCounts = {};
    this.innerCounts = {};
    this.keyCounts = {};
    this.faults = [];
    this.pairings = new Map(pairingCodes.map((code) => [code, { used: false }]));
    this.devices = new Map(); // installationId → { record, secretHash }
    this.orders = new TerminalOrders();
    this.pointOfSale = new PointOfSale(this.orders);
    this.sockets = new Set();
    this.updates = new Updates();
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

  // Applies the request; answers {status, body} as the service would.
  apply(method, url, body) {
    if (url.pathname === '/api/orvix/activate' && method === 'POST') return this.activate(body);
    if (url.pathname === '/api/orvix/context' && method === 'GET') return this.context();
    if (url.pathname === POS_PATH && method === 'POST') return this.pos(body);
    const handover = this.handover.direct(method, url.pathname, body);
    if (handover) return handover;
    return { status: 200, body: { method, path: url.pathname + url.search, bodyBytes: this.current.bodyBytes } };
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
    return { status: 200, body: contextFor(device.record, this.pointOfSale.session.isOpen) };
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
      return this.answer(fault, request, response, () => this.apply(request.method, url, body));
    });
  }

  answer(fault, request, response, apply) {
    const send = ({ status, body, headers = {} }) => {
      const text = typeof body === 'string' || Buffer.isBuffer(body) ? body : JSON.stringify(body);
      response.writeHead(status, { 'content-type': 'application/json; charset=utf-8', ...headers });
      response.end(text);
    };
    switch (fault?.mode) {
      case undefined: {
        // A reply the hand-over's own faults lose after applying the request.
        const reply = apply();
        return reply.drop ? request.socket.destroy() : send(reply);
      }
      case 'drop':
        return request.socket.destroy();
      case 'lost-reply':
        apply();
        return request.socket.destroy();
      case 'stall':
        if (fault.phase === 'body') {
          response.writeHead(200, { 'content-type': 'application/json', 'content-length': '1000' });
          response.write('{"partial":');
        }
        return undefined; // the socket stays open until the client gives up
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

  control(request, response, body) {
    const reply = (status, value) => {
      response.writeHead(status, { 'content-type': 'application/json' });
      response.end(JSON.stringify(value ?? {}));
    };
    const route = `${request.method} ${new URL(request.url, 'http://control.invalid').pathname}`;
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
      case 'POST /pairings':
        this.pairings.set(body.code, { used: false });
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
          this.updates.control(route, body) ?? this.handover.control(route, body) ?? this.pointOfSale.control(route, body);
        return answered ? reply(answered.status, answered.body) : reply(404, { error: route });
      }
    }
  }
}

function listen(server, port) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => resolve(server.address().port));
  });
}

async function main() {
  const options = parseArguments(process.argv.slice(2));
  const certificates = makeCertificates(options.dir, options.host, UPDATE_HOSTS);
  // On every way out, a killed test's end reaching the fake as SIGTERM included.
  process.on('exit', () => removeCertificates(options.dir, certificates));
  const service = new FakeService(options.pairingCodes);

  const server = https.createServer(
    { key: certificates.key, cert: certificates.cert },
    (request, response) => service.handle(request, response),
  );
  server.on('connection', (socket) => {
    service.sockets.add(socket);
    socket.on('close', () => service.sockets.delete(socket));
  });
  const controlServer = http.createServer((request, response) => {
    let text = '';
    request.on('data', (chunk) => (text += chunk));
    request.on('end', () => service.control(request, response, text ? JSON.parse(text) : {}));
  });

  const port = await listen(server, options.port);
  const controlPort = await listen(controlServer, options.controlPort);
  const stop = () => {
    for (const socket of service.sockets) socket.destroy();
    server.close();
    controlServer.close();
    process.exit(0);
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
  process.on('SIGHUP', stop);
  process.stdout.write(
    JSON.stringify({
      port,
      controlPort,
      host: options.host,
      ca: certificates.ca,
      untrustedCa: certificates.untrustedCa,
      ...service.updates.publicKeys(),
      ...service.handover.publicKeys(),
    }) + '\n',
  );
}

main().catch((error) => {
  process.stderr.write(`${error.stack ?? error}\n`);
  process.exit(1);
});
