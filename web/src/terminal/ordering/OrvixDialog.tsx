import * as Dialog from '@radix-ui/react-dialog';
import { X } from 'lucide-react';
import type { ReactNode } from 'react';
import { modalClosing } from '../../ui';

export const CLOSE_ORVIX_DIALOG_LABEL = 'Cerrar';

export interface OrvixDialogProps {
  title: string;
  description: string;
  children?: ReactNode;
  onClose(): void;
  busy?: boolean;
  className?: string;
}

/**
 * The customer's modal frame. It never closes itself: a request to close goes to onClose, which the
 * screen answers by removing it. A press outside is ignored, so a customer brushing the screen does
 * not lose what they were doing.
 */
export function OrvixDialog({ title, description, children, onClose, busy = false, className = '' }: OrvixDialogProps) {
  const closing = modalClosing(busy, onClose);
  return (
    <Dialog.Root {...closing.root}>
      <Dialog.Portal>
        <Dialog.Overlay className="orvix-dialog-overlay" />
        <Dialog.Content
          className={`orvix-dialog ${className}`}
          aria-busy={busy}
          {...closing.content}
        >
          <div className="orvix-dialog-heading">
            <div>
              <Dialog.Title>{title}</Dialog.Title>
              <Dialog.Description>{description}</Dialog.Description>
            </div>
            <Dialog.Close asChild>
              <button type="button" className="orvix-icon-button" aria-label={CLOSE_ORVIX_DIALOG_LABEL} disabled={busy}>
                <X aria-hidden="true" />
              </button>
            </Dialog.Close>
          </div>
          {children}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
