// Types of the fake service's in-process entry, for page tests written in TypeScript.
export interface FakeExchangeRequest {
  method: string;
  path: string;
  headers?: Record<string, string>;
  body?: unknown;
}

export type FakeExchangeAnswer = { status: number; body: unknown } | { lost: true };

export class FakeService {
  constructor(pairingCodes?: readonly string[]);
  /** One request without a socket; `{lost: true}` when a fault drops or loses its reply. */
  exchange(request: FakeExchangeRequest): FakeExchangeAnswer;
  /** A control route such as "POST /faults" with its body. */
  controlAnswer(route: string, body?: unknown): { status: number; body: unknown };
}
