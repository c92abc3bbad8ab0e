import { QueryClient } from '@tanstack/react-query';

/** The page's one query cache. */
export const pageQueryClient = new QueryClient();
