// Loaded only through counterReceiptChunk: the counter ticket's preparation is its own page chunk.
import { parseRecord, workspaceSettingsSchema } from '../domain';
import { serviceClient as pageServiceClient } from '../service/serviceClient';
import { operationGuard, type OperationKind } from '../shell/operationGuard';
import {
  brandedTicketTexts,
  buildWithinSerialWindow,
  ORDER_SCOPE_REQUIRED_MESSAGE,
  ticketBranding,
  ticketLogoRaster,
} from './brandedTicket';
import { buildCounterTicket, counterTicketInputSchema, type CounterCopy } from './counterTicket';
import type { ReceiptDeliveryContext } from './deliveryContext';
import { embeddedLogoDataUrl } from './embeddedLogos';
import { normalizeImageDataUrl } from './imageDataUrl';
import type { PrinterConfiguration } from './printerConfiguration';
import type { BrandingClient } from './receiptBranding';
import type { ThermalTicket } from './thermalTicketBuilder';

/** One copy of a counter order's ticket, branded as the sale note is. */
export function prepareCounterThermalTicket(
  input: unknown,
  configuration: PrinterConfiguration,
  context: ReceiptDeliveryContext,
  copy: CounterCopy,
  client: BrandingClient = pageServiceClient,
  kind?: OperationKind,
): Promise<ThermalTicket> {
  return operationGuard.run(async () => {
    const counter = parseRecord(counterTicketInputSchema, input);
    context.assertCurrentScope();
    const settings = parseRecord(workspaceSettingsSchema, context.settings);
    const receipt = { mode: counter.mode, branchId: counter.order.scope.branchId };
    const branding = await ticketBranding(client, context, receipt, ORDER_SCOPE_REQUIRED_MESSAGE, kind);
    const logo =
      counter.mode === 'local'
        ? embeddedLogoDataUrl('thermal')
        : (branding?.thermalLogo ?? branding?.logo ?? normalizeImageDataUrl(settings.receipt.logo));
    const raster = await ticketLogoRaster(logo, configuration);
    context.assertCurrentScope();
    const texts = brandedTicketTexts(branding, settings);
    return buildWithinSerialWindow(configuration, raster, (logoRaster) =>
      buildCounterTicket(input, { ...configuration, ...texts, logoRaster }, copy),
    );
  }, kind);
}
