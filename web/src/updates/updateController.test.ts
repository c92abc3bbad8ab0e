import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createOperationGuard, OPERATION_RUNNING_TEXT, type OperationGuard } from '../shell';
import type { UpdateClient } from './updateClient';
import {
  CHANNEL_CHANGE_REFUSED_TEXT,
  CHECK_BEFORE_DOWNLOAD_TEXT,
  createUpdateController,
  FIRST_CHECK_DELAY_MS,
  OTHER_CHANNEL_ANSWER_TEXT,
  UPDATE_CHANGED_TEXT,
  type UpdateController,
} from './updateController';
import type { UpdatePreferences } from './updatePreferences';
import { defaultUpdateStatus, unsupportedUpdateStatus, type UpdateStatus } from './updateStatus';
import { SCREEN_WAIT } from '../testWaits';

const ID = 'c5d8b2a4-1f3e-4a6b-8c9d-0e1f2a3b4c5d';
const IDLE = defaultUpdateStatus('stable');
const AVAILABLE: UpdateStatus = { ...IDLE, status: 'available', updateId: ID, version: '0.5.0', notes: 'Mejoras' };
const READY: UpdateStatus = { ...AVAILABLE, status: 'ready', downloadedBytes: 2_048, totalBytes: 2_048 };
const DOWNLOADING: UpdateStatus = { ...AVAILABLE, status: 'downloading', downloadedBytes: 100, totalBytes: 1_000 };

/** A deferred answer the test settles when it wants. */
function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((ok, no) => {
    resolve = ok;
    reject = no;
  });
  return { promise, resolve, reject };
}

type Answer<T> = T | Error | Promise<T>;

/** A client whose answers the test queues per operation; every call is kept. */
function scriptedClient() {
  const queues = { status: [] as Answer<UpdateStatus>[], check: [] as Answer<UpdateStatus>[], download: [] as Answer<UpdateStatus>[], install: [] as Answer<void>[] };
  const calls: string[] = [];
  let listener: ((status: UpdateStatus) => void) | null = null;
  let releases = 0;
  const next = async <T>(name: keyof typeof queues, fallback: T): Promise<T> => {
    calls.push(name);
    const answer = (queues[name] as Answer<T>[]).shift() ?? fallback;
    if (answer instanceof Error) throw answer;
    return answer;
  };
  const client: UpdateClient = {
    status: () => next('status', IDLE),
    check: () => next('check', IDLE),
    download: () => next('download', READY),
    install: () => next('install', undefined),
    listen(callback) {
      listener = callback;
      return () => {
        releases += 1;
        listener = null;
      };
    },
  };
  return {
    client,
    queues,
    calls,
    emit: (status: UpdateStatus) => listener?.(status),
    get listening() {
      return listener !== null;
    },
    get releases() {
      return releases;
    },
  };
}

let script: ReturnType<typeof scriptedClient>;
let guard: OperationGuard;
let saved: UpdatePreferences[];
let controller: UpdateController;

function build(preferences: UpdatePreferences = { channel: 'stable', automaticDownload: true }) {
  controller = createUpdateController(script.client, guard, preferences, (value) => saved.push(value));
}

const state = () => controller.store.getState();

beforeEach(() => {
  script = scriptedClient();
  guard = createOperationGuard();
  saved = [];
  build();
});

describe('initialize', () => {
  it('shows the native record of its channel, once, and ignores another channel\'s', async () => {
    script.queues.status.push({ ...AVAILABLE, error: 'x' });
    await Promise.all([controller.initialize(), controller.initialize()]);
    await controller.initialize();
    expect(script.calls).toEqual(['status']);
    expect(state()).toMatchObject({ status: 'available', updateId: ID, initialized: true, error: 'x' });

    build({ channel: 'preview', automaticDownload: true });
    script.queues.status.push(AVAILABLE);
    await controller.initialize();
    expect(state()).toMatchObject({ status: 'idle', channel: 'preview', initialized: true });
    expect(state().updateId).toBeUndefined();
  });

  it('shows "unsupported" outside the shell and a failure as an error with its text', async () => {
    script.queues.status.push(unsupportedUpdateStatus);
    await controller.initialize();
    expect(state()).toMatchObject({ status: 'unsupported', initialized: true });
    await controller.check();
    expect(script.calls).toEqual(['status']);

    build();
    script.queues.status.push(new Error('sin puente'));
    await controller.initialize();
    expect(state()).toMatchObject({ status: 'error', initialized: true, message: 'sin puente' });
  });
});

