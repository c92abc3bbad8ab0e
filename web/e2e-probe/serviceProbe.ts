// Test builds only: scenarios of real page code that the window test imports
// from /e2e-probe/service-probe.js and runs against the fake service, through
// the real bridge and native commands. Each export is one async scenario.
import { type DeviceServiceResponse, type OrvixDeviceContext, orvixDeviceClient } from '../src/service';

/** Pairs this terminal with a code the service holds open. */
export async function pair(code: string, name: string): Promise<void> {
  await orvixDeviceClient.activate(code, name);
}

/** The paired terminal's context, validated. */
export async function context(): Promise<OrvixDeviceContext> {
  return orvixDeviceClient.context();
}

/** The first product page, read through the terminal's device path. */
export async function readProducts(deviceDocumentId: string): Promise<DeviceServiceResponse> {
  return orvixDeviceClient.request({ path: '/api/mobile/pos/products', method: 'GET' }, deviceDocumentId);
}
