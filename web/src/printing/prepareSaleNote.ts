import type { Sale } from '../domain';
import { serviceClient as pageServiceClient } from '../service/serviceClient';
import { operationGuard, type OperationKind } from '../shell/operationGuard';
import {
  brandedTicketTexts,
  buildWithinSerialWindow,
  SALE_SCOPE_REQUIRED_MESSAGE,
  ticketBranding,
  ticketLogoRaster,
} from './brandedTicket';
import type { ReceiptDeliveryContext } from './deliveryContext';
import { embeddedLogoDataUrl } from './embeddedLogos';
import type { PrinterConfiguration } from './printerConfiguration';
import type { BrandingClient } from './receiptBranding';
import { buildSaleNoteTicket } from './saleNoteTicket';
import type { ThermalTicket } from './thermalTicketBuilder';

/** The sale note as the printer gets it: the business's branding and logo, in the receipt's own scope. */
export function prepareSaleNoteTicket(
  sale: Sale,
  configuration: PrinterConfiguration,
  context: ReceiptDeliveryContext,
  client: BrandingClient = pageServiceClient,
  kind?: OperationKind,
): Promise<ThermalTicket> {
  // The slot keeps an update from starting while the note is read and drawn; `kind` says for whom.
  return operationGuard.run(async () => {
    context.assertCurrentScope();
    const receipt = { mode: sale.mode, branchId: sale.order.scope.branchId };
    const branding = await ticketBranding(client, context, receipt, SALE_SCOPE_REQUIRED_MESSAGE, kind);
    const logo = sale.mode === 'local' ? embeddedLogoDataUrl('thermal') : (branding?.thermalLogo ?? branding?.logo ?? null);
    const raster = await ticketLogoRaster(logo, configuration);
    context.assertCurrentScope();
    const texts = brandedTicketTexts(branding, context.settings, context.operatorName);
    return buildWithinSerialWindow(configuration, raster, (logoRaster) =>
      buildSaleNoteTicket(sale, { ...configuration, ...texts, logoRaster }),
    );
  }, kind);
}
