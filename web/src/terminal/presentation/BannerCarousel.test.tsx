// @vitest-environment jsdom-after-start
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { OrvixBanner } from '../../domain';
import { testUuid } from '../../domain/testData';
import {
  BANNER_ROTATION_MS,
  BannerCarousel,
  NEXT_BANNER_LABEL,
  PAUSE_BANNERS_LABEL,
  PREVIOUS_BANNER_LABEL,
  RESUME_BANNERS_LABEL,
} from './BannerCarousel';
import { PORTRAIT_QUERY, REDUCED_MOTION_QUERY } from './screenConditions';

// The carousel only shows the pictures' sources and texts; any text stands in for a prepared image.
const banner = (description: string): OrvixBanner => ({ id: testUuid(), image: `data:image/jpeg;base64,${description}`, description });
const THREE = [banner('Uno'), banner('Dos'), banner('Tres')];

const screenState = { portrait: true, reducedMotion: false, hidden: false };
const listeners = new Map<string, Set<() => void>>();

function fireScreenChange(change: Partial<typeof screenState>) {
  act(() => {
    const { hidden } = screenState;
    Object.assign(screenState, change);
    if (change.hidden !== undefined && change.hidden !== hidden) document.dispatchEvent(new Event('visibilitychange'));
    for (const listener of [...listeners.values()].flatMap((set) => [...set])) listener();
  });
}

// jsdom has no pointer events; the carousel tells a mouse from a touch by their pointer type.
class TestPointerEvent extends MouseEvent {
  readonly pointerType: string;
  constructor(type: string, init: PointerEventInit = {}) {
    super(type, init);
    this.pointerType = init.pointerType ?? '';
  }
}

function listenerCount(): number {
  return [...listeners.values()].reduce((total, set) => total + set.size, 0);
}

beforeEach(() => {
  vi.useFakeTimers();
  Object.assign(screenState, { portrait: true, reducedMotion: false, hidden: false });
  listeners.clear();
  vi.stubGlobal('PointerEvent', TestPointerEvent);
  vi.stubGlobal('matchMedia', (query: string) => ({
    get matches() {
      if (query === PORTRAIT_QUERY) return screenState.portrait;
      if (query === REDUCED_MOTION_QUERY) return screenState.reducedMotion;
      return false;
    },
    addEventListener: (_type: string, listener: () => void) => {
      if (!listeners.has(query)) listeners.set(query, new Set());
      listeners.get(query)!.add(listener);
    },
    removeEventListener: (_type: string, listener: () => void) => listeners.get(query)?.delete(listener),
  }));
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (screenState.hidden ? 'hidden' : 'visible') });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const activeDescription = () => document.querySelector('.orvix-banner-slide[data-active="true"]')?.getAttribute('alt');
const slideGroup = () => screen.getByRole('group', { name: /de/ });
const wait = (ms: number) => act(() => vi.advanceTimersByTime(ms));
const carousel = () => document.querySelector('.orvix-banner')!;

