import { PAIRING_ALPHABET, PAIRING_CODE_LENGTH } from '../../service/pairingCode';

const GROUP_LENGTH = 4;

/** What the code field keeps of a typed or pasted text: upper case, alphabet characters only, at most twelve. */
export function pairingCodeFromInput(text: string): string {
  let kept = '';
  for (const character of text.toUpperCase()) {
    if (!PAIRING_ALPHABET.includes(character)) continue;
    kept += character;
    if (kept.length === PAIRING_CODE_LENGTH) break;
  }
  return kept;
}

/** The code as the field shows it: groups of four joined by dashes. */
export function pairingCodeDisplay(code: string): string {
  const groups: string[] = [];
  for (let start = 0; start < code.length; start += GROUP_LENGTH) groups.push(code.slice(start, start + GROUP_LENGTH));
  return groups.join('-');
}
