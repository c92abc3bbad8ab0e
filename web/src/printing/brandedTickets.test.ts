// The branded sale note and counter ticket: where names and logo come from in each mode, the logo left
// out on a 7-bit serial line and when a serial line could not send it in time, the scope checks and
// the operation slot. Pictures are drawn by stand-ins here (chromium draws the real ones).
import { readFileSync } from 'node:fs';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { parseRecord, workspaceSettingsSchema, type Sale } from '../domain';
import { pairedClient, ScriptedTransport } from '../service/testing';
import { MAINTENANCE_HELD_TEXT, operationGuard } from '../shell';
import { ORDER_SCOPE_REQUIRED_MESSAGE, SALE_SCOPE_REQUIRED_MESSAGE } from './brandedTicket';
import { prepareCounterThermalTicket } from './counterReceipt';
import { loadCounterReceipt } from './counterReceiptChunk';
import type { ReceiptDeliveryContext } from './deliveryContext';
import { installStandInPictures } from './pictureStandIns';
import { prepareSaleNoteTicket } from './prepareSaleNote';
import { parsePrinterConfiguration, type PrinterConfigurationInput } from './printerConfiguration';
import { BRANDING_LOGO_PATH } from './receiptBranding';
import { SERIAL_WRITE_WINDOW_MS, serialLineTimeMs } from './serialWindow';
import { counterInput, saleRecord, useMexicoCityTime } from './testing';
import type { ThermalTicket } from './thermalTicketBuilder';

const THERMAL_PNG = readFileSync(new URL('./logos/thermal.png', import.meta.url)).toString('base64');
const GS_V_0 = [0x1d, 0x76, 0x30, 0x00];
const BRANDING_ROUTE = 'GET /api/mobile/pos/tenant/branding';
const LOGO_ROUTE = `GET ${BRANDING_LOGO_PATH}`;
const LIVE_SCOPE = { branchId: 'branch-centro', branchName: 'Centro', registerId: 'register-1', registerName: 'Caja 1' };

/** Width and height of the ticket's GS v 0 raster, or null when it prints none. */
function rasterOf(ticket: ThermalTicket): { rowBytes: number; height: number } | null {
  const { data } = ticket;
  for (let i = 0; i + 8 <= data.length; i += 1) {
    if (GS_V_0.every((byte, k) => data[i + k] === byte)) {
      return { rowBytes: data[i + 4]! + 256 * data[i + 5]!, height: data[i + 6]! + 256 * data[i + 7]! };
    }
  }
  return null;
}

const configuration = (given: PrinterConfigurationInput = {}) => parsePrinterConfiguration({ mode: 'tcp', host: '127.0.0.1', ...given });
const serial = (given: PrinterConfigurationInput) =>
  configuration({ mode: 'serial', serialPort: 'ttyUSB0', codePage: 'ascii', ...given });

function context(overrides: Partial<ReceiptDeliveryContext> = {}, receipt: Record<string, unknown> = {}): ReceiptDeliveryContext {
  return {
    actorId: '7',
    settings: parseRecord(workspaceSettingsSchema, { receipt: { businessName: 'Café La Esquina', footer: 'Vuelve pronto', ...receipt } }),
    assertCurrentScope: vi.fn(),
    ...overrides,
  };
}

/** A client of the paired terminal whose branding replies are the given ones. */
function brandingClient(branding: unknown, logo: unknown = {}) {
  const transport = new ScriptedTransport().answer(BRANDING_ROUTE, { status: 200, body: branding }).answer(LOGO_ROUTE, { status: 200, body: logo });
  return { ...pairedClient(transport), transport };
}

const liveSale = (): Sale => {
  const sale = saleRecord();
  return { ...sale, mode: 'live', idempotencyKey: `live:${sale.id}`, order: { ...sale.order, scope: LIVE_SCOPE } };
};
const liveCounter = () => counterInput({ order: { scope: LIVE_SCOPE } });
const text = (ticket: ThermalTicket) => ticket.preview;

