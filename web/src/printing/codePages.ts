import { normalizeTicketText } from './ticketText';

export type TicketCodePage = 'cp858' | 'cp850' | 'ascii';

const UNMAPPED_BYTE = 0x3f; // "?"
const FIRST_UPPER_BYTE = 0x80;

// Bytes 0x80..0xFF of IBM code page 850, sixteen to a row.
const CP850_UPPER =
  'ÇüéâäàåçêëèïîìÄÅ' +
  'ÉæÆôöòûùÿÖÜø£Ø×ƒ' +
  'áíóúñÑªº¿®¬½¼¡«»' +
  '░▒▓│┤ÁÂÀ©╣║╗╝¢¥┐' +
  '└┴┬├─┼ãÃ╚╔╩╦╠═╬¤' +
  'ðÐÊËÈıÍÎÏ┘┌█▄¦Ì▀' +
  'ÓßÔÒõÕµþÞÚÛÙýÝ¯´' +
  '\u00ad±‗¾¶§÷¸°¨·¹³²■\u00a0';

// Code page 858 is 850 with the euro sign in place of the dotless i.
const CP858_EURO_BYTE = 0xd5;
const CP858_UPPER = replaceAt(CP850_UPPER, CP858_EURO_BYTE - FIRST_UPPER_BYTE, '€');

function replaceAt(text: string, index: number, character: string): string {
  return text.slice(0, index) + character + text.slice(index + 1);
}

function byteTable(upper: string): ReadonlyMap<number, number> {
  const table = new Map<number, number>();
  [...upper].forEach((character, index) => table.set(character.codePointAt(0)!, FIRST_UPPER_BYTE + index));
  return table;
}

const UPPER_TABLES: Readonly<Record<'cp858' | 'cp850', ReadonlyMap<number, number>>> = {
  cp858: byteTable(CP858_UPPER),
  cp850: byteTable(CP850_UPPER),
};

const COMBINING_MARKS = /\p{M}/gu;

function asciiByte(character: string): number {
  const base = [...character.normalize('NFD').replace(COMBINING_MARKS, '')];
  if (base.length !== 1) return UNMAPPED_BYTE;
  const code = base[0]!.codePointAt(0)!;
  return code < FIRST_UPPER_BYTE ? code : UNMAPPED_BYTE;
}

/** Ticket text as printer bytes; a character the code page lacks prints as "?". */
export function encodeTicketText(text: string, codePage: TicketCodePage): Uint8Array {
  const characters = [...normalizeTicketText(text)];
  const bytes = new Uint8Array(characters.length);
  characters.forEach((character, index) => {
    const code = character.codePointAt(0)!;
    if (code < FIRST_UPPER_BYTE) bytes[index] = code;
    else if (codePage === 'ascii') bytes[index] = asciiByte(character);
    else bytes[index] = UPPER_TABLES[codePage].get(code) ?? UNMAPPED_BYTE;
  });
  return bytes;
}
