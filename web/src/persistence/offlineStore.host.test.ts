// The register's offline store, backup and document commands through the headless host: the revision chain,
// rows of other installations, a hand-over holding the data, files in the Downloads folder and the
// installation key kept in a private keyring, all checked with tools outside the program.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import fc from 'fast-check';
import { PDFDocument } from 'pdf-lib';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { KEYRING_LAUNCHER_PATH, requireTestHost, startTestHost, type TestHost } from '../shell/testHost';

const REGISTER = 'com.quolvane.zelto';
const TERMINAL = 'com.quolvane.orvix';
const SERVICE = 'com.quolvane.zelto.free-local.v1';
const ACCOUNT = 'installation-key';

const TEXTS = {
  notAvailable: 'Esta operación no está disponible en esta aplicación.',
  changed: 'La caja local cambió en otra ventana; vuelve a abrir Zelto.',
  revision: 'La revisión local no es válida.',
  range: 'Revisión fuera de rango.',
  held: 'La caja local está protegida por una migración. Puedes consultar y exportar tus datos.',
  damagedKey: 'La clave de instalación está dañada; los datos se conservan.',
  otherInstallation:
    'Esta base local pertenece a otra instalación de Zelto; puedes exportarla y traer sus datos con el flujo de respaldo.',
};

// Plants a seed (when given) in the host's private keyring, runs the host with the test's home, then
// writes what the keyring holds for the installation key, so the test can read it after the host ends.
const KEYRING_SCRIPT = `
if [ -n "$PLANT_SEED" ]; then
  printf %s "$PLANT_SEED" | secret-tool store --label=planted service ${SERVICE} user ${ACCOUNT} || exit 90
fi
unset XDG_CONFIG_HOME
HOME="$USER_HOME" "$@"
status=$?
secret-tool lookup service ${SERVICE} user ${ACCOUNT} > "$SEED_OUT" 2>/dev/null
exit $status
`;

interface RegisterHost {
  host: TestHost;
  database: string;
  home: string;
  /** Ends the host; answers the installation key entry as the keyring held it at the end. */
  stop(): Promise<string>;
}

const folders: string[] = [];

function tempFolder(prefix: string): string {
  const folder = mkdtempSync(join(tmpdir(), prefix));
  folders.push(folder);
  return folder;
}

function startRegister(plantedSeed = ''): RegisterHost {
  const dataHome = tempFolder('orvix-offline-data-');
  const home = tempFolder('orvix-offline-home-');
  mkdirSync(join(home, '.config'), { recursive: true });
  writeFileSync(join(home, '.config', 'user-dirs.dirs'), 'XDG_DOWNLOAD_DIR="$HOME/Descargas"\n');
  const seedOut = join(home, 'seed-out');
  const host = startTestHost(REGISTER, dataHome, {
    launcher: [KEYRING_LAUNCHER_PATH, 'sh', '-c', KEYRING_SCRIPT, 'register'],
    env: { PLANT_SEED: plantedSeed, SEED_OUT: seedOut, USER_HOME: home },
  });
  return {
    host,
    database: join(dataHome, REGISTER, 'zelto-demo.sqlite'),
    home,
    async stop() {
      await host.stop();
      return readFileSync(seedOut, 'utf8');
    },
  };
}

function sql(database: string, statement: string): string {
  return execFileSync('sqlite3', ['-cmd', '.timeout 5000', database, statement], { encoding: 'utf8' }).trim();
}

function localWorkspace(revision: number | string | null, extra: Record<string, unknown> = {}): string {
  const body = {
    version: 1,
    mode: 'local',
    catalogOverrides: [],
    customers: [],
    heldOrders: [],
    sales: [],
    closedShifts: [],
    quotes: [],
    discountApprovals: [],
    currentOrder: { lines: [] },
    ...extra,
  };
  const text = JSON.stringify(body, null, 1);
  return revision === null ? text : `{"revision": ${revision},${text.slice(1)}`;
}

