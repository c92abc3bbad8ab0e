// @vitest-environment jsdom-after-start
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { act, waitFor } from '@testing-library/react';
import { expect, it } from 'vitest';

const shell = readFileSync(resolve(__dirname, '../index.html'), 'utf8');

it('the page shell is the register shell: language, character set, viewport, colour, title, root', () => {
  const page = new DOMParser().parseFromString(shell, 'text/html');
  expect(page.documentElement.lang).toBe('es');
  expect(page.querySelector('meta[charset]')?.getAttribute('charset')).toBe('UTF-8');
  expect(page.querySelector('link[rel=icon]')?.getAttribute('href')).toBe('/brand/zelto-app-icon.png');
  expect(page.querySelector('link[rel=icon]')?.getAttribute('type')).toBe('image/png');
  expect(page.querySelector('meta[name=viewport]')?.getAttribute('content')).toBe('width=device-width, initial-scale=1.0');
  expect(page.querySelector('meta[name=theme-color]')?.getAttribute('content')).toBe('#7928F5');
  expect(page.title).toBe('Quolvane Zelto · Register');
  expect(page.querySelector('script')?.getAttribute('type')).toBe('module');
  expect(page.body.children).toHaveLength(2);
  expect(page.getElementById('root')?.childElementCount).toBe(0);
});

// Loading the whole page takes a while on a busy machine.
const PAGE_IMPORT_LIMIT_MS = 120_000;

it(
  'the page root names the terminal at once, and outside the desktop shell offers pairing with the reason',
  async () => {
    document.documentElement.innerHTML = new DOMParser().parseFromString(shell, 'text/html').documentElement.innerHTML;
    expect(document.title).toBe('Quolvane Zelto · Register');
    await act(async () => {
      await import('./main');
    });
    expect(document.title).toBe('Quolvane Orvix');
    const root = document.getElementById('root')!;
    expect(root.textContent).toContain('Quolvane Orvix');
    await waitFor(() => expect(root.querySelector('[role=alert]')?.textContent).toBe('La vinculación requiere la aplicación Quolvane Orvix instalada.'));
    expect(root.querySelector('.orvix-activation')).not.toBeNull();
  },
  PAGE_IMPORT_LIMIT_MS,
);
