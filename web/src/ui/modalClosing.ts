import type { DialogContentProps, DialogProps } from '@radix-ui/react-dialog';

/**
 * The closing rules every modal frame shares: open while shown, a request to close reaches onClose
 * unless busy, Escape does nothing while busy, and a press outside never closes it.
 */
export function modalClosing(busy: boolean, onClose: () => void) {
  const root: DialogProps = {
    open: true,
    onOpenChange: (open) => {
      if (!open && !busy) onClose();
    },
  };
  const content: Pick<DialogContentProps, 'onEscapeKeyDown' | 'onInteractOutside'> = {
    onEscapeKeyDown: (event) => {
      if (busy) event.preventDefault();
    },
    onInteractOutside: (event) => event.preventDefault(),
  };
  return { root, content };
}
