// Service connection: the service origin and path rule, the endpoint catalogue and standard transport, the
// session state and its errors, the terminal's device client and pairing codes.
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
export {
  QuolvaneApiError,
  apiError,
  apiErrorFromBody,
  API_ERROR_STATUS,
  DEFAULT_API_ERROR_MESSAGE,
  MAX_API_ERROR_MESSAGE_LENGTH,
  type ApiErrorCode,
  type ApiErrorExtras,
} from './apiError';
export {
  invalidResponseError,
  serviceEndpointLabel,
  UNKNOWN_ENDPOINT_LABEL,
  MAX_REPORTED_FIELDS,
  type ResponseIssue,
} from './invalidResponse';
export {
  initialServiceSessionState,
  createServiceSessionStore,
  canOperate,
  type ServiceSessionState,
  type ServiceScope,
  type ServiceStatus,
} from './sessionState';
export {
  ServiceEndpoints,
  servicePathWithId,
  servicePathWithQuery,
  INVALID_REMOTE_ID_MESSAGE,
  type ServiceEndpointKey,
} from './endpoints';
export {
  nativeServiceTransport,
  serviceTimeoutMs,
  DEFAULT_SERVICE_TIMEOUT_MS,
  MIN_SERVICE_TIMEOUT_MS,
  MAX_SERVICE_TIMEOUT_MS,
  MAX_REPLY_TEXT_LENGTH,
  NOT_JSON_REPLY_MESSAGE,
  REPLY_TOO_LARGE_MESSAGE,
  SERVICE_TIMEOUT_MESSAGE,
  type ServiceRequest,
  type ServiceResponse,
  type ServiceTransport,
} from './transport';
export { base64UrlEncode, createPkcePair, pkceChallenge, type PkcePair } from './pkce';
export { pageDeviceId, DEVICE_ID_STORAGE_KEY } from './pageDeviceId';
export * from './records';
export { orvixDeviceTransport } from './orvixDeviceTransport';
export {
  ServiceClient,
  serviceClient,
  ORVIX_DEVICES_PATHS,
  ORVIX_DEVICE_TOKEN_PLACEHOLDER,
  NO_CONNECTION_MESSAGE,
  SCOPE_CHANGED_MESSAGE,
  CHECK_DEVICE_PAIRING_MESSAGE,
  SIGN_IN_REQUIRED_MESSAGE,
  OPERATIONS_DISABLED_MESSAGE,
  PAIRING_CHANGED_MESSAGE,
  ORVIX_REGISTER_CHANGED_MESSAGE,
  ORVIX_OWNER_CHANGED_MESSAGE,
  ORVIX_RESPONSE_MISMATCH_MESSAGE,
  type OrvixOwner,
  type DeviceDescription,
  type ServiceClientOptions,
} from './serviceClient';
