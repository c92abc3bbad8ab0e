import { useQuery } from '@tanstack/react-query';
import { useCallback, useEffect, useMemo, useState, useSyncExternalStore } from 'react';
import { currentOrderTotals, type Totals, type WorkspaceSnapshot } from '../domain';
import { useAppMode } from '../shell';
import { Workspace, errorMessage, type CheckoutPreview } from '../workspace';
import { pageQueryClient } from './pageQueryClient';

export const PREVIEW_QUERY_KEY = 'pos-order-server-preview';
/** How long the order must stay unchanged before the service is asked for its price. */
export const PREVIEW_SETTLE_MS = 180;
/** How long a preview that no screen uses any more stays in the cache. */
export const PREVIEW_DISCARD_MS = 60_000;
export const PREVIEW_FAILED_TEXT = 'No se pudo obtener el total de Quolvane.';

export interface ServerPricePreview {
  live: boolean;
  preview: CheckoutPreview | null;
  totals: Totals | null;
  loading: boolean;
  error: string | null;
  ready: boolean;
  refresh(): Promise<void>;
}

interface TaggedPreview {
  input: string;
  preview: CheckoutPreview;
}

const NO_WORKSPACE_SUBSCRIPTION = () => () => {};

/** The input a preview belongs to: any saved change of the workspace makes a new one. */
function previewInput(snapshot: WorkspaceSnapshot | null): string | null {
  if (!snapshot) return null;
  return JSON.stringify({
    mode: snapshot.mode,
    actor: snapshot.actor.id,
    order: snapshot.currentOrder,
    revision: snapshot.revision,
  });
}

// Nothing has settled at first: even an order shown unchanged waits its full time.
const NOT_SETTLED = undefined;

function useSettled(input: string | null): string | null | undefined {
  const [settled, setSettled] = useState<string | null | undefined>(NOT_SETTLED);
  useEffect(() => {
    const timer = setTimeout(() => setSettled(input), PREVIEW_SETTLE_MS);
    return () => clearTimeout(timer);
  }, [input]);
  return settled;
}

/** The total of the active workspace's current order: local in the demo, the service's own in live mode. */
export function useServerPricePreview(): ServerPricePreview {
  const workspace = useAppMode((state) => (state.activeWorkspace instanceof Workspace ? state.activeWorkspace : null));
  const subscribe = useCallback(
    (onChange: () => void) => (workspace ? workspace.store.subscribe(onChange) : NO_WORKSPACE_SUBSCRIPTION()),
    [workspace],
  );
  const snapshot = useSyncExternalStore(subscribe, () => workspace?.store.getState().snapshot ?? null);
  const input = previewInput(snapshot);
  const settled = useSettled(input);
  const live = snapshot?.mode === 'live';
  const hasLines = (snapshot?.currentOrder.lines.length ?? 0) > 0;
  const query = useQuery<TaggedPreview>(
    {
      queryKey: [PREVIEW_QUERY_KEY, settled],
      queryFn: async () => {
        if (!workspace || typeof settled !== 'string') throw new Error(PREVIEW_FAILED_TEXT);
        return { input: settled, preview: await workspace.preview() };
      },
      enabled: live && hasLines && workspace !== null && input === settled,
      retry: false,
      networkMode: 'always',
      staleTime: 0,
      refetchOnMount: false,
      gcTime: PREVIEW_DISCARD_MS,
    },
    pageQueryClient,
  );
  const { refetch } = query;
  const refresh = useCallback(async () => {
    await refetch();
  }, [refetch]);

  const preview = live && query.data?.input === input ? query.data.preview : null;
  const asked = live && hasLines;
  const settledNow = input === settled;
  // Kept while the order stays, so what shows the total is not redrawn for other changes.
  const order = snapshot?.currentOrder ?? null;
  const totals = useMemo((): Totals | null => {
    if (!order) return null;
    if (!hasLines) return currentOrderTotals([], { kind: 'none' });
    if (live) return preview?.totals ?? null;
    return currentOrderTotals(order.lines, order.discount);
  }, [order, hasLines, live, preview]);

  return {
    live,
    preview,
    totals,
    loading: asked && (!settledNow || query.isFetching || (!query.isError && preview === null)),
    error: asked && query.isError ? errorMessage(query.error) || PREVIEW_FAILED_TEXT : null,
    ready:
      snapshot !== null &&
      (!asked || (preview !== null && settledNow && !query.isFetching && !query.isError)),
    refresh,
  };
}
