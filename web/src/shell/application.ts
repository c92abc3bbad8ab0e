// Which application this page was built for. The build passes the CMake value QUOLVANE_IDENTIFIER as
// VITE_QUOLVANE_IDENTIFIER, as it passes the service origin; the register-only stores and hooks stay
// inert on the terminal, so no call the command gate would refuse is ever made there.

import { version } from '../../../src/lib/app_config.json';

/**
 * The program's version, read from the description the native configuration is generated from, so a
 * release changes the page, the updater and the program's own record together.
 */
export const APPLICATION_VERSION: string = version;

/** The register's identifiers; any other identifier (the terminal's by default) is not the register. */
const REGISTER_IDENTIFIERS: readonly string[] = ['com.quolvane.zelto', 'com.quolvane.zelto.dev'];
const DEFAULT_IDENTIFIER = 'com.quolvane.orvix';

export function applicationIdentifier(): string {
  return (import.meta.env.VITE_QUOLVANE_IDENTIFIER as string | undefined) ?? DEFAULT_IDENTIFIER;
}

/** Whether this page is the register (Zelto); the self-service terminal is not. */
export function isRegisterApp(): boolean {
  return REGISTER_IDENTIFIERS.includes(applicationIdentifier());
}