describe('check and download', () => {
  it('a manual check stops at "available"; download then moves to "ready"', async () => {
    script.queues.check.push(AVAILABLE);
    await controller.check();
    expect(state()).toMatchObject({ status: 'available', version: '0.5.0', message: null });
    await controller.download();
    expect(state()).toMatchObject({ status: 'ready', downloadedBytes: 2_048, totalBytes: 2_048 });
    expect(script.calls).toEqual(['status', 'check', 'download']);
  });

  it('an automatic check downloads by itself only when allowed', async () => {
    script.queues.check.push(AVAILABLE);
    await controller.check(true);
    expect(state().status).toBe('ready');

    build({ channel: 'stable', automaticDownload: false });
    script.queues.check.push(AVAILABLE);
    await controller.check(true);
    expect(state().status).toBe('available');
    expect(script.calls.filter((call) => call === 'download')).toHaveLength(1);
  });

  it('a new check clears the previous update before it asks', async () => {
    script.queues.check.push(AVAILABLE);
    await controller.check();
    const answer = deferred<UpdateStatus>();
    script.queues.check.push(answer.promise);
    const checking = controller.check();
    await vi.waitFor(() => expect(state().status).toBe('checking'), SCREEN_WAIT);
    expect(state()).toMatchObject({ updateId: undefined, version: undefined, notes: undefined });
    answer.resolve(IDLE);
    await checking;
    expect(state().status).toBe('idle');
  });

  it('a second request joins the running one', async () => {
    const answer = deferred<UpdateStatus>();
    script.queues.check.push(answer.promise);
    const first = controller.check();
    const second = controller.check();
    const third = controller.download();
    answer.resolve(IDLE);
    await Promise.all([first, second, third]);
    expect(script.calls).toEqual(['status', 'check']);
  });

  it.each([
    ['a check answered for another channel', () => script.queues.check.push({ ...AVAILABLE, channel: 'preview' }), OTHER_CHANNEL_ANSWER_TEXT],
    ['a download answered for another update', () => script.queues.download.push({ ...READY, updateId: 'otro' }), UPDATE_CHANGED_TEXT],
    ['a download answered for another channel', () => script.queues.download.push({ ...READY, channel: 'preview' }), UPDATE_CHANGED_TEXT],
    ['a failed download command', () => script.queues.download.push(new Error('Hay una operación en curso.')), 'Hay una operación en curso.'],
  ])('%s ends in "error" with its text', async (_case, queue, text) => {
    if (!_case.startsWith('a check')) script.queues.check.push(AVAILABLE);
    queue();
    await controller.check(true);
    expect(state()).toMatchObject({ status: 'error', message: text });
  });

  it('a native "error" answer keeps its own text and no updateId check applies', async () => {
    script.queues.check.push(AVAILABLE);
    await controller.check();
    const failed: UpdateStatus = { ...IDLE, status: 'error', downloadedBytes: 512, error: 'La descarga se interrumpió. No se instaló la actualización.' };
    script.queues.download.push(failed);
    await controller.download();
    expect(state()).toMatchObject({ status: 'error', downloadedBytes: 512, message: null, error: failed.error });
  });

  it('download without an available update asks for a new check', async () => {
    await controller.download();
    expect(state()).toMatchObject({ status: 'error', message: CHECK_BEFORE_DOWNLOAD_TEXT });
    expect(script.calls).not.toContain('download');
  });
});

describe('channel', () => {
  it('a change resets the view and saves the choice; the same channel does nothing', async () => {
    script.queues.check.push(AVAILABLE);
    await controller.check();
    controller.selectChannel('preview');
    expect(state()).toMatchObject({ status: 'idle', channel: 'preview', updateId: undefined, initialized: true });
    controller.selectChannel('preview');
    controller.setAutomaticDownload(false);
    expect(saved).toEqual([
      { channel: 'preview', automaticDownload: true },
      { channel: 'preview', automaticDownload: false },
    ]);
    expect(script.calls).toEqual(['status', 'check']);
  });

  it('is refused while a download runs, and a late answer after a change is dropped', async () => {
    script.queues.check.push(AVAILABLE);
    await controller.check();
    const answer = deferred<UpdateStatus>();
    script.queues.download.push(answer.promise);
    const downloading = controller.download();
    expect(() => controller.selectChannel('preview')).toThrow(CHANNEL_CHANGE_REFUSED_TEXT);
    answer.resolve(READY);
    await downloading;

    const late = deferred<UpdateStatus>();
    script.queues.status.push(late.promise);
    build();
    const initializing = controller.initialize();
    controller.selectChannel('preview');
    late.resolve({ ...AVAILABLE, channel: 'preview' });
    await initializing;
    expect(state()).toMatchObject({ status: 'idle', channel: 'preview', updateId: undefined });
  });
});

