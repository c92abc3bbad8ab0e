// The terminal's presentation: the settings form, the banner editor with its picture preparation, and
// the banner strip the ordering screen shows.
export {
  OrvixPresentationForm,
  PRESENTATION_SAVED_TEXT,
  PRESENTATION_SAVE_FAILED_TEXT,
  SAVE_PRESENTATION_LABEL,
  RESET_PRESENTATION_LABEL,
} from './OrvixPresentationForm';
export {
  OrvixBannerSettings,
  BANNER_SETTINGS_NAME,
  BANNERS_SAVED_TEXT,
  BANNERS_CHANGED_TEXT,
  BANNER_OWNER_CHANGED_TEXT,
  SAVE_BANNERS_LABEL,
} from './OrvixBannerSettings';
export {
  prepareBannerImage,
  bannerCanvasSize,
  BANNER_JPEG_QUALITIES,
  IMAGE_DIMENSIONS_TEXT,
  IMAGE_INVALID_TEXT,
  IMAGE_LOAD_TIMEOUT_TEXT,
  IMAGE_TOO_DETAILED_TEXT,
  NO_DRAWING_CONTEXT_TEXT,
  NO_JPEG_ENCODER_TEXT,
} from './prepareBannerImage';
export { BannerCarousel, BANNER_ROTATION_MS, CAROUSEL_NAME, type BannerCarouselProps } from './BannerCarousel';
export { presentationOwnerKey, bannerOwnerKey } from './editingAccess';
export { useScreenConditions, PORTRAIT_QUERY, REDUCED_MOTION_QUERY, type ScreenConditions } from './screenConditions';
export { useActiveWorkspace, currentWorkspace } from './useActiveWorkspace';
