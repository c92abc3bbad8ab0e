import type { ReactNode } from 'react';

export interface OrvixShellProps {
  children: ReactNode;
}

/** Placeholder until the terminal-mode shell lands: shows the settings. */
export function OrvixShell({ children }: OrvixShellProps) {
  return <>{children}</>;
}
