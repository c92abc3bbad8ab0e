import { z } from 'zod';
import { QuolvaneApiError } from '../service/apiError';
import type { ServiceClient } from '../service/serviceClient';
import type { OperationKind } from '../shell/operationGuard';
import { normalizeImageDataUrl } from './imageDataUrl';
import { assertReceiptScope, receiptOwnerKey, SCOPE_CHANGED_CODE, type ReceiptScope } from './receiptScope';

export const BRANDING_UNAVAILABLE_MESSAGE = 'No se pudo obtener la identidad del comprobante.';
export const BRANDING_LOGO_PATH = '/api/tenant/branding/logo';
export const MAX_BRANDING_NAME_LENGTH = 160;
export const MAX_BRANDING_ADDRESS_LENGTH = 500;
const BRANDING_UNAVAILABLE_STATUS = 502;

// C0 controls, DEL and C1 controls would reach the printer as commands.
const CONTROL_CHARACTERS = /[\u0000-\u001f\u007f-\u009f]/g;
const COLOR_PATTERN = /^#(?:[0-9a-f]{3}|[0-9a-f]{6})$/i;

/** The business identity a receipt prints, for the one scope it was read for. */
export interface ReceiptBranding {
  ownerKey: string;
  tenantName: string;
  branchName: string;
  branchAddress: string;
  logo: string | null;
  darkLogo: string | null;
  thermalLogo: string | null;
  primaryColor: string | null;
  secondaryColor: string | null;
}

/** What resolving the branding reads of the service client. */
export type BrandingClient = Pick<ServiceClient, 'store' | 'branding' | 'posConfigurationRequest'>;

// Every member may hold anything; only the ones read here matter.
const brandingReplySchema = z.object({ data: z.record(z.string(), z.unknown()) });
const logoReplySchema = z.record(z.string(), z.unknown());
type Members = Record<string, unknown>;

/** Text of a branding member: controls as spaces, trimmed, at most `limit` code points; anything else is empty. */
export function cleanBrandingText(value: unknown, limit: number): string {
  if (typeof value !== 'string') return '';
  const cleaned = value.replace(CONTROL_CHARACTERS, ' ').trim();
  const codePoints = [...cleaned];
  return codePoints.length <= limit ? cleaned : codePoints.slice(0, limit).join('');
}

function brandingColor(value: unknown): string | null {
  if (typeof value !== 'string') return null;
  const color = value.trim();
  return COLOR_PATTERN.test(color) ? color : null;
}

function isScopeChange(outcome: PromiseSettledResult<unknown>): outcome is PromiseRejectedResult {
  return outcome.status === 'rejected' && outcome.reason instanceof QuolvaneApiError && outcome.reason.code === SCOPE_CHANGED_CODE;
}

/**
 * The branding of a live receipt's scope: the service's branding and branding-logo replies, read at
 * the same time. Either may be missing; both missing is an error, as is a scope that changed meanwhile.
 */
export async function resolveReceiptBranding(client: BrandingClient, scope: ReceiptScope, kind?: OperationKind): Promise<ReceiptBranding> {
  assertReceiptScope(client, scope);
  const [brandingOutcome, logoOutcome] = await Promise.allSettled([
    client.branding(kind),
    client.posConfigurationRequest(BRANDING_LOGO_PATH, logoReplySchema, 'GET', undefined, kind),
  ]);
  assertReceiptScope(client, scope);
  for (const outcome of [brandingOutcome, logoOutcome]) if (isScopeChange(outcome)) throw outcome.reason;

  const shaped = brandingOutcome.status === 'fulfilled' ? brandingReplySchema.safeParse(brandingOutcome.value) : null;
  const branding: Members | null = shaped?.success ? shaped.data.data : null;
  const logos: Members | null = logoOutcome.status === 'fulfilled' ? logoOutcome.value : null;
  if (branding === null && logos === null) {
    throw new QuolvaneApiError(BRANDING_UNAVAILABLE_MESSAGE, BRANDING_UNAVAILABLE_STATUS);
  }
  const named = branding ?? {};
  const logoReply = logos ?? {};
  return {
    ownerKey: receiptOwnerKey(scope),
    tenantName: cleanBrandingText(named.tenantName, MAX_BRANDING_NAME_LENGTH),
    branchName: cleanBrandingText(named.branchName, MAX_BRANDING_NAME_LENGTH),
    branchAddress: cleanBrandingText(named.branchAddress, MAX_BRANDING_ADDRESS_LENGTH),
    logo: normalizeImageDataUrl(named.logoBase64, named.logoMimeType) ?? normalizeImageDataUrl(logoReply.logo_base64),
    darkLogo: normalizeImageDataUrl(named.darkLogoBase64) ?? normalizeImageDataUrl(logoReply.logo_dark_base64),
    thermalLogo: normalizeImageDataUrl(named.thermalLogoBase64) ?? normalizeImageDataUrl(logoReply.logo_thermal_base64),
    primaryColor: brandingColor(logoReply.primary_color),
    secondaryColor: brandingColor(logoReply.secondary_color),
  };
}
