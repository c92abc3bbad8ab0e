import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { StartScreen } from './shell';
import './styles/terminal.css';
import './shell/start.css';

// The page shell is shared with the register and carries its title.
const PRODUCT_NAME = 'Quolvane Orvix';

document.title = PRODUCT_NAME;
const container = document.getElementById('root');
if (container) {
  createRoot(container).render(
    <StrictMode>
      <StartScreen />
    </StrictMode>,
  );
}
