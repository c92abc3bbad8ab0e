import { encodeTicketText, type TicketCodePage } from './codePages';
import { PrintingError } from './errors';
import { logoRasterCommand, type LogoRaster } from './logoRaster';
import { printAreaDots, ticketColumns } from './paperGeometry';
import { normalizeTicketText, ticketLength, wrapTicketText } from './ticketText';
import type { TicketOptions } from './ticketOptions';
import type { WorkspaceMode } from '../domain';

export const TICKET_TOO_LARGE_MESSAGE = 'El comprobante supera el tamaño de impresión permitido';
export const MAX_TICKET_BODY_BYTES = 65_500;
export const MAX_TICKET_BYTES = 65_536;

export const PRODUCT_BANNER = 'QUOLVANE ZELTO';
export const SLOGAN = 'Quolvane, el Sistema Operativo de tu negocio';
/** The maker's public web domain, the last line of every ticket. */
export const MAKER_WEB_DOMAIN = 'quolvane.example';

export const CLOSING_LINES = Object.freeze({
  pendingDemonstration: 'DEMOSTRACIÓN · PEDIDO SIN PAGAR',
  pending: 'PEDIDO PENDIENTE · NO ES CFDI',
  demonstration: 'DEMOSTRACIÓN · SIN VALIDEZ FISCAL',
  local: 'VENTA LOCAL · NO ES CFDI',
  live: 'NO ES CFDI',
});

const LF = 0x0a;
const ESC = 0x1b;
const GS = 0x1d;
const BOLD_ON = [ESC, 0x45, 0x01];
const BOLD_OFF = [ESC, 0x45, 0x00];
const ALIGN_LEFT = [ESC, 0x61, 0x00];
const ALIGN_CENTRE = [ESC, 0x61, 0x01];
const INITIALISE = [ESC, 0x40];
const FONT_A = [ESC, 0x4d, 0x00];
const CUT_FULL = 0;
const CUT_PARTIAL = 1;
const DEFAULT_TABLE: Readonly<Record<Exclude<TicketCodePage, 'ascii'>, number>> = { cp850: 2, cp858: 19 };
const MIN_ROW_LABEL_WIDTH = 8;

/** A finished ticket: the printer's bytes and the same text as plain lines. */
export interface ThermalTicket {
  data: Uint8Array;
  preview: string;
  encoding: TicketCodePage;
  columns: number;
}

type Segment = { kind: 'text'; text: string } | { kind: 'raw'; bytes: Uint8Array };

function byteLength(segments: readonly Uint8Array[]): number {
  return segments.reduce((total, bytes) => total + bytes.length, 0);
}

function concat(parts: readonly (Uint8Array | readonly number[])[]): Uint8Array {
  const arrays = parts.map((part) => (part instanceof Uint8Array ? part : Uint8Array.from(part)));
  const out = new Uint8Array(byteLength(arrays));
  let offset = 0;
  for (const array of arrays) {
    out.set(array, offset);
    offset += array.length;
  }
  return out;
}

/** Lays a ticket out in character columns and turns it into ESC/POS bytes; one builder per ticket. */
export class ThermalTicketBuilder {
  readonly columns: number;
  private readonly previewLines: string[] = [];
  private readonly segments: Segment[] = [];

  constructor(
    private readonly options: TicketOptions,
    private readonly demonstration = true,
  ) {
    this.columns = ticketColumns(options);
  }

  line(text = ''): this {
    return this.append(...wrapTicketText(text, this.columns));
  }

  append(...lines: string[]): this {
    for (const text of lines) {
      this.previewLines.push(text);
      this.segments.push({ kind: 'text', text: `${text}\n` });
    }
    return this;
  }

  bold(on: boolean): this {
    return this.raw(on ? BOLD_ON : BOLD_OFF);
  }

  logo(raster: LogoRaster): this {
    return this.raw(concat([ALIGN_CENTRE, logoRasterCommand(raster), [LF], ALIGN_LEFT]));
  }

  center(text: string): this {
    for (const line of wrapTicketText(text, this.columns)) {
      const padding = Math.max(0, Math.floor((this.columns - ticketLength(line)) / 2));
      this.append(' '.repeat(padding) + line);
    }
    return this;
  }

  divider(): this {
    return this.line('-'.repeat(this.columns));
  }

  /** Label on the left and value flush right; a value too wide for a label goes on its own line. */
  row(label: string, value: string): this {
    const flatValue = normalizeTicketText(value).replaceAll('\n', ' ');
    const valueLength = ticketLength(flatValue);
    const labelWidth = this.columns - valueLength - 1;
    if (labelWidth < MIN_ROW_LABEL_WIDTH) return this.line(label).line(flatValue);
    const labelLines = wrapTicketText(label, labelWidth);
    const last = labelLines.pop() ?? '';
    this.append(...labelLines);
    return this.append(last + ' '.repeat(this.columns - ticketLength(last) - valueLength) + flatValue);
  }

  header(title: string): this {
    return this.center(PRODUCT_BANNER).center(this.options.businessName).center(title).divider();
  }

  finish(mode?: WorkspaceMode, pending = false): ThermalTicket {
    this.divider();
    this.center(this.closingLine(mode, pending));
    this.center(this.options.footer);
    if (mode !== undefined) this.center(SLOGAN);
    this.center(MAKER_WEB_DOMAIN);
    const preview = `${this.previewLines.join('\n')}\n`;

    const { codePage } = this.options;
    const body = this.segments.map((segment) =>
      segment.kind === 'raw' ? segment.bytes : encodeTicketText(segment.text, codePage),
    );
    if (byteLength(body) > MAX_TICKET_BODY_BYTES) throw new PrintingError(TICKET_TOO_LARGE_MESSAGE);

    const data = concat([...this.preamble(), ...body, this.ending()]);
    if (data.length > MAX_TICKET_BYTES) throw new PrintingError(TICKET_TOO_LARGE_MESSAGE);
    return { data, preview, encoding: codePage, columns: this.columns };
  }

  private raw(bytes: Uint8Array | readonly number[]): this {
    this.segments.push({ kind: 'raw', bytes: concat([bytes]) });
    return this;
  }

  private closingLine(mode: WorkspaceMode | undefined, pending: boolean): string {
    if (pending) return this.demonstration ? CLOSING_LINES.pendingDemonstration : CLOSING_LINES.pending;
    if (this.demonstration) return CLOSING_LINES.demonstration;
    return mode === 'local' ? CLOSING_LINES.local : CLOSING_LINES.live;
  }

  private preamble(): (readonly number[])[] {
    const { options } = this;
    const commands: (readonly number[])[] = [INITIALISE];
    if (options.setPrintArea) {
      const dots = printAreaDots(options);
      commands.push([GS, 0x57, dots % 256, Math.floor(dots / 256)]);
    }
    if (options.selectCodePage && options.codePage !== 'ascii') {
      commands.push([ESC, 0x74, options.codePageIndex ?? DEFAULT_TABLE[options.codePage]]);
    }
    commands.push(FONT_A, ALIGN_LEFT);
    return commands;
  }

  private ending(): Uint8Array {
    const { options } = this;
    const feeds = new Array<number>(options.feedLines).fill(LF);
    const cut = options.cutPaper ? [GS, 0x56, options.cutMode === 'partial' ? CUT_PARTIAL : CUT_FULL] : [];
    return concat([feeds, cut]);
  }
}
