// @vitest-environment jsdom
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { act } from '@testing-library/react';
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

it('the page root names the terminal as soon as it starts', async () => {
  document.documentElement.innerHTML = new DOMParser().parseFromString(shell, 'text/html').documentElement.innerHTML;
  expect(document.title).toBe('Quolvane Zelto · Register');
  await act(async () => {
    await import('./main');
  });
  expect(document.title).toBe('Quolvane Orvix');
  expect(document.getElementById('root')?.textContent).toContain('Quolvane Orvix');
});