/** Compact JSON with every object's members in key order, as the native side writes a decoded workspace. */
function sortedJson(value: unknown): string {
  if (Array.isArray(value)) return `[${value.map(sortedJson).join(',')}]`;
  if (value !== null && typeof value === 'object') {
    const entries = Object.entries(value).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
    return `{${entries.map(([key, member]) => `${JSON.stringify(key)}:${sortedJson(member)}`).join(',')}}`;
  }
  return JSON.stringify(value);
}

function png(fill: number): string {
  const bytes = Buffer.alloc(400, fill);
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]).copy(bytes);
  return `data:image/png;base64,${bytes.toString('base64')}`;
}

async function refusal(call: Promise<unknown>): Promise<unknown> {
  return call.then(
    (value) => ({ resolved: value }),
    (error: unknown) => error,
  );
}

// Each test starts its own host in its own keyring session: the limit only guards against a hang.
describe('the offline store through the host', { timeout: 120_000 }, () => {
  beforeAll(() => requireTestHost());
  afterAll(() => {
    for (const folder of folders) rmSync(folder, { recursive: true, force: true });
  });

  it('is refused under the terminal identifier', async () => {
    const host = startTestHost(TERMINAL, tempFolder('orvix-offline-terminal-'));
    const calls: [string, Record<string, unknown>][] = [
      ['load_free_state', {}],
      ['save_free_state', { payload: localWorkspace(1), expectedRevision: 0 }],
      ['restore_free_state', { payload: localWorkspace(1), expectedRevision: 0 }],
      ['export_free_backup', {}],
      ['save_pdf_document', { base64: 'JVBERi0=', fileName: 'x' }],
      ['save_text_document', { content: 'a', fileName: 'x', format: 'csv' }],
    ];
    for (const [command, args] of calls) expect(await refusal(host.call(command, args))).toBe(TEXTS.notAvailable);
    await host.stop();
  });

  it('keeps the revision chain up to the largest stored revision', async () => {
    const register = startRegister();
    const { host } = register;
    expect(await host.call('load_free_state')).toBeNull();
    const first = localWorkspace(1);
    expect(await host.call('save_free_state', { payload: first, expectedRevision: 0 })).toBeNull();
    expect(await host.call('load_free_state')).toBe(first);
    expect(await refusal(host.call('save_free_state', { payload: localWorkspace(1), expectedRevision: 0 }))).toBe(TEXTS.changed);
    for (const written of ['2.0', '"2"', null]) {
      expect(await refusal(host.call('save_free_state', { payload: localWorkspace(written), expectedRevision: 1 }))).toBe(
        TEXTS.revision,
      );
    }
    expect(await host.call('restore_free_state', { payload: localWorkspace(2), expectedRevision: 1 })).toBeNull();
    expect(sql(register.database, 'SELECT revision FROM free_state')).toBe('2');

    sql(register.database, 'UPDATE free_state SET revision=9223372036854775807');
    const beyond = `{"payload":${JSON.stringify(localWorkspace('9223372036854775808'))},"expectedRevision":9223372036854775807}`;
    expect(await refusal(host.callWithArgsText('save_free_state', beyond))).toBe(TEXTS.range);
    const largest = (revision: string | null) =>
      `{"payload":${JSON.stringify(localWorkspace(revision))},"expectedRevision":18446744073709551615}`;
    expect(await refusal(host.callWithArgsText('save_free_state', largest('18446744073709551615')))).toBe(TEXTS.revision);
    expect(await refusal(host.callWithArgsText('save_free_state', largest(null)))).toBe(TEXTS.changed);
    expect(sql(register.database, 'SELECT revision FROM free_state')).toBe('9223372036854775807');
    await register.stop();
  });

  it('refuses to save over another installation and adopts its row on restore', async () => {
    const register = startRegister();
    const { host } = register;
    await host.call('save_free_state', { payload: localWorkspace(1), expectedRevision: 0 });
    const own = sql(register.database, 'SELECT installation_id FROM free_state');
    const foreign = 'F'.repeat(43);
    sql(register.database, `UPDATE free_state SET installation_id='${foreign}'`);
    expect(await refusal(host.call('save_free_state', { payload: localWorkspace(2), expectedRevision: 1 }))).toBe(
      TEXTS.otherInstallation,
    );
    expect(sql(register.database, 'SELECT installation_id FROM free_state')).toBe(foreign);
    expect(await host.call('restore_free_state', { payload: localWorkspace(2), expectedRevision: 1 })).toBeNull();
    expect(sql(register.database, 'SELECT installation_id FROM free_state')).toBe(own);
    expect(await host.call('save_free_state', { payload: localWorkspace(3), expectedRevision: 2 })).toBeNull();
    await register.stop();
  });

  it('freezes the data under a completed hand-over while load and backup still work', async () => {
    const register = startRegister();
    const { host } = register;
    const saved = localWorkspace(1, { catalogOverrides: [{ id: 'café', kind: 'product', trackInventory: true, image: '/images/a.webp' }] });
    await host.call('save_free_state', { payload: saved, expectedRevision: 0 });
    const record = JSON.stringify({
      public: {
        id: '0b7c6a55-3e0f-4d6b-9c43-5d3f9a2e8b11',
        installationId: 'If4x36FUomFia_hUBG_SJxt77UtqvkWqWId-9H-XIbk',
        target: { tenantDocumentId: 'tenant-cafe-norte', branchDocumentId: 'branch-centro', registerDocumentId: 'register-caja-1' },
        sourceRevision: 1,
        snapshotHash: 'ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0',
        totalBytes: 300,
        chunkCount: 1,
        manifest: { version: 1, productCount: 1, customerCount: 0, saleCount: 0, closedShiftCount: 0, heldOrderCount: 0, assetCount: 0 },
        backupPath: '/datos/respaldo.json',
        phase: 'completed',
        jobId: '6f1c2b1e-9a3d-4c55-8e0f-1a2b3c4d5e6f',
        uploadedChunks: [0],
        processedItems: 1,
        totalItems: 1,
        conflicts: [],
        canImport: false,
        canCancel: false,
      },
      originalHash: 'h',
      importAttempted: true,
      createAttempted: true,
      requests: {},
    });
    sql(register.database, `INSERT INTO zelto_migration VALUES(1,'${record}',x'00')`);
    for (const command of ['save_free_state', 'restore_free_state']) {
      expect(await refusal(host.call(command, { payload: localWorkspace(2), expectedRevision: 1 }))).toBe(TEXTS.held);
    }
    expect(await host.call('load_free_state')).toBe(saved);

    const path = (await host.call('export_free_backup')) as string;
    const downloads = execFileSync('xdg-user-dir', ['DOWNLOAD'], {
      encoding: 'utf8',
      env: { PATH: process.env.PATH, HOME: register.home },
    }).trim();
    expect(dirname(path)).toBe(join(downloads, 'Quolvane Zelto'));
    expect(path).toMatch(/\/zelto-local-\d+-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\.json$/);
    const backup = readFileSync(path, 'utf8');
    expect(backup).toBe(`{"data":${sortedJson(JSON.parse(saved))},"format":"quolvane-zelto-free-backup","version":1}`);
    expect(sql(register.database, 'SELECT revision FROM free_state')).toBe('1');
    await register.stop();
  });

  it('saves documents into the Downloads folder exactly as sent', async () => {
    const register = startRegister();
    const { host } = register;
    const document = await PDFDocument.create();
    document.addPage([200, 200]).drawText('Factura 1', { x: 20, y: 100, size: 12 });
    const bytes = Buffer.from(await document.save());
    const lines = bytes.toString('base64').replace(/.{76}/g, '$&\r\n');
    const path = (await host.call('save_pdf_document', { base64: lines, fileName: 'Factura Año.pdf' })) as string;
    expect(path).toMatch(/\/Descargas\/Quolvane Zelto\/Quolvane-\d+00-Factura Ao\.pdf$/);
    expect(readFileSync(path).equals(bytes)).toBe(true);
    execFileSync('qpdf', ['--check', path], { stdio: 'pipe' });
    const csv = (await host.call('save_text_document', { content: 'a,b\n1,2\n', fileName: 'Reporte.CSV', format: 'csv' })) as string;
    expect(csv.endsWith('-Reporte.csv')).toBe(true);
    expect(readFileSync(csv, 'utf8')).toBe('a,b\n1,2\n');
    expect(readdirSync(dirname(path)).sort()).toEqual([csv, path].map((file) => file.slice(dirname(path).length + 1)).sort());
    await register.stop();
  });

  it('stamps rows with the key id of the seed it keeps, as Ed25519 and SHA-256 define it', async () => {
    const register = startRegister();
    await register.host.call('save_free_state', { payload: localWorkspace(1), expectedRevision: 0 });
    const keyId = sql(register.database, 'SELECT installation_id FROM free_state');
    const seed = await register.stop();
    expect(seed).toMatch(/^[A-Za-z0-9_-]{43}$/);
    const reference = execFileSync(
      'python3',
      [
        '-c',
        `import base64, hashlib, sys
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat
seed = base64.urlsafe_b64decode(sys.argv[1] + "=")
public = Ed25519PrivateKey.from_private_bytes(seed).public_key().public_bytes(Encoding.Raw, PublicFormat.Raw)
print(base64.urlsafe_b64encode(hashlib.sha256(public).digest()).decode().rstrip("="))`,
        seed,
      ],
      { encoding: 'utf8' },
    ).trim();
    expect(keyId).toBe(reference);
  });

  // One host and keyring session a seed: each case costs one start, so a slow machine never stacks five under one limit.
  it.each([
    ['a padded seed', `${'A'.repeat(43)}=`],
    ['a character outside the URL-safe alphabet', `${'A'.repeat(42)}+`],
    ['a seed one character short', 'A'.repeat(42)],
    ['a seed one character long', 'A'.repeat(44)],
    ['a last character with bits beyond the seed', `${'A'.repeat(42)}B`],
  ])('answers %s with the damage text and leaves it as it was', async (_, damaged) => {
    const register = startRegister(damaged);
    expect(await refusal(register.host.call('save_free_state', { payload: localWorkspace(1), expectedRevision: 0 }))).toBe(
      TEXTS.damagedKey,
    );
    expect(await register.host.call('load_free_state')).toBeNull();
    expect(await register.stop()).toBe(damaged);
  });

  it('loads back every workspace it stores, pictures kept once or as sent', async () => {
    const register = startRegister();
    const { host } = register;
    const pictures = [png(1), png(2), png(3), '/images/a.webp'];
    let revision = 0;
    await fc.assert(
      fc.asyncProperty(
        fc.array(fc.constantFrom(...pictures), { maxLength: 6 }),
        fc.option(fc.constantFrom('', png(1), png(2))),
        fc.boolean(),
        async (images, logo, indented) => {
          const catalogue = images.map((image, i) => ({ id: `p~/${i}`, kind: 'product', trackInventory: i % 2 === 0, image }));
          const extra: Record<string, unknown> = { catalogOverrides: catalogue };
          if (logo !== null) extra.settings = { receipt: { logo } };
          const sent = localWorkspace(revision + 1, extra);
          const text = indented ? sent : JSON.stringify(JSON.parse(sent));
          await host.call('save_free_state', { payload: text, expectedRevision: revision });
          revision += 1;
          const loaded = (await host.call('load_free_state')) as string;
          expect(JSON.parse(loaded)).toEqual(JSON.parse(text));
          expect([text, sortedJson(JSON.parse(text))]).toContain(loaded);
          const stored = sql(register.database, 'SELECT length(CAST(payload AS BLOB)) FROM free_state');
          expect(Number(stored)).toBeLessThanOrEqual(Buffer.byteLength(text));
        },
      ),
      { numRuns: 40 },
    );
    await register.stop();
  });
});
