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
// Prints one JSON line {port, controlPort, realtimePort, host, ca, untrustedCa, updatePublicKey,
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
// Register desk (registerDesk.mjs, registerSession.mjs, registerRecords.mjs): a request with a bearer
// token of a desk user (default "register-admin" id 1 admin, "register-supervisor"
// id 7 supervisor, "register-ventas" id 9 ventas) and X-Branch-DocumentId of the
// fake's branch (else 403) is a signed-in register's, on register-caja-1:
//   POST P/sessions/open {registerDocumentId, branchDocumentId, openingCashCents,
//        note} → {data: session} (409 SHIFT_ALREADY_OPEN while one is open);
//   POST P/sessions/{id}/movements {movement_type deposit|withdraw|adjust,
//        amount_cents, reason, reference} → {data: movement} (422 REASON_REQUIRED for
//        a withdraw or adjust without a reason of 3 or more characters);
//   POST P/sessions/{id}/denominations {items, total_cents} → {data: count};
//   POST P/opening-cash {amount_cents, day, branchDocumentId, registerDocumentId};
//   POST P/sessions/{id}/close {counted_cash_cents, ...}: closes, or, when counted and
//        expected (opening + movements) differ by more than the cash policy's
//        approvalRequiredDifferenceCents, keeps the request for review and answers 409
//        CLOSE_REQUIRES_APPROVAL; with {approval_decision approve|reject,
//        approval_reason} a supervisor or admin decides it (403 for the requester,
//        unless admin);
//   PUT  P/sessions/{id}/close {counted_cash_cents, expected_cash_cents,
//        adjustment_reason}, POST P/sessions/{id}/reopen {reason},
//        POST P/sessions/{id}/invalidate {reason}: supervisors and admins only (403);
//   GET  P/sessions/{id}/history ?limit → {data: events} ({documentId, event_type,
//        event_at, createdAt, actor {id, username}, note, metadata_json}), every
//        command above leaving one; GET P/sessions/closed-by-day ?day, branch, register;
//   GET  P/sales ?session → {data: {breakdown, revenueCents, taxCents, discountCents,
//        ordersCount, cashMovements {netCents}}, meta {scope "session", timezone}}
//        (no sales are counted, only cash movements);
//   GET|PUT P/configuration/cash → the section {title, description, scope,
//        branchDocumentId, fields, values (the cash policy)};
//   POST P/quotes {lines, currency_code?, customer?, quote_status?} → {data:
//        {documentId, quote_number "COT-000001"…, quote_status}}; GET|PUT
//        /api/sales/quotes/{id}, POST /api/sales/quotes/{id}/reject;
//   POST /api/sales/quotes/{id}/accept → {data, order}, POST P/quotes/{id}/convert →
//        {data: order} (one order per quote), POST /api/sales/quotes/{id}/send;
//   GET|POST P/categories, P/subcategories (?page, pageSize, categoryDocumentId); the
//        categories listed with their subcategories {id, documentId, name};
//        PUT|DELETE P/{categories|subcategories}/{id} ?branch; GET …/{id} ?branch=all →
//        {data, missing}: writes and record reads for catalogue administrators only
//        (admin, administrador, owner, propietario; else 403);
//   POST P/stock/movements ?branch {requestId, productDocumentId, kind in|out,
//        quantity, reason, unitCostCents?} → {data: movement, deduplicated} (one per
//        requestId; other content 409 STOCK_CHANGED; 409 STOCK_INSUFFICIENT; 404
//        STOCK_REJECTED); GET P/stock/movements ?branch, requestId → {data, missing}:
//        admin, administrador and supervisor only (403);
//   GET P/discount-approvals/settings, P/cash-control/settings, P/transfer/settings,
//        /api/tenant/quote-settings, /api/mobile/tax/categories (IVA16, EXENTO);
//   GET P/customers, /api/crm/customers[/{id}], POST /api/crm/customers, PUT …/{id}
//        {firstName, lastName, creditLimit pesos…} → {data: customer} (control POST
//        /register/customer-fault {fault "pending-approval"}: the next save answers
//        {pendingApproval: true} and keeps nothing);
//   POST P/products ?branch, PUT|DELETE P/products/{id}: saves for admin and supervisor,
//        deletions for catalogue administrators (403), a subcategory of the desk and a
//        listed tax code (else 422); POST P/products/tax-treatment-batch (administrators);
//   POST P/discount-approvals {lines, reason}: {approval: null, outcome "allowed"} within
//        the caller's role limit, else a pending approval; POST …/{id}/decision
//        {decision, comment} (supervisors and administrators);
//   the sales calls above (orders, credit payments de-duplicated by idempotencyKey…)
//        with the desk user as the caller; any other path an echo {method, path, body,
//        role}.
// In-process (service.mjs): `new FakeService().exchange({method, path, headers, body})`
// answers {status, body}, or {lost: true} for a "drop", "lost-reply" (applied first)
// or "stall" fault; `controlAnswer("METHOD /path", body)` runs a control route.
//
// The register's sign-in (accountAuth.mjs; e-mail ana@cafe-norte.example, password
// cafe-norte-2026): POST /api/mobile/auth/login → tokens, or {mfaRequired, challengeToken}
// once POST /account/mfa {enabled} turned the second factor on; POST .../mfa/verify
// {challengeToken, token "246810" | backupCode (each once)}; POST .../refresh
// {refreshToken}: each refresh token works once and gives a new pair; POST .../logout
// revokes it; GET /api/mobile/session/context and GET /api/mobile/pos/registers?branch
// with a live access token. Browser sign-in: POST /api/zelto/auth/start {codeChallenge}
// → {requestId, userCode, expiresIn, pollInterval}; poll, ack and cancel with
// {requestId, codeVerifier} (its SHA-256 must be the challenge). Control: GET
// /account/browser, POST /account/browser/approve|deny {requestId}, POST
// /account/refresh/revoke, POST /account/access/expire, POST /account/registers
// {documentId, active}.
//
// Real time (realtime.mjs): GET /api/mobile/realtime/pusher/config → {enabled, key, cluster,
// external_channel_name, user_channel_name}; POST /api/mobile/realtime/pusher/auth {socket_id,
// channel_name} → {auth} signed by the `pusher` library (an offered channel only); both need a
// live access token. A plain WebSocket server on loopback (realtimePort in the ready line) speaks
// the Pusher protocol and refuses a private subscription without that signature. Control: GET
// /realtime, POST /realtime/trigger {channel, event, data}, PUT|DELETE /realtime/config.
//
// Uploads (uploads.mjs): POST /api/mobile/pos/upload and /api/support/upload take a
// multipart form with one part "files" → {data: [{id, url, name, mime, size}]} (else 400).
//
// Control (plain HTTP): GET|DELETE /uploads (every file received, its bytes in base64);
// GET|DELETE /requests (raw headers as sent), GET /counts
// {paths, inner (per "METHOD path" of device requests), keys (per idempotency key,
// header or body member, and per localOrderId of a submit and claimId of a claim)}:
// every request as it arrives, those a fault answers included;
// POST|DELETE /faults, GET /faults/held → {held} (requests a "hold" fault keeps unanswered),
// POST /faults/release → {released}: answers them all, POST /pairings {code}, GET /devices,
// POST /devices/revoke {installationId}; and the service's state:
//   POST /tenant {currencyCode?, timezone?, locale?, name?}: the tenant members the terminal's
//        context names from now on (e.g. {currencyCode: "USD"}); DELETE /tenant: the café's again;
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
//   DELETE /card-provider/outcomes: none queued (the next charges wait for a card);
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
//   POST /register/users {token, id, role, username?}: another desk user;
//   POST /register/clock {at | null}: the time the register session's records and
//        events carry (null: the real time);
//   POST /register/catalogue-fault {fault: "foreign-branch"}: the next category or
//        subcategory write is applied but answered with another branch's record;
//   GET  /register/quotes: the quotes; GET /register/sessions: the register's
//        sessions with their events.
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
//   "cut"          a head and part of a body, then the connection closed;
//   "unparsable"   {status?}: an HTML body;
//   "reply"        {status, headers?, body | bodyBase64}: this reply instead; a text
//                  body is sent as it is ("" for an empty 401 or 403), any other JSON
//                  value as its JSON (a reply that breaks the schema);
//   "size"         {bytes, announce}: a body of that many bytes;
//   "hold"         no reply until POST /faults/release, then the usual one, the
//                  request applied then (a service that froze).
// e.g. {path: "/api/orvix/pos", innerPath: "/api/mobile/pos/orvix/claim", mode: "lost-reply"};
// the branding calls take them by inner path too (a 5xx, or a reply of the wrong shape).
import http from 'node:http';
import https from 'node:https';
import { makeCertificates, removeCertificates } from './certificates.mjs';
import { FakeService } from './service.mjs';
import { UPDATE_HOSTS } from './updates.mjs';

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
    request.on('end', () => service.control(request, response, text));
  });

  const port = await listen(server, options.port);
  const controlPort = await listen(controlServer, options.controlPort);
  const realtimePort = await service.realtime.listen();
  const stop = () => {
    for (const socket of service.sockets) socket.destroy();
    service.realtime.close();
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
      realtimePort,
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
