import { QueryClient } from '@tanstack/react-query';

/** The page's one query cache: a failed service read is shown, not retried, and focus fetches nothing. */
export const pageQueryClient = new QueryClient({
  defaultOptions: { queries: { retry: false, refetchOnWindowFocus: false } },
});
