import type { OrvixBanner } from '../../domain';

export const BANNERS_LABEL = 'Novedades del negocio';

export interface BannerStripProps {
  banners: readonly OrvixBanner[];
}

/**
 * The place of the business's banners at the top of the menu: the first banner, still. The rotating
 * carousel takes this place with the same property.
 */
export function BannerStrip({ banners }: BannerStripProps) {
  const first = banners[0];
  if (!first) return null;
  return (
    <section className="orvix-banner" aria-label={BANNERS_LABEL}>
      <div className="orvix-banner-image">
        <img className="orvix-banner-slide" data-active="true" src={first.image} alt={first.description} draggable={false} decoding="async" />
      </div>
    </section>
  );
}
