#!/usr/bin/env node
// Records the fake service's real replies for the page's record tests: pairs a
// terminal as the native side does (a new installation id and secret, then the
// bearer token "odv1.<installationId>.<secret>"), makes the calls a terminal
// and a register make, and writes each reply body to
// web/src/service/records/fixtures/NAME.json.
//
//   node tools/fake-service/record-fixtures.mjs
import { spawn } from 'node:child_process';
import { createHash, randomBytes, randomUUID } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import https from 'node:https';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const HERE = dirname(fileURLToPath(import.meta.url));
const OUTPUT = join(HERE, '..', '..', 'web', 'src', 'service', 'records', 'fixtures');
const PAIRING_CODE = 'K7M2Q9RT4WX8';
const TERMINAL_NAME = 'Orvix Mostrador';
const SECRET_BYTES = 32;
const ORDERS = '/api/mobile/pos/orvix';

function startFake() {
  const child = spawn('node', [join(HERE, 'server.mjs'), '--dir', mkdtempSync(join(tmpdir(), 'quolvane-fixtures-')),
    '--pairing-code', PAIRING_CODE], { stdio: ['ignore', 'pipe', 'inherit'] });
  const ended = new Promise((resolve) => child.once('exit', resolve));
  const ready = new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once('line', (line) => resolve(JSON.parse(line)));
    child.once('exit', (code) => reject(new Error(`the fake service ended (${code}) before it was ready`)));
  });
  return { child, ended, ready };
}

function exchange(fake, method, path, token, body) {
  const headers = { accept: 'application/json' };
  if (token) headers.authorization = `Bearer ${token}`;
  const text = body === undefined ? undefined : JSON.stringify(body);
  if (text !== undefined) headers['content-type'] = 'application/json';
  return new Promise((resolve, reject) => {
    const request = https.request(
      { host: '127.0.0.1', port: fake.port, method, path, headers, ca: readFileSync(fake.ca) },
      (response) => {
        let reply = '';
        response.setEncoding('utf8');
        response.on('data', (chunk) => (reply += chunk));
        response.on('end', () => {
          try {
            resolve({ status: response.statusCode, body: JSON.parse(reply) });
          } catch (error) {
            reject(error);
          }
        });
      },
    );
    request.once('error', reject);
    request.end(text);
  });
}

/** The reply body of a call that must succeed. */
function expectOk(name, reply) {
  if (reply.status !== 200) throw new Error(`${name}: status ${reply.status} ${JSON.stringify(reply.body)}`);
  return reply.body;
}

async function record(fake) {
  const installationId = randomUUID();
  const secret = randomBytes(SECRET_BYTES).toString('base64url');
  const activated = await expectOk(
    'activate',
    await exchange(fake, 'POST', '/api/orvix/activate', undefined, {
      code: PAIRING_CODE,
      name: TERMINAL_NAME,
      installationId,
      credential: secret,
    }),
  );
  const token = `odv1.${installationId}.${secret}`;
  const deviceDocumentId = activated.data.documentId;
  const registerDocumentId = activated.data.registerDocumentId;
  const device = (path, method, body) =>
    exchange(fake, 'POST', '/api/orvix/pos', token, { deviceDocumentId, path, method, ...(body && { body }) });

  const fixtures = {};
  fixtures.context = await expectOk('context', await exchange(fake, 'GET', '/api/orvix/context', token));
  fixtures['products-page'] = await expectOk('products', await device('/api/mobile/pos/products?page=1&pageSize=100', 'GET'));
  const localOrderId = randomUUID();
  const submitted = {
    registerDocumentId,
    localOrderId,
    fulfillment: 'takeaway',
    note: 'Sin azúcar',
    lines: [
      { productDocumentId: 'prod-americano', quantity: 2 },
      { productDocumentId: 'prod-concha', quantity: 1 },
    ],
    expectedTotalCents: 9800,
    expectedQuoteHash: createHash('sha256').update(localOrderId).digest('hex'),
  };
  fixtures.submit = await expectOk('submit', await device(`${ORDERS}/submit`, 'POST', submitted));
  const { documentId, folio } = fixtures.submit.data;
  fixtures.read = await expectOk('read', await device(`${ORDERS}/read`, 'POST', { folio, registerDocumentId }));
  fixtures['read-missing'] = await expectOk(
    'read missing',
    await device(`${ORDERS}/read`, 'POST', { localOrderId: randomUUID(), registerDocumentId }),
  );
  fixtures.list = await expectOk('list', await device(`${ORDERS}/list`, 'POST', { page: 1, pageSize: 30, registerDocumentId }));
  const claim = { documentId, registerDocumentId, claimId: randomUUID() };
  fixtures.claim = await expectOk('claim', await device(`${ORDERS}/claim`, 'POST', claim));
  fixtures['claim-repeated'] = await expectOk('claim repeated', await device(`${ORDERS}/claim`, 'POST', claim));
  return fixtures;
}

async function main() {
  const fake = startFake();
  try {
    const fixtures = await record(await fake.ready);
    mkdirSync(OUTPUT, { recursive: true });
    for (const [name, body] of Object.entries(fixtures)) {
      writeFileSync(join(OUTPUT, `${name}.json`), `${JSON.stringify(body, null, 2)}\n`);
    }
    process.stdout.write(`${Object.keys(fixtures).length} fixtures written to ${OUTPUT}\n`);
  } finally {
    fake.child.kill('SIGTERM');
    await fake.ended;
  }
}

main().catch((error) => {
  process.stderr.write(`${error.stack ?? error}\n`);
  process.exitCode = 1;
});
