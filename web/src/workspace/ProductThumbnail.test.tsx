// @vitest-environment jsdom-after-start
import { cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { ProductThumbnail } from './ProductThumbnail';

afterEach(cleanup);

function placeholder(container: HTMLElement) {
  return container.querySelector('.product-thumbnail-placeholder');
}

describe('ProductThumbnail', () => {
  it('shows the photo lazily, decoded asynchronously and not draggable', () => {
    const { container } = render(<ProductThumbnail src="https://cdn.example/latte.webp" alt="Latte" compact />);
    const image = container.querySelector('img')!;
    expect(image.getAttribute('src')).toBe('https://cdn.example/latte.webp');
    expect(image.getAttribute('alt')).toBe('Latte');
    expect(image.className).toBe('product-thumbnail is-compact');
    expect(image.getAttribute('loading')).toBe('lazy');
    expect(image.getAttribute('decoding')).toBe('async');
    expect(image.getAttribute('draggable')).toBe('false');
    expect(placeholder(container)).toBeNull();
  });

  it.each([undefined, null, '', '   ', '/images/product-placeholder.svg', '/brand/quolvane-light.svg'])(
    'shows the placeholder for the source %j',
    (src) => {
      const { container } = render(<ProductThumbnail src={src} />);
      expect(container.querySelector('img')).toBeNull();
      const block = placeholder(container)!;
      expect(block.getAttribute('aria-hidden')).toBe('true');
      expect(block.textContent).toBe('Sin fotografía');
      expect(block.querySelector('svg')).not.toBeNull();
    },
  );

  it('falls back to the placeholder when the photo fails, and tries a new source afresh', () => {
    const { container, rerender } = render(<ProductThumbnail src="/images/latte.webp" label="Latte sin foto" />);
    fireEvent.error(container.querySelector('img')!);
    expect(container.querySelector('img')).toBeNull();
    expect(placeholder(container)!.textContent).toBe('Latte sin foto');
    rerender(<ProductThumbnail src="/images/mocha.webp" label="Latte sin foto" />);
    expect(container.querySelector('img')!.className).toBe('product-thumbnail');
  });
});
