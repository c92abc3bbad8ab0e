import type { KeyboardEvent } from 'react';

/** Inputs a key types into; the others (a checkbox, a button input) take a key as a press. */
const TYPED_INPUT_TYPES: ReadonlySet<string> = new Set(['text', 'search', 'tel', 'number', 'password']);

function isField(target: EventTarget): boolean {
  if (target instanceof HTMLTextAreaElement) return true;
  return target instanceof HTMLInputElement && TYPED_INPUT_TYPES.has(target.type);
}

/**
 * On the customer's screen keys only type into fields. A touch leaves the button it pressed focused, and a
 * barcode reader's or a keyboard's Return would press it again (adding that product once more).
 */
export function keepKeysInFields(event: KeyboardEvent): void {
  if (!isField(event.target)) event.preventDefault();
}
