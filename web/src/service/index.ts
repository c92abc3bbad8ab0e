// Service connection: the service origin and path rule.
export { SERVICE_ORIGIN } from './serviceOrigin';
export {
  validateServicePath,
  hasDotSegment,
  ServicePathError,
  INVALID_SERVICE_PATH_MESSAGE,
  FOREIGN_SERVICE_MESSAGE,
} from './servicePath';
