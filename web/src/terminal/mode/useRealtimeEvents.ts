/**
 * The service's live updates of the catalogue and approvals. They are meant for the register: on a
 * paired terminal, and outside a connected live workspace, there is nothing to subscribe to. This
 * page is the terminal's, which is paired whenever terminal mode is shown, so the subscription
 * never starts here and no call the command gate would refuse is made.
 */
export function useRealtimeEvents(_on: boolean): void {}
