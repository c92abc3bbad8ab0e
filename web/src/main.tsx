import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { StartScreen } from './shell';

const container = document.getElementById('root');
if (container) {
  createRoot(container).render(
    <StrictMode>
      <StartScreen />
    </StrictMode>,
  );
}
