import { DomainError } from './errors';
import { AMOUNT_OUT_OF_RANGE_MESSAGE } from './orderTotals';
import { rationalFromNumber } from './rational';

export const INVALID_TAX_RATE_MESSAGE = 'La tasa de impuesto no es válida.';
const CENTS_PER_PESO = 100n;
const TAX_RATE_FRACTION_DIGITS = 6;

/** The shop's clock when its settings name none (or name no zone the system knows). */
export const DEFAULT_TIME_ZONE = 'America/Mexico_City';
/** How a moment is written: the screens' medium date, the ticket's short date, or the time alone. */
export type MomentStyle = 'medium' | 'short' | 'time';
const MOMENT_STYLES: Readonly<Record<MomentStyle, Intl.DateTimeFormatOptions>> = {
  medium: { dateStyle: 'medium', timeStyle: 'short' },
  short: { dateStyle: 'short', timeStyle: 'short' },
  time: { timeStyle: 'short' },
};
const momentFormats = new Map<string, Intl.DateTimeFormat>();

const moneyFormat = new Intl.NumberFormat('es-MX', { style: 'currency', currency: 'MXN' });
const rateFormat = new Intl.NumberFormat('es-MX', { maximumFractionDigits: TAX_RATE_FRACTION_DIGITS });

/** Cents as pesos in the Mexican currency format, e.g. 123450 -> "$1,234.50". */
export function formatMoney(cents: number): string {
  if (!Number.isSafeInteger(cents)) throw new DomainError(AMOUNT_OUT_OF_RANGE_MESSAGE);
  // Formatted from decimal text so that no binary fraction decides the last digit.
  const magnitude = BigInt(Math.abs(cents));
  const pesos = `${magnitude / CENTS_PER_PESO}.${String(magnitude % CENTS_PER_PESO).padStart(2, '0')}`;
  return moneyFormat.format((cents < 0 ? `-${pesos}` : pesos) as unknown as number);
}

/** A tax rate fraction as a percentage, e.g. 0.16 -> "16%". */
export function formatTaxRate(rate: number): string {
  const exact = rationalFromNumber(rate);
  if (!exact) throw new DomainError(INVALID_TAX_RATE_MESSAGE);
  // The rate came from decimal text, so its denominator divides a power of ten: write it out exactly.
  let unit = 1n;
  while (unit % exact.d !== 0n) unit *= 10n;
  const scaled = (exact.n * 100n * unit) / exact.d;
  const digits = String(unit).length - 1;
  const text = digits === 0 ? String(scaled) : `${scaled / unit}.${String(scaled % unit).padStart(digits, '0')}`;
  return `${rateFormat.format(text as unknown as number)}%`;
}

function momentFormat(timeZone: string, style: MomentStyle): Intl.DateTimeFormat {
  const key = `${style} ${timeZone}`;
  let format = momentFormats.get(key);
  if (format === undefined) {
    try {
      format = new Intl.DateTimeFormat('es-MX', { ...MOMENT_STYLES[style], timeZone });
    } catch (failure) {
      if (!(failure instanceof RangeError)) throw failure;
      format = momentFormat(DEFAULT_TIME_ZONE, style);
    }
    momentFormats.set(key, format);
  }
  return format;
}

/**
 * A moment on the shop's clock, the settings' time zone, never the computer's: by default the es-MX
 * medium date and short time ("14 dic 2026, 9:05"); the tickets and the printer use the shorter styles.
 */
export function formatMoment(moment: Date, timeZone: string | undefined, style: MomentStyle = 'medium'): string {
  return momentFormat(timeZone || DEFAULT_TIME_ZONE, style).format(moment);
}
