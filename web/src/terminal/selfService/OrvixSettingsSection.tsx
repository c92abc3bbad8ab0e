/** Placeholder until the self-service section lands. */
export function OrvixSettingsSection() {
  return null;
}
