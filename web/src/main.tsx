import { QueryClientProvider } from '@tanstack/react-query';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { OrvixRoot } from './terminal/root';
import { pageQueryClient } from './ui';
import './styles/terminal.css';

const container = document.getElementById('root');

/** The page's screens. A test build's window probe ends them to show a screen of its own in their place. */
export const pageRoot = container ? createRoot(container) : null;

pageRoot?.render(
  <StrictMode>
    <QueryClientProvider client={pageQueryClient}>
      <OrvixRoot />
    </QueryClientProvider>
  </StrictMode>,
);
