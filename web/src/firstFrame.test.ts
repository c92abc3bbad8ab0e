import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { FIRST_FRAME_LIMIT_MS, afterFirstFrame } from './firstFrame';

let frames: FrameRequestCallback[] = [];
const nextFrame = () => {
  const due = frames;
  frames = [];
  for (const callback of due) callback(0);
};

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => frames.push(callback));
});

afterEach(() => {
  frames = [];
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

const settled = (promise: Promise<void>) => {
  let done = false;
  void promise.then(() => (done = true));
  return () => done;
};

it('waits for the frame after the first one, not for the first alone', async () => {
  const done = settled(afterFirstFrame());
  nextFrame();
  await Promise.resolve();
  expect(done()).toBe(false);
  nextFrame();
  await vi.waitFor(() => expect(done()).toBe(true));
});

it('goes on at the limit in a window that gets no frames, and only then', async () => {
  const done = settled(afterFirstFrame());
  await vi.advanceTimersByTimeAsync(FIRST_FRAME_LIMIT_MS - 1);
  expect(done()).toBe(false);
  await vi.advanceTimersByTimeAsync(1);
  expect(done()).toBe(true);
});
