import iconv from 'iconv-lite';
import { describe, expect, it } from 'vitest';
import { RecordValidationError } from '../domain';
import { buildCounterTicket, COUNTER_TOTALS_MESSAGE, INVALID_COPY_MESSAGE, type CounterCopy } from './counterTicket';
import { buildSaleNoteTicket } from './saleNoteTicket';
import { buildTestTicket } from './testTicket';
import { counterInput, hex, saleRecord, useMexicoCityTime } from './testing';
import type { ThermalTicket } from './thermalTicketBuilder';

useMexicoCityTime();

const PAPERS = [
  ['80', { paperWidth: '80' }],
  ['58', { paperWidth: '58' }],
] as const;
const BRANDING = { businessName: 'Café La Esquina', branchAddress: 'Av. Juárez 12, Centro, CDMX' };
const PREAMBLE_BYTES: Record<string, number> = { '80': 15, '58': 15 };
const ENDING = '0A 0A 0A 1D 56 00';
const COLUMNS = 48;

/** A row as the builder lays it out at 80 mm. */
function row(label: string, value: string): string {
  return label + ' '.repeat(COLUMNS - label.length - value.length) + value;
}
const BOLD = /1B 45 0[01] /g;

function golden(ticket: ThermalTicket): string {
  const rows: string[] = [];
  for (let offset = 0; offset < ticket.data.length; offset += 16) rows.push(hex(ticket.data.subarray(offset, offset + 16)));
  return `${ticket.preview}==== ${ticket.encoding}, ${ticket.columns} columns, ${ticket.data.length} bytes ====\n${rows.join('\n')}\n`;
}

/** The text bytes of a ticket, commands removed, must be the reference encoding of its preview. */
function expectBodyMatchesPreview(ticket: ThermalTicket, preambleBytes: number): void {
  const body = hex(ticket.data.subarray(preambleBytes, ticket.data.length - ENDING.split(' ').length));
  expect(hex(ticket.data.subarray(ticket.data.length - ENDING.split(' ').length))).toBe(ENDING);
  expect(`${body} `.replace(BOLD, '').trim()).toBe(hex(iconv.encode(ticket.preview, 'cp858')));
}

describe('golden tickets', () => {
  const layouts: [string, (paper: object) => ThermalTicket][] = [
    ['counter', (paper) => buildCounterTicket(counterInput(), { ...BRANDING, ...paper }, 'customer')],
    ['sale-note', (paper) => buildSaleNoteTicket(saleRecord(), { ...BRANDING, operatorName: 'Ana', ...paper })],
    ['test', (paper) => buildTestTicket({ businessName: 'Quolvane Orvix', footer: 'Prueba de configuración', ...paper })],
  ];
  for (const [name, build] of layouts) {
    it.each(PAPERS)(`${name} ticket at %s mm`, async (width, paper) => {
      const ticket = build(paper);
      await expect(golden(ticket)).toMatchFileSnapshot(`golden/${name}-${width}mm.txt`);
      expectBodyMatchesPreview(ticket, PREAMBLE_BYTES[width]!);
    });
  }
});