describe('progress events', () => {
  beforeEach(async () => {
    script.queues.check.push(AVAILABLE);
    await controller.check();
    script.queues.download.push(new Promise(() => {}));
    void controller.download();
    controller.progress(DOWNLOADING);
  });

  it('move a running download forward and keep the total when an event lacks it', () => {
    expect(state()).toMatchObject({ downloadedBytes: 100, totalBytes: 1_000 });
    controller.progress({ ...DOWNLOADING, downloadedBytes: 400, totalBytes: undefined });
    expect(state()).toMatchObject({ downloadedBytes: 400, totalBytes: 1_000 });
  });

  it.each([
    ['fewer bytes', { ...DOWNLOADING, downloadedBytes: 99 }],
    ['another update', { ...DOWNLOADING, downloadedBytes: 500, updateId: 'otro' }],
    ['another channel', { ...DOWNLOADING, downloadedBytes: 500, channel: 'preview' }],
    ['a status other than downloading', { ...DOWNLOADING, downloadedBytes: 500, status: 'ready' }],
  ] as const)('change nothing with %s', (_case, event) => {
    controller.progress(event);
    expect(state()).toMatchObject({ status: 'downloading', downloadedBytes: 100 });
  });
});

it('progress while not downloading changes nothing', () => {
  controller.progress(DOWNLOADING);
  expect(state()).toMatchObject({ status: 'idle', downloadedBytes: 0 });
});

describe('install', () => {
  beforeEach(async () => {
    script.queues.check.push(AVAILABLE);
    await controller.check(true);
  });

  it('holds maintenance and shows "installing" while the installer starts', async () => {
    const answer = deferred<void>();
    script.queues.install.push(answer.promise);
    const installing = controller.install();
    expect(guard.store.getState().maintenance).toBe(true);
    expect(state().status).toBe('installing');
    expect(() => controller.selectChannel('preview')).toThrow(CHANNEL_CHANGE_REFUSED_TEXT);
    answer.resolve();
    await installing;
    expect(guard.store.getState().maintenance).toBe(true);
  });

  it.each([
    ['a running operation', () => guard.begin(), OPERATION_RUNNING_TEXT],
    ['a blocker', () => guard.registerBlocker(() => 'Cierra el diálogo abierto.'), 'Cierra el diálogo abierto.'],
    ['the native side', () => script.queues.install.push(new Error('Hay otra instancia.')), 'Hay otra instancia.'],
  ])('refused by %s returns to "ready" with the text and maintenance off', async (_case, arrange, text) => {
    arrange();
    await controller.install();
    expect(state()).toMatchObject({ status: 'ready', message: text, updateId: ID });
    expect(guard.store.getState().maintenance).toBe(false);
  });

  it('does nothing unless an update is ready', async () => {
    build();
    await controller.install();
    expect(guard.store.getState().maintenance).toBe(false);
    expect(script.calls).not.toContain('install');
  });
});

describe('start', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('checks automatically after the delay, once for the page\'s life', async () => {
    script.queues.check.push(AVAILABLE);
    const stop = controller.start();
    expect(script.listening).toBe(true);
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_DELAY_MS - 1);
    expect(script.calls).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await vi.waitFor(() => expect(state().status).toBe('ready'), SCREEN_WAIT);
    stop();
    expect(script.listening).toBe(false);
    controller.start();
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_DELAY_MS * 2);
    expect(script.calls.filter((call) => call === 'check')).toHaveLength(1);
  });

  it('a stop before the delay reschedules on the next start; a manual check cancels it for good', async () => {
    controller.start()();
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_DELAY_MS);
    expect(script.calls).toEqual([]);
    controller.start();
    await controller.check();
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_DELAY_MS * 2);
    expect(script.calls).toEqual(['status', 'check']);
  });

  it('subscribes once for all holders and releases with the last', () => {
    const first = controller.start();
    const second = controller.start();
    first();
    first();
    expect(script.listening).toBe(true);
    second();
    expect(script.listening).toBe(false);
    expect(script.releases).toBe(1);
  });
});
