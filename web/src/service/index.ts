// Service connection: the service origin and path rule, the terminal's device client and pairing codes.
export { SERVICE_ORIGIN } from './serviceOrigin';
export {
  validateServicePath,
  hasDotSegment,
  ServicePathError,
  INVALID_SERVICE_PATH_MESSAGE,
  FOREIGN_SERVICE_MESSAGE,
} from './servicePath';
export {
  OrvixDeviceClient,
  OrvixDeviceError,
  orvixDeviceClient,
  NATIVE_APP_REQUIRED_MESSAGE,
  UNREADABLE_REPLY_MESSAGE,
  UNVERIFIED_DEVICE_MESSAGE,
  CHECK_PAIRING_MESSAGE,
  type NativeCommands,
  type OrvixDeviceStatus,
  type DeviceServiceRequest,
  type DeviceServiceResponse,
} from './orvixDeviceClient';
export {
  orvixDeviceContextSchema,
  orvixDeviceRecordSchema,
  orvixDevicesStatusSchema,
  sessionContextSchema,
  registerRecordSchema,
  branchRefSchema,
  tenantWorkspaceSchema,
  serviceDocumentIdSchema,
  INVALID_DEVICE_CONTEXT_MESSAGE,
  unusableTerminalReason,
  type UnusableTerminalReason,
  type OrvixDeviceContext,
  type OrvixDeviceContextFields,
  type OrvixDeviceRecord,
  type SessionContext,
  type RegisterRecord,
} from './deviceContext';
export { createPairingCode, isPairingCode, PAIRING_ALPHABET, PAIRING_CODE_LENGTH, type PairingCode } from './pairingCode';