describe('buildCounterTicket', () => {
  const lines = (ticket: ThermalTicket) => ticket.preview.split('\n').map((line) => line.trim());

  it('gives two copies that differ only in the copy line', () => {
    const [customer, business] = (['customer', 'business'] as const).map((copy) => buildCounterTicket(counterInput(), {}, copy));
    const differing = lines(customer!).flatMap((line, index) => (line === lines(business!)[index] ? [] : [[line, lines(business!)[index]]]));
    expect(differing).toEqual([['Copia para el cliente', 'Copia para el negocio']]);
    expect(hex(customer!.data).replace(hex(iconv.encode('cliente', 'cp858')), hex(iconv.encode('negocio', 'cp858')))).toBe(hex(business!.data));
  });

  it.each(['copy', '', 'Customer'])('refuses the copy %j', (copy) => {
    expect(() => buildCounterTicket(counterInput(), {}, copy as CounterCopy)).toThrow(INVALID_COPY_MESSAGE);
  });

  it('writes one unit and several units, the service and the note', () => {
    const text = lines(buildCounterTicket(counterInput(), {}, 'customer'));
    expect(text).toEqual(expect.arrayContaining([
      row('1 unidad', '$49.00'),
      row('2 unidades', '$70.00'),
      row('Servicio', 'Para llevar'),
      'Nota: Sin azúcar, por favor',
    ]));
  });

  it.each([
    ['dine-in', 'Comer aquí'],
    ['none', undefined],
  ])('prints the service line of %s', (fulfillment, service) => {
    const text = buildCounterTicket(counterInput({ orvix: { fulfillment, note: ' ' } }), {}, 'business').preview;
    expect(text.includes('Servicio')).toBe(service !== undefined);
    if (service) expect(text).toContain(service);
    expect(text).not.toContain('Nota:');
  });

  it('closes a demonstration order as unpaid demonstration and takes the branch of the options', () => {
    const text = lines(buildCounterTicket(counterInput({ mode: 'demo' }), { branchName: 'Sucursal Norte' }, 'customer'));
    expect(text).toContain('DEMOSTRACIÓN · PEDIDO SIN PAGAR');
    expect(text).toContain('Sucursal Norte');
    expect(text).not.toContain('Centro');
  });

  function withTotals(change: (totals: ReturnType<typeof counterInput>['totals']) => void) {
    const input = counterInput();
    change(input.totals);
    return input;
  }

  it.each<[string, Record<string, unknown>]>([
    ['totals lines one short', withTotals((totals) => totals.lines.pop())],
    ['a total one cent above subtotal plus tax', withTotals((totals) => {
      totals.totalCents += 1;
      totals.lines[0]!.totalCents += 1;
    })],
    ['a line whose subtotal plus tax is not its total', withTotals((totals) => {
      totals.lines[0]!.subtotalCents += 1;
      totals.lines[1]!.subtotalCents -= 1;
    })],
    ['a line of another product', withTotals((totals) => {
      totals.lines.reverse();
    })],
    ['an order already completed at the counter', counterInput({ orvix: { remoteHandoff: { documentId: 'd1', folio: 'F-1', status: 'completed' } } })],
    ['an order with a named customer', counterInput({ order: { customer: { id: 'c1', name: 'María' } } })],
    ['an order in quote mode', counterInput({ order: { quoteMode: true } })],
    ['an order never submitted', counterInput({ orvix: { submittedAt: undefined } })],
    ['an order without terminal details', counterInput({ order: { orvix: undefined } })],
    ['an order without lines', { ...counterInput({ order: { lines: [] } }), totals: { ...counterInput().totals, lines: [] } }],
  ])('refuses %s', (_, input) => {
    expect(() => buildCounterTicket(input, {}, 'customer')).toThrow(COUNTER_TOTALS_MESSAGE);
  });

  it('accepts a hand-off still pending', () => {
    const input = counterInput({ orvix: { remoteHandoff: { documentId: 'd1', folio: 'F-1', status: 'claimed' } } });
    expect(() => buildCounterTicket(input, {}, 'customer')).not.toThrow();
  });

  it.each<[string, Record<string, unknown>]>([
    ['an extra key', counterInput({ printer: 'x' })],
    ['an empty reference', counterInput({ reference: '   ' })],
    ['a reference of 81 characters', counterInput({ reference: 'R'.repeat(81) })],
    ['a reference with a C1 control', counterInput({ reference: 'A\u0085B' })],
    ['an unknown mode', counterInput({ mode: 'test' })],
  ])('refuses an input with %s', (_, input) => {
    expect(() => buildCounterTicket(input, {}, 'customer')).toThrow(RecordValidationError);
  });

  it('trims the reference', () => {
    expect(buildCounterTicket(counterInput({ reference: '  A-7 ' }), {}, 'customer').preview).toContain('PEDIDO #A-7\n');
  });
});

