// Terminal mode: the shell around the paired terminal, the window control and the close guard.
export { OrvixShell, type OrvixShellProps } from './OrvixShell';
export { useCloseGuard } from './useCloseGuard';
export { windowControl } from './windowControl';
