import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';

function App() {
  return <main className="orvix-root">Quolvane Orvix</main>;
}

const container = document.getElementById('root');
if (container) {
  createRoot(container).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}
