import { QueryClientProvider } from '@tanstack/react-query';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { OrvixRoot } from './terminal/root';
import { pageQueryClient } from './ui';
import './styles/terminal.css';

const container = document.getElementById('root');
if (container) {
  createRoot(container).render(
    <StrictMode>
      <QueryClientProvider client={pageQueryClient}>
        <OrvixRoot />
      </QueryClientProvider>
    </StrictMode>,
  );
}
