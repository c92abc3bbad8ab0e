// @vitest-environment jsdom-after-start
import { act, renderHook } from '@testing-library/react';
import { bench, describe } from 'vitest';
import { benchOptions } from '../benchOptions';
import type { Totals } from '../domain';
import { line, order } from '../domain/testData';
import { appModeStore } from '../shell';
import { Workspace } from '../workspace';
import { createFakeAdapter } from '../workspace/testing/fakeAdapter';
import { createMemoryRepository } from '../workspace/testing/memoryRepository';
import { testSnapshot } from '../workspace/testing/snapshots';
import { PREVIEW_SETTLE_MS, useServerPricePreview } from './useServerPricePreview';

const POLL_MS = 1;

// The service answers at once, so the figure is the hook's own settle wait plus the page's work.
const adapter = createFakeAdapter();
let served = 0;
adapter.answer('preview', () => {
  served += 1;
  return { signature: `sig-${served}`, scopeKey: 'scope', totals: { totalCents: served } as Totals, lines: [] };
});
const workspace = new Workspace(createMemoryRepository(), () => testSnapshot(), adapter);
appModeStore.setState({ activeWorkspace: workspace });
const { result } = renderHook(() => useServerPricePreview());
let revision = 0;

describe('server price preview', () => {
  bench(
    `an order change until its server totals show, the ${PREVIEW_SETTLE_MS} ms settle included (target <= ${PREVIEW_SETTLE_MS + 50} ms)`,
    async () => {
      revision += 1;
      const before = served;
      act(() => {
        workspace.store.setState({
          snapshot: testSnapshot({ mode: 'live', revision, currentOrder: order({ lines: [line(4900 + revision)] }) }),
          ready: true,
        });
      });
      while (!(served > before && result.current.totals?.totalCents === served)) {
        await act(() => new Promise((resolve) => setTimeout(resolve, POLL_MS)));
      }
    },
    benchOptions(),
  );
});
