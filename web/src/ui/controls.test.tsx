// @vitest-environment jsdom-after-start
import { act, cleanup, fireEvent, render, renderHook, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Button } from './Button';
import { mergeClassNames } from './classNames';
import { DialogShell, CLOSE_DIALOG_LABEL, OPERATOR_DIALOG_LAYER } from './DialogShell';
import { OrvixLogo } from './OrvixLogo';
import { useOnlineStatus } from './onlineStatus';
import { DEFAULT_PREFERENCES, PREFERENCES_STORAGE_KEY, createPreferencesStore, preferencesStore, readStoredPreferences } from './preferences';
import { normalizeSearchText } from './searchText';
import { DARK_SCHEME_QUERY, useResolvedTheme } from './theme';

afterEach(cleanup);

describe('stored preferences', () => {
  beforeEach(() => localStorage.clear());

  it.each([
    ['nothing stored', null, DEFAULT_PREFERENCES],
    ['not JSON', '{', DEFAULT_PREFERENCES],
    ['version 2', JSON.stringify({ state: { theme: 'dark', density: 'compact' }, version: 2 }), DEFAULT_PREFERENCES],
    ['an unlisted theme', JSON.stringify({ state: { theme: 'sepia', density: 'compact' }, version: 1 }), DEFAULT_PREFERENCES],
    ['a missing density', JSON.stringify({ state: { theme: 'dark' }, version: 1 }), DEFAULT_PREFERENCES],
    [
      'valid fields beside foreign ones',
      JSON.stringify({ state: { theme: 'dark', density: 'compact', font: 'big' }, version: 1 }),
      { theme: 'dark', density: 'compact' },
    ],
  ])('%s gives %j', (_case, stored, expected) => {
    if (stored !== null) localStorage.setItem(PREFERENCES_STORAGE_KEY, stored);
    expect(readStoredPreferences(localStorage)).toEqual(expected);
  });

  it('rewrites the whole record after each change', () => {
    const store = createPreferencesStore(localStorage);
    store.getState().setTheme('dark');
    store.getState().setDensity('compact');
    expect(JSON.parse(localStorage.getItem(PREFERENCES_STORAGE_KEY)!)).toEqual({
      state: { theme: 'dark', density: 'compact' },
      version: 1,
    });
    expect(createPreferencesStore(localStorage).getState().theme).toBe('dark');
  });
});

describe('resolved theme', () => {
  let systemDark = false;
  const listeners = new Set<() => void>();

  beforeEach(() => {
    systemDark = false;
    listeners.clear();
    vi.stubGlobal('matchMedia', (query: string) => ({
      get matches() {
        return query === DARK_SCHEME_QUERY && systemDark;
      },
      addEventListener: (_type: string, listener: () => void) => listeners.add(listener),
      removeEventListener: (_type: string, listener: () => void) => listeners.delete(listener),
    }));
    preferencesStore.setState({ theme: 'system' });
  });
  afterEach(() => vi.unstubAllGlobals());

  it('follows the system live while the preference is "system"', () => {
    const { result } = renderHook(() => useResolvedTheme());
    expect(result.current).toBe('light');
    expect(document.documentElement.getAttribute('data-theme')).toBe('light');
    act(() => {
      systemDark = true;
      for (const listener of listeners) listener();
    });
    expect(result.current).toBe('dark');
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
    expect(document.documentElement.style.colorScheme).toBe('dark');
  });

  it('keeps a chosen theme whatever the system says', () => {
    systemDark = true;
    const { result } = renderHook(() => useResolvedTheme());
    act(() => preferencesStore.getState().setTheme('light'));
    expect(result.current).toBe('light');
    expect(document.documentElement.getAttribute('data-theme')).toBe('light');
  });
});

describe('online flag', () => {
  afterEach(() => vi.restoreAllMocks());

  it('follows the window events', () => {
    const onLine = vi.spyOn(navigator, 'onLine', 'get').mockReturnValue(true);
    const { result } = renderHook(() => useOnlineStatus());
    expect(result.current).toBe(true);
    onLine.mockReturnValue(false);
    act(() => void window.dispatchEvent(new Event('offline')));
    expect(result.current).toBe(false);
    onLine.mockReturnValue(true);
    act(() => void window.dispatchEvent(new Event('online')));
    expect(result.current).toBe(true);
  });
});

