import { ChevronLeft, ChevronRight, Pause, Play } from 'lucide-react';
import { memo, useEffect, useState, type FocusEvent, type PointerEvent } from 'react';
import type { OrvixBanner } from '../../domain';
import { useScreenConditions } from './screenConditions';

export const CAROUSEL_NAME = 'Novedades del negocio';
export const CAROUSEL_ROLE = 'carrusel';
export const SLIDE_ROLE = 'diapositiva';
export const SLIDE_POSITION_INFIX = ' de ';
export const PREVIOUS_BANNER_LABEL = 'Banner anterior';
export const NEXT_BANNER_LABEL = 'Banner siguiente';
export const DOT_LABEL_PREFIX = 'Ver banner ';
export const PAUSE_BANNERS_LABEL = 'Pausar banners';
export const RESUME_BANNERS_LABEL = 'Reanudar banners';
export const BANNER_ROTATION_MS = 7_000;
const ARROW_ICON_SIZE = 18;
const PAUSE_ICON_SIZE = 16;
const MOUSE_POINTER = 'mouse';

export interface BannerCarouselProps {
  banners: readonly OrvixBanner[];
}

/** The business's banners as a rotating strip; shown only on a portrait screen. Kept while its banners stay. */
export const BannerCarousel = memo(function BannerCarousel({ banners }: BannerCarouselProps) {
  const { portrait, reducedMotion, visible } = useScreenConditions();
  const [index, setIndex] = useState(0);
  const [paused, setPaused] = useState(false);
  const [focused, setFocused] = useState(false);
  const [hovered, setHovered] = useState(false);
  const count = Math.max(1, banners.length);
  const current = index % count;
  const autoplay = portrait && visible && !reducedMotion && !paused && !focused && !hovered && banners.length >= 2;

  // Started anew on every change, so the first turn always comes a full period after (re)starting.
  useEffect(() => {
    if (!autoplay) return undefined;
    const timer = setInterval(() => setIndex((previous) => ((previous % count) + 1) % count), BANNER_ROTATION_MS);
    return () => clearInterval(timer);
  }, [autoplay, count]);

  if (banners.length === 0 || !portrait) return null;

  const choose = (chosen: number) => {
    setIndex((chosen + count) % count);
    setPaused(true);
  };
  const togglePause = () => {
    if (paused) {
      // The press on the button itself must not keep the rotation stopped.
      setFocused(false);
      setHovered(false);
    }
    setPaused(!paused);
  };
  const leaveFocus = (event: FocusEvent<HTMLElement>) => {
    if (!(event.relatedTarget instanceof Node) || !event.currentTarget.contains(event.relatedTarget)) setFocused(false);
  };
  const enterPointer = (event: PointerEvent<HTMLElement>) => {
    if (event.pointerType === MOUSE_POINTER) setHovered(true);
  };

  return (
    <section
      className="orvix-banner"
      aria-label={CAROUSEL_NAME}
      aria-roledescription={CAROUSEL_ROLE}
      onFocus={() => setFocused(true)}
      onBlur={leaveFocus}
      onPointerEnter={enterPointer}
      onPointerLeave={() => setHovered(false)}
    >
      <div
        className="orvix-banner-image"
        role="group"
        aria-roledescription={SLIDE_ROLE}
        aria-label={`${current + 1}${SLIDE_POSITION_INFIX}${banners.length}`}
        aria-live={autoplay ? 'off' : 'polite'}
      >
        {banners.map((banner, position) => (
          <img
            key={banner.id}
            className="orvix-banner-slide"
            data-active={position === current}
            src={banner.image}
            alt={banner.description}
            aria-hidden={position !== current}
            draggable={false}
            decoding="async"
          />
        ))}
      </div>
      {banners.length >= 2 ? (
        <div className="orvix-banner-controls">
          <button type="button" aria-label={PREVIOUS_BANNER_LABEL} onClick={() => choose(current - 1)}>
            <ChevronLeft size={ARROW_ICON_SIZE} aria-hidden="true" />
          </button>
          <div className="orvix-banner-dots">
            {banners.map((banner, position) => (
              <button
                key={banner.id}
                type="button"
                aria-label={`${DOT_LABEL_PREFIX}${position + 1}: ${banner.description}`}
                aria-current={position === current}
                onClick={() => choose(position)}
              />
            ))}
          </div>
          <button type="button" aria-label={NEXT_BANNER_LABEL} onClick={() => choose(current + 1)}>
            <ChevronRight size={ARROW_ICON_SIZE} aria-hidden="true" />
          </button>
          {reducedMotion ? null : (
            <button type="button" aria-label={paused ? RESUME_BANNERS_LABEL : PAUSE_BANNERS_LABEL} onClick={togglePause}>
              {paused ? <Play size={PAUSE_ICON_SIZE} aria-hidden="true" /> : <Pause size={PAUSE_ICON_SIZE} aria-hidden="true" />}
            </button>
          )}
        </div>
      ) : null}
    </section>
  );
});
