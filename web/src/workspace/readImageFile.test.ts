// @vitest-environment jsdom-after-start
import { afterEach, describe, expect, it, vi } from 'vitest';
import { IMAGE_FILE_RULE_MESSAGE, IMAGE_NOT_COMPATIBLE_MESSAGE, IMAGE_READ_FAILED_MESSAGE, readImageFile } from './readImageFile';

const PNG_BYTES = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13]);
const MAX_BYTES = 2_097_152;

function file(bytes: Uint8Array<ArrayBuffer> | number, type: string): File {
  const content = typeof bytes === 'number' ? new Uint8Array(bytes) : bytes;
  return new File([content], 'foto', { type });
}

afterEach(() => vi.restoreAllMocks());

describe('readImageFile', () => {
  it('reads a PNG as a data URL', async () => {
    await expect(readImageFile(file(PNG_BYTES, 'image/png'))).resolves.toBe(`data:image/png;base64,${btoa(String.fromCharCode(...PNG_BYTES))}`);
  });

  it.each([
    ['a GIF', file(PNG_BYTES, 'image/gif')],
    ['an SVG', file(PNG_BYTES, 'image/svg+xml')],
    ['a file without type', file(PNG_BYTES, '')],
    ['an empty file', file(0, 'image/png')],
    ['a file over 2 MB', file(MAX_BYTES + 1, 'image/jpeg')],
  ])('refuses %s before reading it', async (_, chosen) => {
    const read = vi.spyOn(FileReader.prototype, 'readAsDataURL');
    await expect(readImageFile(chosen)).rejects.toThrow(IMAGE_FILE_RULE_MESSAGE);
    expect(read).not.toHaveBeenCalled();
  });

  it('refuses bytes that are not the declared picture type', async () => {
    await expect(readImageFile(file(PNG_BYTES, 'image/jpeg'))).rejects.toThrow(IMAGE_NOT_COMPATIBLE_MESSAGE);
    await expect(readImageFile(file(MAX_BYTES, 'image/webp'))).rejects.toThrow(IMAGE_NOT_COMPATIBLE_MESSAGE);
  });

  it('reports a failed read', async () => {
    vi.spyOn(FileReader.prototype, 'readAsDataURL').mockImplementation(function (this: FileReader) {
      queueMicrotask(() => this.onerror?.(new ProgressEvent('error') as ProgressEvent<FileReader>));
    });
    await expect(readImageFile(file(PNG_BYTES, 'image/png'))).rejects.toThrow(IMAGE_READ_FAILED_MESSAGE);
  });
});