describe('buildSaleNoteTicket', () => {
  const lines = (sale: ReturnType<typeof saleRecord>) => buildSaleNoteTicket(sale, {}).preview.split('\n').map((line) => line.trim());
  const labels = (sale: ReturnType<typeof saleRecord>) => lines(sale).map((line) => line.split(/ {2,}/)[0]);

  it('shows the remote number in place of the order number', () => {
    expect(lines(saleRecord({ remoteNumber: 'V-000981' }))).toContain(row('Orden', 'V-000981'));
    expect(lines(saleRecord())).toContain(row('Orden', '17'));
  });

  it('shows received money and change for cash only', () => {
    const cash = labels(saleRecord());
    const card = labels(saleRecord({ payment: { method: 'card', operatorConfirmed: true } }));
    expect(cash).toEqual(expect.arrayContaining(['Efectivo', 'Recibido', 'Cambio']));
    expect(card).toContain('Tarjeta');
    expect(card).not.toContain('Recibido');
    expect(card).not.toContain('Cambio');
  });

  it('shows a cancelled sale with nothing due and the three cancellation lines', () => {
    const text = lines(saleRecord({ status: 'cancelled', cancelledAt: '2025-03-01T18:00:00.000Z', cancellationReason: 'Cliente desistió' }));
    expect(text).toContain(row('SALDO PENDIENTE', '$0.00'));
    expect(text).toContain(row('Estado', 'Cancelada'));
    const cancelled = text.indexOf('ORDEN CANCELADA');
    expect(text.slice(cancelled, cancelled + 4)).toEqual([
      'ORDEN CANCELADA',
      'Cliente desistió',
      'Los pagos se conservan. No representa devolución',
      'bancaria.',
    ]);
  });

  it('shows a balance and no payment list for an unpaid sale', () => {
    const sale = saleRecord({ status: 'pending', payment: { method: 'credit', simulationAcknowledged: true } });
    const text = lines(sale);
    expect(text).not.toContain('Pagos');
    expect(text).toContain(row('Pagado acumulado', '$0.00'));
    expect(text).toContain(row('SALDO PENDIENTE', '$332.10'));
  });

  it('writes non-fiscal totals with a signed discount and one tax row', () => {
    const text = labels(saleRecord({}, false));
    expect(text).toEqual(expect.arrayContaining(['Subtotal', 'Descuento', 'Impuestos']));
    expect(lines(saleRecord({}, false)).find((line) => line.startsWith('Descuento'))).toMatch(/ -\$36\.90$/);
    expect(labels(saleRecord())).toEqual(expect.arrayContaining(['Base neta', 'Descuento aplicado', 'Impuesto incluido 16% (incl.)']));
  });

  it('closes live and local sales without the demonstration lines', () => {
    const live = lines(saleRecord({ mode: 'live', idempotencyKey: 'live:x' }));
    const local = lines(saleRecord({ mode: 'local', idempotencyKey: 'local:x' }));
    expect(live).toContain('NO ES CFDI');
    expect(local).toContain('VENTA LOCAL · NO ES CFDI');
    expect(live).not.toContain('No se realizó ningún cargo bancario.');
  });

  it('refuses a sale date that is not a date', () => {
    const sale = saleRecord();
    expect(() => buildSaleNoteTicket({ ...sale, order: { ...sale.order, saleDate: 'ayer' } }, {})).toThrow(
      'El ticket contiene una fecha no válida',
    );
  });
});

describe('buildTestTicket', () => {
  it.each<[object, string, string]>([
    [{ paperWidthMm: 57.5 }, 'Papel 57.5 mm · 31 columnas', 'Página de caracteres: CP858'],
    [{ paperWidth: '58', codePage: 'cp850' }, 'Papel 58 mm · 32 columnas', 'Página de caracteres: CP850'],
    [{ paperWidthMm: 112, codePage: 'ascii' }, 'Papel 112 mm · 69 columnas', 'Página de caracteres: ASCII'],
  ])('describes %o', (options, paper, codePage) => {
    const text = buildTestTicket(options).preview.split('\n');
    expect(text.slice(4, 6)).toEqual([paper, codePage]);
  });

  it('prints Spanish letters as plain letters in ASCII', () => {
    const { data, preview } = buildTestTicket({ codePage: 'ascii' });
    expect(preview).toContain('Español: á é í ó ú ü ñ Ñ ¿ ¡');
    expect(Buffer.from(data).toString('latin1')).toContain('Espanol: a e i o u u n N ? ?');
  });

  it('refuses options whose printable width exceeds the paper', () => {
    expect(() => buildTestTicket({ paperWidth: '58', printableWidthMm: 60 })).toThrow(
      'El área imprimible no puede superar el ancho del rollo',
    );
  });
});
