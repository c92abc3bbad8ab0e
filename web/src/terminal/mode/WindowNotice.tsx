import { X } from 'lucide-react';
import { useStore } from 'zustand';
import { uiStore } from '../../shell';
import { CLOSE_NOTICE_LABEL } from '../ordering';

/**
 * The page's current notice, such as a close refused while a save runs. The terminal's own screens
 * have no other view of these notices; it shows only while terminal mode is off.
 */
export function WindowNotice() {
  const toast = useStore(uiStore, (state) => state.toast);
  if (toast === null) return null;
  return (
    <div className="orvix-feedback" role="alert">
      <span>{toast}</span>
      <button type="button" aria-label={CLOSE_NOTICE_LABEL} onClick={() => uiStore.getState().clearToast()}>
        <X aria-hidden="true" />
      </button>
    </div>
  );
}
