// @vitest-environment jsdom-after-start
import { act, cleanup, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Totals, WorkspaceSnapshot } from '../domain';
import { line, order } from '../domain/testData';
import { appModeStore } from '../shell';
import { Workspace, type CheckoutPreview } from '../workspace';
import { createFakeAdapter, type FakeAdapter } from '../workspace/testing/fakeAdapter';
import { createMemoryRepository } from '../workspace/testing/memoryRepository';
import { testSnapshot } from '../workspace/testing/snapshots';
import { pageQueryClient } from './pageQueryClient';
import { PREVIEW_FAILED_TEXT, PREVIEW_SETTLE_MS, useServerPricePreview } from './useServerPricePreview';

let adapter: FakeAdapter;
let workspace: Workspace;
let served: number;

function previewOf(totalCents: number): CheckoutPreview {
  return { signature: `sig-${totalCents}`, scopeKey: 'scope', totals: { totalCents } as Totals, lines: [] };
}

function show(snapshot: WorkspaceSnapshot) {
  act(() => workspace.store.setState({ snapshot, ready: true }));
}

function liveSnapshot(revision: number, lines = [line(4900)]): WorkspaceSnapshot {
  return testSnapshot({ mode: 'live', revision, currentOrder: order({ lines }) });
}

// The query cache tells its observers on a zero-delay timer of its own.
async function flush() {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(1);
  });
}

async function settle() {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(PREVIEW_SETTLE_MS);
  });
  await flush();
}

beforeEach(() => {
  vi.useFakeTimers();
  served = 0;
  adapter = createFakeAdapter();
  adapter.answer('preview', () => previewOf(++served * 100));
  workspace = new Workspace(createMemoryRepository(), () => testSnapshot(), adapter);
  appModeStore.setState({ activeWorkspace: workspace });
});

afterEach(() => {
  cleanup();
  pageQueryClient.clear();
  appModeStore.setState({ activeWorkspace: null });
  vi.useRealTimers();
});

const previews = () => adapter.calls.filter((call) => call.operation === 'preview').length;

describe('useServerPricePreview', () => {
  it('prices the demo order on the page at once, without asking the service', () => {
    show(testSnapshot({ mode: 'demo', currentOrder: order({ lines: [line(4900, 2)] }) }));
    const { result } = renderHook(() => useServerPricePreview());
    expect(result.current).toMatchObject({ live: false, preview: null, loading: false, error: null, ready: true });
    expect(result.current.totals?.totalCents).toBe(9800);
    expect(previews()).toBe(0);
  });

  it('gives zero totals for a live order without lines, ready and unasked', async () => {
    show(liveSnapshot(1, []));
    const { result } = renderHook(() => useServerPricePreview());
    await settle();
    expect(result.current).toMatchObject({ live: true, loading: false, ready: true });
    expect(result.current.totals?.totalCents).toBe(0);
    expect(previews()).toBe(0);
  });

  it('asks once for the last of quick changes, and again after a save that left the order alone', async () => {
    show(liveSnapshot(1));
    const { result } = renderHook(() => useServerPricePreview());
    show(liveSnapshot(2, [line(4900, 2)]));
    await act(async () => vi.advanceTimersByTimeAsync(PREVIEW_SETTLE_MS - 20));
    show(liveSnapshot(3, [line(4900, 3)]));
    expect(result.current).toMatchObject({ loading: true, ready: false, totals: null });
    await settle();
    expect(previews()).toBe(1);
    const asked = adapter.calls.find((call) => call.operation === 'preview')!.args[0] as { lines: { quantity: number }[] };
    expect(asked.lines.map((entry) => entry.quantity)).toEqual([3]);
    expect(result.current).toMatchObject({ loading: false, ready: true, preview: previewOf(100) });
    expect(result.current.totals?.totalCents).toBe(100);

    show(liveSnapshot(4, [line(4900, 3)]));
    expect(result.current).toMatchObject({ preview: null, totals: null, ready: false, loading: true });
    await settle();
    expect(previews()).toBe(2);
    expect(result.current).toMatchObject({ ready: true, preview: previewOf(200) });
  });

  it('never shows a preview that arrives after the order changed', async () => {
    let answer!: (preview: CheckoutPreview) => void;
    adapter.answer('preview', () => new Promise<CheckoutPreview>((resolve) => (answer = resolve)));
    show(liveSnapshot(1));
    const { result } = renderHook(() => useServerPricePreview());
    await settle();
    show(liveSnapshot(2, [line(4900, 2)]));
    await act(async () => answer(previewOf(100)));
    await flush();
    expect(result.current).toMatchObject({ preview: null, ready: false, loading: true });
  });

  it('reports a failure without retrying it; refresh asks again', async () => {
    adapter.failNext('preview', 'before', new Error('Quolvane no respondió.'));
    show(liveSnapshot(1));
    const { result } = renderHook(() => useServerPricePreview());
    await settle();
    await act(async () => vi.advanceTimersByTimeAsync(5_000));
    expect(previews()).toBe(1);
    expect(result.current).toMatchObject({ error: 'Quolvane no respondió.', loading: false, ready: false });

    adapter.failNext('preview', 'before', new Error(''));
    await act(async () => result.current.refresh());
    await flush();
    expect(previews()).toBe(2);
    expect(result.current.error).toBe(PREVIEW_FAILED_TEXT);

    await act(async () => result.current.refresh());
    await flush();
    expect(result.current).toMatchObject({ error: null, ready: true, preview: previewOf(100) });
  });
});
