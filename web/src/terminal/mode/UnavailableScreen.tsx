import type { ReactNode } from 'react';
import { OrvixLogo } from '../../ui/OrvixLogo';

export interface UnavailableScreenProps {
  title: string;
  text: string;
  /** The text is a status that assistive technology announces. */
  status?: boolean;
  /** The screen's one action. */
  children?: ReactNode;
}

/** A full-window waiting or blocking screen of the terminal, with its logo. */
export function UnavailableScreen({ title, text, status = false, children }: UnavailableScreenProps) {
  return (
    <main className="orvix-unavailable">
      <OrvixLogo vertical />
      <h1>{title}</h1>
      <p role={status ? 'status' : undefined}>{text}</p>
      {children}
    </main>
  );
}
