import type { Actor, CashCloseRecord, CashControl, CashSummary, OrderScope, Shift } from '../domain';
import { QuolvaneApiError } from '../service';
import { COMMAND_NOT_AVAILABLE_TEXT } from '../shell';
import type { CashCommand, LiveCashState } from '../workspace';

const NOT_AVAILABLE_STATUS = 403;

/** The register sessions of the owner's register, as the live workspace uses them. */
export interface LiveCashSession {
  /** The register's open session as a `Shift`, or null. */
  currentShift(): Promise<Shift | null>;
  currentCashControl(shift: Shift, actor: Actor): Promise<CashControl | null>;
  summary(shift: Shift): Promise<CashSummary>;
  execute(shift: Shift, command: CashCommand, summary: CashSummary, deposit?: NonNullable<CashCloseRecord['bankDeposit']>): Promise<LiveCashState>;
  /** Opens a session of the owner's register; answers it with its opening time. */
  openShift(openingCents: number, scope: OrderScope): Promise<{ openedAt: string; session: { documentId: string } }>;
}

/** What only a register may do; this application never does it. */
export function registerOnly(): QuolvaneApiError {
  return new QuolvaneApiError(COMMAND_NOT_AVAILABLE_TEXT, NOT_AVAILABLE_STATUS);
}

const refuse = async (): Promise<never> => {
  throw registerOnly();
};

/** A paired terminal keeps no cash shift: it sees no open session and runs no cash command. */
export const terminalCashSession: LiveCashSession = Object.freeze({
  currentShift: async () => null,
  currentCashControl: async () => null,
  summary: refuse,
  execute: refuse,
  openShift: refuse,
});
