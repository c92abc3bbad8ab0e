// Test-only: the receipt printing the browser tests and the window bench drive inside the gallery page,
// where pictures are decoded and drawn by the engine itself.
import { parseRecord, saleSchema, workspaceSettingsSchema } from '../../src/domain';
import {
  loadCounterReceipt,
  parsePrinterConfiguration,
  prepareSaleNoteTicket,
  queueThermalTicket,
  rasterizeLogo,
  type ReceiptDeliveryContext,
} from '../../src/printing';
import { ServiceClient } from '../../src/service';
import { createOperationGuard } from '../../src/shell';

const BRANDING_PATH = '/api/mobile/pos/tenant/branding';

/** A raster as plain JSON. */
interface LabRaster {
  width: number;
  height: number;
  data: number[];
}

/** A live receipt: the paired terminal's context and the branding reply's `data` the service answers. */
interface LabBranding {
  deviceContext: unknown;
  branding: Record<string, unknown>;
}

interface PrintingLab {
  rasterize(image: string, configuration: unknown): Promise<LabRaster | null>;
  /** Prepares the sale note, sends it through the page's print queue and answers the bytes it sent. */
  printSaleNote(sale: unknown, configuration: unknown, live: LabBranding): Promise<{ data: number[]; result: unknown }>;
  /** Prepares one counter ticket copy; answers its size in bytes. */
  prepareCounterTicket(input: unknown, configuration: unknown, live: LabBranding): Promise<number>;
}

declare global {
  var __printingLab: PrintingLab;
}

/** A client of the given terminal context whose service answers only the branding read. */
function brandingClient(live: LabBranding): ServiceClient {
  const client = new ServiceClient({
    guard: createOperationGuard(),
    transport: async (request) =>
      request.path === BRANDING_PATH ? { status: 200, body: { data: live.branding } } : { status: 404, body: { error: request.path } },
  });
  client.acceptOrvixDeviceContext(live.deviceContext);
  return client;
}

function receiptContext(live: LabBranding): ReceiptDeliveryContext {
  const { user } = (live.deviceContext as { context: { user: { id: number | string } } }).context;
  return { actorId: String(user.id), settings: parseRecord(workspaceSettingsSchema, {}), assertCurrentScope: () => undefined };
}

globalThis.__printingLab = {
  async rasterize(image, configuration) {
    const raster = await rasterizeLogo(image, configuration);
    return raster && { width: raster.width, height: raster.height, data: [...raster.data] };
  },
  async printSaleNote(sale, configuration, live) {
    const printer = parsePrinterConfiguration(configuration);
    const ticket = await prepareSaleNoteTicket(parseRecord(saleSchema, sale), printer, receiptContext(live), brandingClient(live));
    const result = await queueThermalTicket(printer, ticket);
    return { data: [...ticket.data], result };
  },
  async prepareCounterTicket(input, configuration, live) {
    const { prepareCounterThermalTicket } = await loadCounterReceipt();
    const printer = parsePrinterConfiguration(configuration);
    const ticket = await prepareCounterThermalTicket(input, printer, receiptContext(live), 'customer', brandingClient(live));
    return ticket.data.length;
  },
};
