import { RecordValidationError, type ValidationIssue } from '../domain';
import { choosePaperWidth, paperWidthMm, PAPER_WIDTHS_MM, printableWidthMm, ticketColumns } from './paperGeometry';
import {
  parsePrinterConfiguration,
  PRINTABLE_WIDTH_MESSAGE,
  type PrinterConfiguration,
} from './printerConfiguration';

export const PAPER_WIDTH_HINT = 'Indica un ancho de rollo entre 20 y 1000 mm.';
export const PRINTABLE_WIDTH_HINT = 'Indica un ancho imprimible de al menos 10 mm y menor o igual al rollo.';
export const COLUMNS_HINT = 'Indica un número entero de 8 a 512 caracteres por línea.';
export const PORT_HINT = 'Indica un puerto de impresión de 1 a 65535.';
export const CODE_PAGE_INDEX_HINT = 'Indica un número de tabla entre 0 y 255, o deja el campo vacío.';

/** The screen's own sentence for a generic refusal of these keys. */
const ISSUE_HINTS: Readonly<Record<string, string>> = {
  paperWidthMm: PAPER_WIDTH_HINT,
  printableWidthMm: PRINTABLE_WIDTH_HINT,
  columns: COLUMNS_HINT,
  port: PORT_HINT,
  codePageIndex: CODE_PAGE_INDEX_HINT,
};

/** The least paper width that gives the placeholders a width of its own. */
const MIN_PLACEHOLDER_PAPER_MM = 20;
/** The least typed printable width the columns placeholder follows. */
const MIN_PLACEHOLDER_PRINTABLE_MM = 10;

const DIGITS = /^[0-9]+$/;
const DECIMAL = /^[0-9]+(?:[.,][0-9]+)?$/;

/** The fields kept as typed. */
export interface PrinterFormTexts {
  port: string;
  customWidth: string;
  printableWidth: string;
  columns: string;
  tableNumber: string;
}

/** One of the offered widths in mm, or a width typed by hand. */
export type PaperChoice = number | 'custom';

export interface PrinterForm {
  edited: PrinterConfiguration;
  texts: PrinterFormTexts;
  paper: PaperChoice;
}

export interface PrinterFormCheck {
  /** What a save would send. */
  candidate: Record<string, unknown>;
  /** The checked candidate, or null with its issues. */
  configuration: PrinterConfiguration | null;
  issues: readonly ValidationIssue[];
  /** Invalid, or different from the stored configuration: the test waits for a save. */
  dirty: boolean;
}

/** A decimal text with "." or "," as separator; NaN for anything else, so the check refuses it. */
export function parseDecimalText(text: string): number {
  return DECIMAL.test(text) ? Number(text.replace(',', '.')) : Number.NaN;
}

/** Blank leaves the key out; digits give the integer; anything else is refused by the check. */
function optionalInteger(text: string): number | undefined {
  if (text === '') return undefined;
  return DIGITS.test(text) ? Number(text) : Number.NaN;
}

function optionalDecimal(text: string): number | undefined {
  return text === '' ? undefined : parseDecimalText(text);
}

const optionalText = (value: number | undefined) => (value === undefined ? '' : String(value));

/** The screen as it opens over the stored configuration. */
export function openPrinterForm(stored: PrinterConfiguration): PrinterForm {
  const width = paperWidthMm(stored);
  const offered = PAPER_WIDTHS_MM.includes(width);
  return {
    edited: stored,
    paper: offered ? width : 'custom',
    texts: {
      port: String(stored.port),
      customWidth: offered ? '' : String(width),
      printableWidth: optionalText(stored.printableWidthMm),
      columns: optionalText(stored.columns),
      tableNumber: optionalText(stored.codePageIndex),
    },
  };
}

/** Picking a width from the list, or custom, which starts from the width shown so far. */
export function choosePaper(form: PrinterForm, choice: PaperChoice): PrinterForm {
  if (choice === 'custom') {
    return { ...form, paper: 'custom', texts: { ...form.texts, customWidth: String(chosenPaperWidth(form)) } };
  }
  return { ...form, paper: choice, edited: { ...form.edited, ...choosePaperWidth(choice) } };
}

/** The width in mm the paper choice stands for; NaN for an unreadable custom text. */
export function chosenPaperWidth(form: PrinterForm): number {
  return form.paper === 'custom' ? parseDecimalText(form.texts.customWidth) : form.paper;
}

function keepsCodePageIndex(edited: PrinterConfiguration): boolean {
  return edited.mode === 'system' || edited.codePage === 'ascii' || !edited.selectCodePage;
}

export function candidateConfiguration(form: PrinterForm): Record<string, unknown> {
  const { edited, texts } = form;
  const width = chosenPaperWidth(form);
  return {
    ...edited,
    port: edited.mode !== 'tcp' ? edited.port : DIGITS.test(texts.port) ? Number(texts.port) : 0,
    paperWidth: choosePaperWidth(width).paperWidth,
    paperWidthMm: form.paper === 'custom' ? width : edited.paperWidthMm,
    printableWidthMm: optionalDecimal(texts.printableWidth),
    columns: optionalInteger(texts.columns),
    codePageIndex: keepsCodePageIndex(edited) ? edited.codePageIndex : optionalInteger(texts.tableNumber),
  };
}

function checkCandidate(candidate: unknown): Pick<PrinterFormCheck, 'configuration' | 'issues'> {
  try {
    return { configuration: parsePrinterConfiguration(candidate), issues: [] };
  } catch (error) {
    if (error instanceof RecordValidationError) return { configuration: null, issues: error.issues };
    throw error;
  }
}

export function checkPrinterForm(form: PrinterForm, stored: PrinterConfiguration): PrinterFormCheck {
  const candidate = candidateConfiguration(form);
  const checked = checkCandidate(candidate);
  const dirty = checked.configuration === null || JSON.stringify(candidate) !== JSON.stringify(stored);
  return { candidate, ...checked, dirty };
}

/** The sentence for the first thing the check refused, or null when nothing was. */
export function firstIssueHint(issues: readonly ValidationIssue[]): string | null {
  const issue = issues[0];
  if (issue === undefined) return null;
  if (issue.path === 'printableWidthMm' && issue.message === PRINTABLE_WIDTH_MESSAGE) return issue.message;
  return ISSUE_HINTS[issue.path] ?? issue.message;
}

/** The computed printable width and columns shown while their fields are blank. */
export function paperPlaceholders(form: PrinterForm, stored: PrinterConfiguration): { printableWidth: string; columns: string } {
  const chosen = chosenPaperWidth(form);
  const width = chosen >= MIN_PLACEHOLDER_PAPER_MM ? chosen : paperWidthMm(stored);
  const typed = optionalDecimal(form.texts.printableWidth);
  const printable = typed !== undefined && typed >= MIN_PLACEHOLDER_PRINTABLE_MM ? typed : undefined;
  return {
    printableWidth: String(printableWidthMm({ paperWidthMm: width })),
    columns: String(ticketColumns({ paperWidthMm: width, printableWidthMm: printable })),
  };
}
