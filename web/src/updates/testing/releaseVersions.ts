// Releases named from the running version, so the update tests hold for whatever version
// app_config.json gives the program.
import { APPLICATION_VERSION } from '../../shell';

function runningVersion(): { major: number; minor: number; patch: number } {
  const parts = /^(\d+)\.(\d+)\.(\d+)(?:-|$)/.exec(APPLICATION_VERSION);
  if (!parts) throw new Error(`The running version "${APPLICATION_VERSION}" is not a release version.`);
  return { major: Number(parts[1]), minor: Number(parts[2]), patch: Number(parts[3]) };
}

/** The release after the running one: one patch on. */
export function nextPatchVersion(): string {
  const { major, minor, patch } = runningVersion();
  return `${major}.${minor}.${patch + 1}`;
}

/** A later release again: one minor on. */
export function nextMinorVersion(): string {
  const { major, minor } = runningVersion();
  return `${major}.${minor + 1}.0`;
}
