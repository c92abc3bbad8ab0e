// What the branded thermal tickets share: the receipt's branding, its logo raster and the serial time rule.
import type { WorkspaceMode, WorkspaceSettings } from '../domain';
import type { OperationKind } from '../shell/operationGuard';
import type { ReceiptDeliveryContext } from './deliveryContext';
import { PrintingError } from './errors';
import { rasterizeLogo } from './logoImage';
import type { LogoRaster } from './logoRaster';
import type { PrinterConfiguration } from './printerConfiguration';
import { resolveReceiptBranding, type BrandingClient, type ReceiptBranding } from './receiptBranding';
import { liveReceiptScope } from './receiptScope';
import { leavesWithinSerialWindow } from './serialWindow';
import type { ThermalTicket } from './thermalTicketBuilder';

export const SALE_SCOPE_REQUIRED_MESSAGE = 'Conecta la cuenta y sucursal del comprobante.';
export const ORDER_SCOPE_REQUIRED_MESSAGE = 'Conecta la cuenta y sucursal del pedido.';
const SEVEN_DATA_BITS = 7;

/** The branding of a live receipt's scope, none for demonstration and local receipts. */
export async function ticketBranding(
  client: BrandingClient,
  context: ReceiptDeliveryContext,
  receipt: { mode: WorkspaceMode; branchId: string },
  withoutScopeMessage: string,
  kind?: OperationKind,
): Promise<ReceiptBranding | null> {
  const scope = liveReceiptScope(client, { mode: receipt.mode, actorId: context.actorId, branchId: receipt.branchId });
  if (receipt.mode === 'live' && scope === null) throw new PrintingError(withoutScopeMessage);
  const branding = scope === null ? null : await resolveReceiptBranding(client, scope, kind);
  context.assertCurrentScope();
  return branding;
}

/** Names, address and footer of a ticket: the service's branding first, the workspace's receipt settings next. */
export function brandedTicketTexts(branding: ReceiptBranding | null, settings: WorkspaceSettings, operatorName?: string) {
  // An empty name leaves the ticket's own default (or the order's branch) in place.
  const orDefault = (text: string | undefined) => (text ? text : undefined);
  return {
    businessName: orDefault(branding?.tenantName) ?? orDefault(settings.receipt.businessName.trim()),
    branchName: orDefault(branding?.branchName),
    branchAddress: orDefault(branding?.branchAddress),
    footer: settings.receipt.footer,
    operatorName: orDefault(operatorName),
    timeZone: settings.timezone,
  };
}

/** The logo's raster, none on a 7-bit serial line: a raster needs every bit of each byte. */
export async function ticketLogoRaster(logo: string | null, configuration: PrinterConfiguration): Promise<LogoRaster | null> {
  const sevenBitSerial = configuration.mode === 'serial' && configuration.serialDataBits === SEVEN_DATA_BITS;
  if (logo === null || sevenBitSerial) return null;
  return rasterizeLogo(logo, configuration);
}

/**
 * The ticket with its logo, or without it when a serial line could not send the larger ticket within
 * the native write window: a ticket without its logo prints, one that is too slow is refused.
 */
export function buildWithinSerialWindow(
  configuration: PrinterConfiguration,
  raster: LogoRaster | null,
  build: (logoRaster: LogoRaster | undefined) => ThermalTicket,
): ThermalTicket {
  if (raster === null) return build(undefined);
  const ticket = build(raster);
  return leavesWithinSerialWindow(configuration, ticket.data.length) ? ticket : build(undefined);
}
