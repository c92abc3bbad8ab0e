import { useEffect } from 'react';
import { operatorLock } from '../../operatorLock/operatorLock';

const CONTEXT_MENU_KEY = 'ContextMenu';
const SHIFTED_MENU_KEY = 'F10';

function opensContextMenu(event: Event): boolean {
  if (event.type === 'contextmenu') return true;
  const { key, shiftKey } = event as KeyboardEvent;
  return key === CONTEXT_MENU_KEY || (shiftKey && key === SHIFTED_MENU_KEY);
}

/**
 * While terminal mode is on, the customer gets no context menu, by mouse or by keyboard. The root uses it
 * too, for the screens it shows before the shell (the splash and the staff screen of a terminal that could
 * not start).
 */
export function useContextMenuBlock(): void {
  useEffect(() => {
    const block = (event: Event) => {
      if (!operatorLock.store.getState().active || !opensContextMenu(event)) return;
      event.preventDefault();
      event.stopPropagation();
    };
    window.addEventListener('contextmenu', block, true);
    window.addEventListener('keydown', block, true);
    return () => {
      window.removeEventListener('contextmenu', block, true);
      window.removeEventListener('keydown', block, true);
    };
  }, []);
}