describe('search text', () => {
  it('matches names written with accents or capitals', () => {
    const typed = normalizeSearchText('  cafe ');
    for (const name of ['Café americano', 'CAFÉ', 'cafe\u0301']) {
      expect(normalizeSearchText(name).includes(typed)).toBe(true);
    }
    expect(normalizeSearchText('Sándwich Ñ')).toBe('sandwich n');
  });
});

describe('Button and logo', () => {
  it('carries the variant, size and caller classes', () => {
    render(<Button variant="outline" size="icon" className="extra" aria-label="Ayuda" />);
    const button = screen.getByRole('button', { name: 'Ayuda' });
    expect(button.className.split(' ')).toEqual(['button', 'button-outline', 'button-icon', 'extra']);
  });

  it('lets a later conflicting utility class win', () => {
    expect(mergeClassNames('px-2 button', false && 'hidden', 'px-4')).toBe('button px-4');
  });

  it('defaults to the primary variant and lends itself to its child with asChild', () => {
    render(
      <>
        <Button>Guardar</Button>
        <Button asChild variant="ghost" size="sm">
          <a href="/ajustes">Ajustes</a>
        </Button>
      </>,
    );
    expect(screen.getByRole('button', { name: 'Guardar' }).className).toBe('button button-primary');
    const link = screen.getByRole('link', { name: 'Ajustes' });
    expect(link.className).toBe('button button-ghost button-small');
  });

  it.each([
    [false, 'orvix-official-logo', '/brand/orvix-color.svg', '/brand/orvix-white.svg'],
    [true, 'orvix-official-logo orvix-official-logo-vertical', '/brand/orvix-vertical-color.svg', '/brand/orvix-vertical-white.svg'],
  ])('logo vertical=%s', (vertical, wrapper, light, dark) => {
    const { container } = render(<OrvixLogo vertical={vertical} />);
    expect(container.firstElementChild!.className).toBe(wrapper);
    const images = [...container.querySelectorAll('img')];
    expect(images.map((image) => [image.className, image.getAttribute('src'), image.alt])).toEqual([
      ['orvix-official-logo-light', light, 'Quolvane Orvix'],
      ['orvix-official-logo-dark', dark, 'Quolvane Orvix'],
    ]);
  });
});

describe('DialogShell', () => {
  function shell(busy: boolean, onClose = vi.fn()) {
    render(
      <DialogShell title="Acceso" description="Describe el acceso." onClose={onClose} busy={busy} wide>
        <p>Contenido</p>
      </DialogShell>,
    );
    return onClose;
  }

  it('frames the content with a named, described dialog above the customer dialogs', () => {
    shell(false);
    const dialog = screen.getByRole('dialog', { name: 'Acceso' });
    expect(dialog.className).toBe('dialog-content dialog-wide');
    expect(dialog.getAttribute('aria-busy')).toBe('false');
    expect(dialog.style.zIndex).toBe(String(OPERATOR_DIALOG_LAYER));
    expect(screen.getByText('Describe el acceso.').className).toBe('sr-only');
    expect(document.querySelector('.dialog-overlay')).not.toBeNull();
    expect(screen.getByText('Contenido')).toBeTruthy();
  });

  it('closes by the button or Escape, never by a press outside', () => {
    const onClose = shell(false);
    fireEvent.pointerDown(document.querySelector('.dialog-overlay')!);
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole('button', { name: CLOSE_DIALOG_LABEL }));
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it('stays open while busy', () => {
    const onClose = shell(true);
    const close = screen.getByRole('button', { name: CLOSE_DIALOG_LABEL }) as HTMLButtonElement;
    expect(close.disabled).toBe(true);
    expect(close.className).toBe('button button-ghost button-icon');
    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    fireEvent.click(close);
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.getByRole('dialog').getAttribute('aria-busy')).toBe('true');
  });
});
