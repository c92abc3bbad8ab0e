import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { StartScreen } from './shell';
import './shell/start.css';

const container = document.getElementById('root');
if (container) {
  createRoot(container).render(
    <StrictMode>
      <StartScreen />
    </StrictMode>,
  );
}
