import { X } from 'lucide-react';
import { useRootServices } from './rootServices';

export const CLOSE_LABEL = 'Cerrar Quolvane Orvix';

/** Asks the window to close; the close guard decides. */
export function CloseButton() {
  const { window } = useRootServices();
  return (
    <button type="button" className="orvix-app-close" aria-label={CLOSE_LABEL} title={CLOSE_LABEL} onClick={() => void window.close()}>
      <X size={20} aria-hidden="true" />
    </button>
  );
}
