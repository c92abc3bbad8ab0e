import type { OrvixDeviceContext } from './deviceContext';
import type { OrvixDeviceClient } from './orvixDeviceClient';
import type { ServiceTransport } from './transport';

/**
 * The paired terminal's way to the service: every request becomes a device request of the held
 * context's device. Only the path, method and body travel; the native side authenticates the call as
 * the terminal, so the page's headers and time-outs stay behind. Without a held context the device
 * id is empty, which the device client refuses before anything is sent.
 */
export function orvixDeviceTransport(
  deviceClient: OrvixDeviceClient,
  heldContext: () => OrvixDeviceContext | null,
): ServiceTransport {
  return async (request) => {
    const deviceRequest = request.body === undefined
      ? { path: request.path, method: request.method }
      : { path: request.path, method: request.method, body: request.body };
    try {
      return await deviceClient.request(deviceRequest, heldContext()?.device.documentId ?? '', request.kind);
    } catch (failure) {
      // The bridge rejects with the native sentence as a bare string; callers read `message`.
      throw typeof failure === 'string' ? new Error(failure) : failure;
    }
  };
}