describe('the banner strip', () => {
  it('turns every seven seconds, wrapping to the first, with one picture active and named', () => {
    render(<BannerCarousel banners={THREE} />);
    expect(activeDescription()).toBe('Uno');
    expect(slideGroup().getAttribute('aria-label')).toBe('1 de 3');
    expect(slideGroup().getAttribute('aria-live')).toBe('off');
    wait(BANNER_ROTATION_MS - 1);
    expect(activeDescription()).toBe('Uno');
    wait(1);
    expect(activeDescription()).toBe('Dos');
    wait(2 * BANNER_ROTATION_MS);
    expect(activeDescription()).toBe('Uno');
    const hidden = [...document.querySelectorAll('.orvix-banner-slide')].map((image) => image.getAttribute('aria-hidden'));
    expect(hidden).toEqual(['false', 'true', 'true']);
    expect(screen.getByRole('button', { name: 'Ver banner 1: Uno' }).getAttribute('aria-current')).toBe('true');
  });

  it('shows one banner without controls and never turns it', () => {
    render(<BannerCarousel banners={[banner('Solo')]} />);
    wait(3 * BANNER_ROTATION_MS);
    expect(activeDescription()).toBe('Solo');
    expect(document.querySelector('.orvix-banner-controls')).toBeNull();
  });

  it('renders nothing without banners', () => {
    render(<BannerCarousel banners={[]} />);
    expect(document.querySelector('.orvix-banner')).toBeNull();
  });

  it('stops while a mouse is over it and resumes with a full wait when it leaves; a touch does not stop it', () => {
    render(<BannerCarousel banners={THREE} />);
    wait(BANNER_ROTATION_MS - 1000);
    fireEvent.pointerEnter(carousel(), { pointerType: 'mouse' });
    wait(2 * BANNER_ROTATION_MS);
    expect(activeDescription()).toBe('Uno');
    expect(slideGroup().getAttribute('aria-live')).toBe('polite');
    fireEvent.pointerLeave(carousel(), { pointerType: 'mouse' });
    wait(BANNER_ROTATION_MS - 1);
    expect(activeDescription()).toBe('Uno');
    wait(1);
    expect(activeDescription()).toBe('Dos');

    for (const pointerType of ['touch', 'pen']) {
      fireEvent.pointerEnter(carousel(), { pointerType });
      fireEvent.pointerDown(carousel().querySelector('img')!, { pointerType });
    }
    wait(BANNER_ROTATION_MS);
    expect(activeDescription()).toBe('Tres');
  });

  it('stops while focus is inside and resumes once it leaves for outside', () => {
    render(
      <>
        <BannerCarousel banners={THREE} />
        <button type="button">Fuera</button>
      </>,
    );
    act(() => screen.getByRole('button', { name: NEXT_BANNER_LABEL }).focus());
    act(() => screen.getByRole('button', { name: PREVIOUS_BANNER_LABEL }).focus());
    wait(2 * BANNER_ROTATION_MS);
    expect(activeDescription()).toBe('Uno');
    act(() => screen.getByRole('button', { name: 'Fuera' }).focus());
    wait(BANNER_ROTATION_MS);
    expect(activeDescription()).toBe('Dos');
  });

  it('a manual choice stops the rotation until resumed, which waits a full period again', () => {
    render(<BannerCarousel banners={THREE} />);
    fireEvent.click(screen.getByRole('button', { name: PREVIOUS_BANNER_LABEL }));
    expect(activeDescription()).toBe('Tres');
    fireEvent.click(screen.getByRole('button', { name: NEXT_BANNER_LABEL }));
    expect(activeDescription()).toBe('Uno');
    fireEvent.click(screen.getByRole('button', { name: 'Ver banner 2: Dos' }));
    wait(3 * BANNER_ROTATION_MS);
    expect(activeDescription()).toBe('Dos');
    // The press focused the button and the pointer may still be over it: resuming clears both.
    const resume = screen.getByRole('button', { name: RESUME_BANNERS_LABEL });
    fireEvent.pointerEnter(carousel(), { pointerType: 'mouse' });
    act(() => resume.focus());
    fireEvent.click(resume);
    expect(screen.getByRole('button', { name: PAUSE_BANNERS_LABEL })).toBeTruthy();
    wait(BANNER_ROTATION_MS - 1);
    expect(activeDescription()).toBe('Dos');
    wait(1);
    expect(activeDescription()).toBe('Tres');
    fireEvent.click(screen.getByRole('button', { name: PAUSE_BANNERS_LABEL }));
    wait(2 * BANNER_ROTATION_MS);
    expect(activeDescription()).toBe('Tres');
  });

  it('never turns under reduced motion and offers no pause button, while the arrows and dots still work', () => {
    screenState.reducedMotion = true;
    render(<BannerCarousel banners={THREE} />);
    wait(3 * BANNER_ROTATION_MS);
    expect(activeDescription()).toBe('Uno');
    expect(screen.queryByRole('button', { name: PAUSE_BANNERS_LABEL })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: NEXT_BANNER_LABEL }));
    expect(activeDescription()).toBe('Dos');
    fireEvent.click(screen.getByRole('button', { name: 'Ver banner 3: Tres' }));
    expect(activeDescription()).toBe('Tres');
    expect(screen.queryByRole('button', { name: RESUME_BANNERS_LABEL })).toBeNull();
  });

  it('leaves in landscape and comes back in portrait; a hidden page does not turn', () => {
    render(<BannerCarousel banners={THREE} />);
    fireScreenChange({ portrait: false });
    expect(document.querySelector('.orvix-banner')).toBeNull();
    wait(2 * BANNER_ROTATION_MS);
    fireScreenChange({ portrait: true });
    expect(activeDescription()).toBe('Uno');

    wait(BANNER_ROTATION_MS - 1000);
    fireScreenChange({ hidden: true });
    wait(3 * BANNER_ROTATION_MS);
    expect(activeDescription()).toBe('Uno');
    fireScreenChange({ hidden: false });
    wait(BANNER_ROTATION_MS);
    expect(activeDescription()).toBe('Dos');
  });

  it('shares one set of screen listeners among carousels and drops them when none is shown', () => {
    const add = vi.spyOn(document, 'addEventListener');
    const { rerender, unmount } = render(
      <>
        <BannerCarousel banners={THREE} />
        <BannerCarousel banners={THREE} />
      </>,
    );
    expect(listenerCount()).toBe(2);
    expect(add.mock.calls.filter(([type]) => type === 'visibilitychange')).toHaveLength(1);
    rerender(<BannerCarousel banners={THREE} />);
    expect(listenerCount()).toBe(2);
    unmount();
    expect(listenerCount()).toBe(0);
  });
});
