import { useState } from 'react';
import { productPhotoSource } from './productPhotoSource';

export const NO_PHOTO_LABEL = 'Sin fotografía';
const NO_PHOTO_KEY = 'no-photo';

export interface ProductThumbnailProps {
  src?: string | null;
  alt?: string;
  compact?: boolean;
  label?: string;
}

function PictureIcon() {
  return (
    <svg viewBox="0 0 24 24" width="24" height="24" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round">
      <rect x="3" y="3" width="18" height="18" rx="2" />
      <circle cx="9" cy="9" r="2" />
      <path d="m21 15-3.1-3.1a2 2 0 0 0-2.8 0L6 21" />
    </svg>
  );
}

interface PictureProps extends Required<Omit<ProductThumbnailProps, 'src'>> {
  photo: string | undefined;
}

function Picture({ photo, alt, compact, label }: PictureProps) {
  const [failed, setFailed] = useState(false);
  if (photo === undefined || failed) {
    return (
      <div className="product-thumbnail-placeholder" aria-hidden="true">
        <PictureIcon />
        <span>{label}</span>
      </div>
    );
  }
  return (
    <img
      className={compact ? 'product-thumbnail is-compact' : 'product-thumbnail'}
      src={photo}
      alt={alt}
      loading="lazy"
      decoding="async"
      draggable={false}
      onError={() => setFailed(true)}
    />
  );
}

/** A product's picture in lists and cards, or a labelled placeholder when it has none or it fails to load. */
export function ProductThumbnail({ src, alt = '', compact = false, label = NO_PHOTO_LABEL }: ProductThumbnailProps) {
  const photo = productPhotoSource(src);
  // Keyed by the source so a new picture gets its own chance to load after an earlier one failed.
  return <Picture key={photo ?? NO_PHOTO_KEY} photo={photo} alt={alt} compact={compact} label={label} />;
}
