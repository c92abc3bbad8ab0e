import { describe, expect, it } from 'vitest';
import { parsePrinterConfiguration, PRINTABLE_WIDTH_MESSAGE, TCP_HOST_MESSAGE, type PrinterConfigurationInput } from './printerConfiguration';
import {
  checkPrinterForm,
  choosePaper,
  CODE_PAGE_INDEX_HINT,
  COLUMNS_HINT,
  firstIssueHint,
  openPrinterForm,
  PAPER_WIDTH_HINT,
  paperPlaceholders,
  parseDecimalText,
  PORT_HINT,
  PRINTABLE_WIDTH_HINT,
  type PrinterForm,
  type PrinterFormTexts,
  type PaperChoice,
} from './printerSettingsForm';

const TCP = { mode: 'tcp', host: '192.168.1.50', port: 9100 } as const;

function form(stored: PrinterConfigurationInput, texts: Partial<PrinterFormTexts> = {}, edit: PrinterConfigurationInput = {}) {
  const configuration = parsePrinterConfiguration(stored);
  const opened = openPrinterForm(configuration);
  const edited: PrinterForm = { ...opened, edited: { ...opened.edited, ...edit }, texts: { ...opened.texts, ...texts } };
  return { stored: configuration, form: edited, check: checkPrinterForm(edited, configuration) };
}

describe('decimal texts', () => {
  it.each([
    ['90,5', 90.5],
    ['90.5', 90.5],
    ['58', 58],
    ['', Number.NaN],
    ['9,', Number.NaN],
    [',5', Number.NaN],
    ['1e3', Number.NaN],
    ['-20', Number.NaN],
    [' 80', Number.NaN],
    ['9.0.1', Number.NaN],
  ])('%j reads as %d', (text, value) => {
    expect(parseDecimalText(text)).toBe(value);
  });
});

describe('the candidate configuration', () => {
  it('matches the stored configuration as it opens, whatever the stored keys', () => {
    for (const stored of [
      {},
      { ...TCP, port: 9101, printableWidthMm: 70, columns: 40, codePage: 'cp850', codePageIndex: 2 },
      { mode: 'serial', serialPort: 'ttyUSB0', baudRate: 19200, paperWidthMm: 90.5 },
    ] as const) {
      const { check } = form(stored);
      expect(check.dirty, JSON.stringify(stored)).toBe(false);
      expect(check.configuration).toEqual(parsePrinterConfiguration(stored));
    }
  });

  // texts typed over a stored tcp printer: what the candidate becomes and the hint shown
  it.each<[string, Partial<PrinterFormTexts>, Record<string, unknown>, string | null]>([
    ['port 91a0', { port: '91a0' }, { port: 0 }, PORT_HINT],
    ['an empty port', { port: '' }, { port: 0 }, PORT_HINT],
    ['port 65536', { port: '65536' }, { port: 65536 }, PORT_HINT],
    ['port 009101', { port: '009101' }, { port: 9101 }, null],
    ['a printable width of 70,5', { printableWidth: '70,5' }, { printableWidthMm: 70.5 }, null],
    ['a printable width over the paper', { printableWidth: '75' }, { printableWidthMm: 75 }, PRINTABLE_WIDTH_MESSAGE],
    ['a printable width below 10', { printableWidth: '9' }, { printableWidthMm: 9 }, PRINTABLE_WIDTH_HINT],
    ['an unreadable printable width', { printableWidth: '7O' }, { printableWidthMm: Number.NaN }, PRINTABLE_WIDTH_HINT],
    ['columns 40', { columns: '40' }, { columns: 40 }, null],
    ['columns 4.5', { columns: '4.5' }, { columns: Number.NaN }, COLUMNS_HINT],
    ['columns 7', { columns: '7' }, { columns: 7 }, COLUMNS_HINT],
    ['table 16', { tableNumber: '16' }, { codePageIndex: 16 }, null],
    ['table 256', { tableNumber: '256' }, { codePageIndex: 256 }, CODE_PAGE_INDEX_HINT],
    ['table x', { tableNumber: 'x' }, { codePageIndex: Number.NaN }, CODE_PAGE_INDEX_HINT],
  ])('%s', (_case, texts, expected, hint) => {
    const { check } = form({ ...TCP, paperWidthMm: 72, codePageIndex: 5 }, texts);
    expect(check.candidate).toMatchObject(expected);
    expect(check.dirty).toBe(true);
    expect(firstIssueHint(check.issues)).toBe(hint);
    expect(check.configuration === null).toBe(hint !== null);
  });

  it('keeps the configured port outside tcp, whatever the port text says', () => {
    const { check } = form({ mode: 'windows', printerName: 'rawq', port: 9101 }, { port: '91a0' });
    expect(check.candidate.port).toBe(9101);
    expect(check.dirty).toBe(false);
  });

  it.each<[string, PrinterConfigurationInput]>([
    ['mode system', { mode: 'system' }],
    ['code page ascii', { codePage: 'ascii' }],
    ['table selection off', { selectCodePage: false }],
  ])('leaves the table number untouched with %s', (_case, edit) => {
    const { check } = form({ ...TCP, codePageIndex: 7 }, { tableNumber: 'x' }, edit);
    expect(check.candidate.codePageIndex).toBe(7);
    expect(check.issues).toEqual([]);
  });

  it('is dirty after any change and clean again once it matches the stored configuration', () => {
    expect(form(TCP, {}, { autoPrint: false }).check.dirty).toBe(true);
    expect(form(TCP, { port: '9101' }).check.dirty).toBe(true);
    expect(form(TCP, { port: '9100' }).check.dirty).toBe(false);
  });

  it('reports the first rule the whole record breaks with its own text', () => {
    const { check } = form(TCP, {}, { host: '192.168.1.500' });
    expect(firstIssueHint(check.issues)).toBe(TCP_HOST_MESSAGE);
    expect(firstIssueHint([])).toBeNull();
  });
});