describe('branded thermal tickets', () => {
  useMexicoCityTime();
  beforeEach(() => installStandInPictures(true));
  afterEach(() => vi.unstubAllGlobals());

  it("prints a live sale note with the service's names and thermal logo, and the cashier", async () => {
    const { client, transport } = brandingClient(
      { data: { tenantName: 'Café del Norte', branchName: 'Sucursal Centro', branchAddress: 'Av. Juárez 12', thermalLogoBase64: THERMAL_PNG } },
    );
    const ticket = await prepareSaleNoteTicket(liveSale(), configuration(), context({ operatorName: 'Lucía' }), client);
    for (const line of ['Café del Norte', 'Sucursal Centro', 'Av. Juárez 12', 'Cajero', 'Lucía']) expect(text(ticket)).toContain(line);
    expect(text(ticket)).not.toContain('Café La Esquina');
    expect(rasterOf(ticket)).toEqual({ rowBytes: 48, height: 94 });
    expect(transport.sent).toHaveLength(2);
  });

  it('falls back to the settings and the order for what the branding leaves empty, and to the default name', async () => {
    const { client } = brandingClient({ data: { tenantName: '  ' } });
    const ticket = await prepareSaleNoteTicket(liveSale(), configuration(), context(), client);
    expect(text(ticket)).toContain('Café La Esquina');
    expect(text(ticket)).toContain('Centro');
    expect(rasterOf(ticket)).toBeNull();

    // A blank business name in the settings must not make the ticket impossible.
    const local = await prepareSaleNoteTicket(saleRecord({ mode: 'local', idempotencyKey: 'local:1' }), configuration(), context({}, { businessName: ' ' }));
    expect(text(local)).toContain('Quolvane Zelto');
  });

  it('prints the embedded logo on local tickets without asking the service', async () => {
    const { client, transport } = brandingClient({ data: {} });
    const sale = await prepareSaleNoteTicket(saleRecord({ mode: 'local', idempotencyKey: 'local:1' }), configuration(), context(), client);
    const counter = await prepareCounterThermalTicket(counterInput({ mode: 'local' }), configuration(), context(), 'customer', client);
    for (const ticket of [sale, counter]) expect(rasterOf(ticket)).toEqual({ rowBytes: 48, height: 94 });
    expect(transport.sent).toEqual([]);
  });

  it("prints a demonstration counter ticket with the settings' logo and a demonstration sale note with none", async () => {
    const settingsLogo = { logo: `data:image/png;base64,${THERMAL_PNG}` };
    const counter = await prepareCounterThermalTicket(counterInput({ mode: 'demo' }), configuration(), context({}, settingsLogo), 'business');
    expect(rasterOf(counter)).toEqual({ rowBytes: 48, height: 94 });
    const sale = await prepareSaleNoteTicket(saleRecord(), configuration(), context({}, settingsLogo));
    expect(rasterOf(sale)).toBeNull();
  });

  it('sends no logo to a 7-bit serial printer, for both tickets', async () => {
    const seven = serial({ serialDataBits: 7, baudRate: 230400 });
    const branding = { data: { logoBase64: THERMAL_PNG } };
    const sale = await prepareSaleNoteTicket(liveSale(), seven, context(), brandingClient(branding).client);
    const counter = await prepareCounterThermalTicket(liveCounter(), seven, context(), 'customer', brandingClient(branding).client);
    for (const ticket of [sale, counter]) {
      expect(rasterOf(ticket)).toBeNull();
      expect(ticket.data.every((byte) => byte < 0x80)).toBe(true);
    }
  });

  it.each([
    ['leaves the logo out when the line is too slow for the ticket with it', 9600, false],
    ['keeps the logo when the line is fast enough', 115200, true],
  ])('on a serial printer %s', async (_case, baudRate, withLogo) => {
    const line = serial({ baudRate });
    const branding = { data: { thermalLogoBase64: THERMAL_PNG } };
    const sale = await prepareSaleNoteTicket(liveSale(), line, context(), brandingClient(branding).client);
    const counter = await prepareCounterThermalTicket(liveCounter(), line, context(), 'business', brandingClient(branding).client);
    for (const ticket of [sale, counter]) {
      expect(rasterOf(ticket) !== null).toBe(withLogo);
      expect(serialLineTimeMs(line, ticket.data.length)).toBeLessThanOrEqual(SERIAL_WRITE_WINDOW_MS);
    }
  });

  it('refuses live tickets without the scope of their sale or order', async () => {
    const { client, transport } = brandingClient({ data: {} });
    const stranger = context({ actorId: '8' });
    await expect(prepareSaleNoteTicket(liveSale(), configuration(), stranger, client)).rejects.toThrow(SALE_SCOPE_REQUIRED_MESSAGE);
    await expect(prepareCounterThermalTicket(liveCounter(), configuration(), stranger, 'customer', client)).rejects.toThrow(
      ORDER_SCOPE_REQUIRED_MESSAGE,
    );
    expect(transport.sent).toEqual([]);
  });

  it("stops with the context's text when the workspace changes while the branding is read", async () => {
    const changed = new Error('El espacio o la caja cambió. Abre el comprobante desde su venta.');
    const assertCurrentScope = vi.fn().mockImplementationOnce(() => undefined).mockImplementation(() => {
      throw changed;
    });
    const { client } = brandingClient({ data: {} });
    await expect(prepareSaleNoteTicket(liveSale(), configuration(), context({ assertCurrentScope }), client)).rejects.toBe(changed);
    expect(assertCurrentScope).toHaveBeenCalledTimes(2);
  });

  it('holds an operation slot for the whole preparation and is refused while an update holds the page', async () => {
    let activeDuringBranding = 0;
    const transport = new ScriptedTransport()
      .answer(BRANDING_ROUTE, () => {
        activeDuringBranding = operationGuard.store.getState().active;
        return { status: 200, body: { data: {} } };
      })
      .answer(LOGO_ROUTE, { status: 200, body: {} });
    const { client } = pairedClient(transport);
    const before = operationGuard.store.getState().active;
    await prepareCounterThermalTicket(liveCounter(), configuration(), context(), 'customer', client);
    expect(activeDuringBranding).toBe(before + 1);
    expect(operationGuard.store.getState().active).toBe(before);

    const release = operationGuard.acquireMaintenance();
    try {
      await expect(prepareSaleNoteTicket(saleRecord(), configuration(), context())).rejects.toThrow(MAINTENANCE_HELD_TEXT);
    } finally {
      release();
    }
  });

  it('loads the counter preparation through its chunk loader', async () => {
    expect((await loadCounterReceipt()).prepareCounterThermalTicket).toBe(prepareCounterThermalTicket);
  });
});

describe('serialLineTimeMs', () => {
  it.each([
    ['8N1 at 9600: 10 bits a byte', { baudRate: 9600, serialDataBits: 8, serialParity: 'none', serialStopBits: 1 }, 4800, 5000],
    ['one byte more rounds up', { baudRate: 9600, serialDataBits: 8, serialParity: 'none', serialStopBits: 1 }, 4801, 5002],
    ['7E2 at 2400: 11 bits a byte', { baudRate: 2400, serialDataBits: 7, serialParity: 'even', serialStopBits: 2 }, 1000, 4584],
    ['8O1 at 115200', { baudRate: 115200, serialDataBits: 8, serialParity: 'odd', serialStopBits: 1 }, 65536, 6258],
  ] as const)('%s', (_case, line, bytes, ms) => {
    expect(serialLineTimeMs(line, bytes)).toBe(ms);
  });
});
