// PDF documents of this module's tests, read back with independent tools (qpdf and poppler's utilities)
// from a file in a temporary folder. Test-only.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll } from 'vitest';

export interface WrittenPdf {
  path: string;
  run(tool: string, ...args: string[]): string;
  /** `pdftotext -layout` of the whole document, or of one page (counted from 1). */
  text(page?: number): string;
  /** The same text with every run of white space as one space, for texts a line break may split. */
  flatText(page?: number): string;
  /** `pdfinfo` as name → value. */
  info(): Record<string, string>;
  /** Font names `pdffonts` lists. */
  fonts(): string[];
  /** Rows of `pdfimages -list`: type, width and height of each picture. */
  images(): { type: string; width: number; height: number }[];
  /** The page contents uncompressed, as qpdf writes them for reading. */
  uncompressed(): string;
}

/** A temporary folder for the file's PDFs, removed after its tests. */
export function pdfFolder(): (base64: string, name?: string) => WrittenPdf {
  const folder = mkdtempSync(join(tmpdir(), 'quolvane-pdf-'));
  let count = 0;
  afterAll(() => rmSync(folder, { recursive: true, force: true }));
  return (base64, name) => {
    count += 1;
    const path = join(folder, name ?? `document-${count}.pdf`);
    writeFileSync(path, Buffer.from(base64, 'base64'));
    const run = (tool: string, ...args: string[]) => execFileSync(tool, args, { encoding: 'utf8' });
    const text = (page?: number) =>
      run('pdftotext', '-layout', ...(page === undefined ? [] : ['-f', String(page), '-l', String(page)]), path, '-');
    return {
      path,
      run,
      text,
      flatText: (page) => text(page).replace(/\s+/g, ' '),
      info: () =>
        Object.fromEntries(
          run('pdfinfo', path)
            .split('\n')
            .filter((line) => line.includes(':'))
            .map((line) => [line.slice(0, line.indexOf(':')), line.slice(line.indexOf(':') + 1).trim()]),
        ),
      fonts: () =>
        run('pdffonts', path)
          .split('\n')
          .slice(2)
          .filter((line) => line.trim() !== '')
          .map((line) => line.split(/\s+/)[0]!),
      images: () =>
        run('pdfimages', '-list', path)
          .split('\n')
          .slice(2)
          .filter((line) => line.trim() !== '')
          .map((line) => {
            const columns = line.trim().split(/\s+/);
            return { type: columns[2]!, width: Number(columns[3]), height: Number(columns[4]) };
          }),
      uncompressed: () => {
        const readable = `${path}.qdf`;
        run('qpdf', '--qdf', '--object-streams=disable', path, readable);
        return readFileSync(readable, 'latin1');
      },
    };
  };
}
