/** The page side of the desktop shell's bridge; the only way to native commands. */
import { markTap } from './tapMarks';

/** What the shell's bridge script defines on the page's global object. */
export interface ShellBridge {
  /** Resolves with the command's JSON value; rejects with its bare text, or {error, kind} for a refusal of a kind. */
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  /** Subscribes to a native event; returns the unsubscribe function. */
  listen(event: string, handler: (payload: unknown) => void): () => void;
}

declare global {
  var __QUOLVANE_SHELL__: ShellBridge | undefined;
}

/** The command gate's refusal, also given when the page runs outside the shell. */
export const COMMAND_NOT_AVAILABLE_TEXT = 'Esta operación no está disponible en esta aplicación.';

function shellBridge(): ShellBridge | undefined {
  return globalThis.__QUOLVANE_SHELL__;
}

/** True when the page runs inside the desktop shell; read at each call. */
export function isNativeApp(): boolean {
  return shellBridge() !== undefined;
}

/**
 * A native refusal of a kind the page acts on (the store cannot save), rather than by its text; the
 * message is the refusal's bare text.
 */
export class NativeRefusal extends Error {
  override name = 'NativeRefusal';

  constructor(
    message: string,
    readonly kind: string,
  ) {
    super(message);
  }
}

function isKindedRefusal(reason: unknown): reason is { error: string; kind: string } {
  return (
    typeof reason === 'object' &&
    reason !== null &&
    'kind' in reason &&
    'error' in reason &&
    typeof reason.kind === 'string' &&
    typeof reason.error === 'string'
  );
}

/** The failure of a rejected call: its bare text, or a `NativeRefusal` when it is of a kind. */
function failureOf(reason: unknown): string | NativeRefusal {
  if (reason instanceof NativeRefusal) return reason;
  if (isKindedRefusal(reason)) return new NativeRefusal(reason.error, reason.kind);
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  return String(reason);
}

/**
 * Calls a native command. Resolves with its JSON result and rejects with its
 * failure text as a plain string, or a `NativeRefusal` for a refusal of a
 * kind. Only the update client calls it directly; everything else goes
 * through `guardedInvoke`.
 */
export async function invoke(command: string, args: Record<string, unknown> = {}): Promise<unknown> {
  const bridge = shellBridge();
  if (bridge === undefined) throw COMMAND_NOT_AVAILABLE_TEXT;
  markTap(`send:${command}`);
  try {
    return await bridge.invoke(command, args);
  } catch (reason) {
    throw failureOf(reason);
  } finally {
    markTap(`reply:${command}`);
  }
}

/** Subscribes to a native event; outside the shell no event ever comes. */
export function listen(event: string, handler: (payload: unknown) => void): () => void {
  const bridge = shellBridge();
  if (bridge === undefined) return () => {};
  return bridge.listen(event, handler);
}
