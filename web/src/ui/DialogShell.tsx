import * as Dialog from '@radix-ui/react-dialog';
import { clsx } from 'clsx';
import { X } from 'lucide-react';
import type { ReactNode } from 'react';
import { Button } from './Button';
import { modalClosing } from './modalClosing';

export const CLOSE_DIALOG_LABEL = 'Cerrar ventana';
const CLOSE_ICON_SIZE = 20;
// The customer's dialogs sit on layers 120 and 121: the operator's frame must stay above them,
// so a PIN prompt is never hidden behind the order dialog it interrupts.
export const OPERATOR_OVERLAY_LAYER = 130;
export const OPERATOR_DIALOG_LAYER = 131;

export interface DialogShellProps {
  title: string;
  description: string;
  children?: ReactNode;
  onClose(): void;
  wide?: boolean;
  busy?: boolean;
}

/** The modal frame of the settings and operator dialogs; shown means open. */
export function DialogShell({ title, description, children, onClose, wide = false, busy = false }: DialogShellProps) {
  const closing = modalClosing(busy, onClose);
  return (
    <Dialog.Root {...closing.root}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-overlay" style={{ zIndex: OPERATOR_OVERLAY_LAYER }} />
        <Dialog.Content
          className={clsx('dialog-content', wide && 'dialog-wide')}
          style={{ zIndex: OPERATOR_DIALOG_LAYER }}
          aria-busy={busy}
          {...closing.content}
        >
          <header className="dialog-header">
            <div>
              <Dialog.Title>{title}</Dialog.Title>
              <Dialog.Description className="sr-only">{description}</Dialog.Description>
            </div>
            <Dialog.Close asChild>
              <Button variant="ghost" size="icon" aria-label={CLOSE_DIALOG_LABEL} disabled={busy}>
                <X size={CLOSE_ICON_SIZE} aria-hidden="true" />
              </Button>
            </Dialog.Close>
          </header>
          {children}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
