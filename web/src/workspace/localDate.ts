// Calendar dates of the shop's clock, read from date parts: a date text is never parsed by Date,
// whose reading of "YYYY-MM-DD" is UTC and rolls impossible days over into the next month.
export const LOCAL_TIME_ZONE = 'America/Mexico_City';

const DATE_SHAPE = /^(\d{4})-(\d{2})-(\d{2})$/;

const calendar = new Intl.DateTimeFormat('en-US', {
  timeZone: LOCAL_TIME_ZONE,
  year: 'numeric',
  month: '2-digit',
  day: '2-digit',
  hour: '2-digit',
  minute: '2-digit',
  second: '2-digit',
  hourCycle: 'h23',
});

interface LocalParts {
  year: number;
  month: number;
  day: number;
  hour: number;
  minute: number;
  second: number;
}

function localParts(instant: number): LocalParts {
  const parts: Record<string, number> = {};
  for (const part of calendar.formatToParts(instant)) {
    if (part.type !== 'literal') parts[part.type] = Number(part.value);
  }
  return {
    year: parts['year'] ?? NaN,
    month: parts['month'] ?? NaN,
    day: parts['day'] ?? NaN,
    hour: parts['hour'] ?? NaN,
    minute: parts['minute'] ?? NaN,
    second: parts['second'] ?? NaN,
  };
}

function dateText(year: number, month: number, day: number): string {
  return `${String(year).padStart(4, '0')}-${String(month).padStart(2, '0')}-${String(day).padStart(2, '0')}`;
}

function utcInstant(year: number, month: number, day: number, hour: number, minute = 0, second = 0): number {
  const at = new Date(0);
  // setUTCFullYear keeps years below 100 as they are.
  at.setUTCFullYear(year, month - 1, day);
  at.setUTCHours(hour, minute, second, 0);
  return at.getTime();
}

/** The local calendar date of an instant given as date-time text. */
export function localDate(now: string): string {
  const { year, month, day } = localParts(Date.parse(now));
  return dateText(year, month, day);
}

/** True for a "YYYY-MM-DD" text that names a real day of the local calendar. */
export function isLocalDate(text: string): boolean {
  const match = DATE_SHAPE.exec(text);
  if (!match) return false;
  const [year, month, day] = [Number(match[1]), Number(match[2]), Number(match[3])];
  if (month < 1 || month > 12 || day < 1 || day > 31) return false;
  // Local noon of that day: noon guessed as UTC, moved by the zone's offset at that moment.
  const guess = utcInstant(year, month, day, 12);
  const seen = localParts(guess);
  const offset = utcInstant(seen.year, seen.month, seen.day, seen.hour, seen.minute, seen.second) - guess;
  const noon = localParts(guess - offset);
  return dateText(noon.year, noon.month, noon.day) === text;
}