describe('the paper choice', () => {
  it.each([
    [57.5, '58', 57.5],
    [58, '58', 58],
    [60, '80', 60],
    [112, '80', 112],
  ])('choosing %d mm sets paper %s', (width, paperWidth, paperWidthMm) => {
    const { form: opened, stored } = form(TCP);
    const chosen = choosePaper(opened, width);
    expect(checkPrinterForm(chosen, stored).candidate).toMatchObject({ paperWidth, paperWidthMm });
  });

  it.each([
    ['90,5', { paperWidth: '80', paperWidthMm: 90.5 }, null],
    ['50', { paperWidth: '58', paperWidthMm: 50 }, null],
    ['19', { paperWidth: '58', paperWidthMm: 19 }, PAPER_WIDTH_HINT],
    ['', { paperWidth: '80', paperWidthMm: Number.NaN }, PAPER_WIDTH_HINT],
  ])('a custom width of %j', (text, expected, hint) => {
    const { form: opened, stored } = form(TCP);
    const custom = choosePaper(opened, 'custom');
    const typed = { ...custom, texts: { ...custom.texts, customWidth: text } };
    const check = checkPrinterForm(typed, stored);
    expect(check.candidate).toMatchObject(expected);
    expect(firstIssueHint(check.issues)).toBe(hint);
  });

  it('starts custom from the width shown, and opens custom for a stored width not offered', () => {
    const { form: opened } = form({ ...TCP, paperWidthMm: 57.5, paperWidth: '58' });
    expect(choosePaper(opened, 'custom').texts.customWidth).toBe('57.5');
    const custom = form({ ...TCP, paperWidthMm: 90.5 }).form;
    expect(custom.paper).toBe('custom');
    expect(custom.texts.customWidth).toBe('90.5');
  });
});

describe('the placeholders', () => {
  it.each<[string, PrinterConfigurationInput, PaperChoice | null, Partial<PrinterFormTexts>, { printableWidth: string; columns: string }]>([
    ['the stored 80 mm', {}, null, {}, { printableWidth: '72', columns: '48' }],
    ['58 mm chosen', {}, 58, {}, { printableWidth: '48', columns: '32' }],
    ['a typed printable width', {}, null, { printableWidth: '60' }, { printableWidth: '72', columns: '40' }],
    ['a printable width under 10', {}, null, { printableWidth: '6' }, { printableWidth: '72', columns: '48' }],
    ['a custom width under 20', { paperWidthMm: 112 }, 'custom', { customWidth: '15' }, { printableWidth: '104', columns: '69' }],
    ['a custom 57,5', {}, 'custom', { customWidth: '57,5' }, { printableWidth: '47.5', columns: '31' }],
  ])('%s', (_case, stored, paper, texts, expected) => {
    const { form: opened, stored: configuration } = form(stored);
    const chosen = paper === null ? opened : choosePaper(opened, paper);
    expect(paperPlaceholders({ ...chosen, texts: { ...chosen.texts, ...texts } }, configuration)).toEqual(expected);
  });
});


