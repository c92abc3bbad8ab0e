// @vitest-environment jsdom-after-start
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { APPLICATION_VERSION, createOperationGuard, type OperationGuard } from '../../shell';
import {
  CHANNEL_CHANGE_REFUSED_TEXT,
  createUpdateController,
  defaultUpdateStatus,
  unsupportedUpdateStatus,
  type UpdateClient,
  type UpdateStatus,
} from '../../updates';
import { BEFORE_INSTALL_HINT, downloadPercent, READING_VERSION_TEXT, UpdatesSection } from './UpdatesSection';
import { SCREEN_WAIT } from '../../testWaits';
import { nextMinorVersion } from '../../updates/testing/releaseVersions';

vi.setConfig({ testTimeout: 20_000 });
afterEach(cleanup);

const ID = '9a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d';
const IDLE = defaultUpdateStatus('stable');
const NEWER = nextMinorVersion();
const AVAILABLE: UpdateStatus = { ...IDLE, status: 'available', updateId: ID, version: NEWER, notes: 'Línea 1\nLínea 2' };
const READY: UpdateStatus = { ...AVAILABLE, status: 'ready', downloadedBytes: 2_048, totalBytes: 2_048 };

/** A client answering from fixed values; the download can be held open. */
function fixedClient(initial: UpdateStatus, { check = AVAILABLE, download }: { check?: UpdateStatus; download?: Promise<UpdateStatus> } = {}): UpdateClient {
  return {
    status: async () => initial,
    check: async () => check,
    download: () => download ?? Promise.resolve(READY),
    install: async () => {
      throw 'Hay otra instancia de esta aplicación abierta. Ciérrala después de guardar su trabajo y vuelve a intentar la actualización.';
    },
    listen: () => () => {},
  };
}

async function mount(client: UpdateClient, guard: OperationGuard = createOperationGuard()) {
  const controller = createUpdateController(client, guard, { channel: 'stable', automaticDownload: true }, () => {});
  render(<UpdatesSection controller={controller} guard={guard} />);
  await vi.waitFor(() => expect(screen.getByRole('status').textContent).not.toBe(READING_VERSION_TEXT), SCREEN_WAIT);
  return { controller, guard };
}

const button = (name: string) => screen.queryByRole('button', { name });

describe('UpdatesSection', () => {
  it('reads the installed version first, then shows the record', async () => {
    const controller = createUpdateController(fixedClient(IDLE), createOperationGuard(), { channel: 'stable', automaticDownload: true }, () => {});
    render(<UpdatesSection controller={controller} />);
    expect(screen.getByRole('status').textContent).toBe(READING_VERSION_TEXT);
    expect(button('Buscar actualizaciones')).toHaveProperty('disabled', true);
    await vi.waitFor(() => expect(screen.getByRole('status').textContent).toBe('No hay una actualización nueva disponible.'), SCREEN_WAIT);
    const section = screen.getByRole('region', { name: 'Actualizaciones de Orvix' });
    expect(section.className).toBe('settings-section zelto-updates');
    expect(within(section).getByText(APPLICATION_VERSION).tagName).toBe('STRONG');
    expect(screen.getByText('Recibe las versiones publicadas para uso habitual.')).toBeTruthy();
    expect(button('Buscar actualizaciones')).toHaveProperty('disabled', false);
  });

  it('outside the shell says so and offers nothing to press', async () => {
    await mount(fixedClient(unsupportedUpdateStatus));
    expect(screen.getByRole('status').textContent).toBe('Las actualizaciones están disponibles en Orvix para Windows.');
    expect(screen.getByLabelText('Canal de actualizaciones')).toHaveProperty('disabled', true);
    expect(screen.getByLabelText('Descargar actualizaciones automáticamente')).toHaveProperty('disabled', true);
    expect(button('Buscar actualizaciones')).toHaveProperty('disabled', true);
    expect(button('Descargar actualización')).toBeNull();
    expect(button('Instalar actualización')).toBeNull();
  });

  it('a check shows the new version, its notes and the download button; the download shows its progress', async () => {
    let finish: (status: UpdateStatus) => void = () => {};
    const held = { promise: new Promise<UpdateStatus>((resolve) => (finish = resolve)) };
    const { controller } = await mount(fixedClient(IDLE, { download: held.promise }));
    fireEvent.click(button('Buscar actualizaciones')!);
    await screen.findByText('Hay una actualización disponible.');
    expect(screen.getByText(NEWER).tagName).toBe('STRONG');
    const notes = screen.getByText('Novedades de esta versión').closest('details')!;
    expect(notes.className).toBe('zelto-update-notes');
    expect(notes.textContent).toContain('Línea 1\nLínea 2');

    fireEvent.click(button('Descargar actualización')!);
    await screen.findByText('Descargando en segundo plano. Puedes seguir usando Orvix.');
    const bar = screen.getByRole('progressbar', { name: 'Descarga de actualización' });
    expect(bar.hasAttribute('value')).toBe(false);
    expect(bar.parentElement!.textContent).toBe('Descargando…');
    expect(screen.getByLabelText('Canal de actualizaciones')).toHaveProperty('disabled', true);
    expect(() => controller.selectChannel('preview')).toThrow(CHANNEL_CHANGE_REFUSED_TEXT);

    act(() => controller.progress({ ...AVAILABLE, status: 'downloading', downloadedBytes: 1_000, totalBytes: 1_000 }));
    expect(bar.getAttribute('value')).toBe('100');
    expect(bar.parentElement!.textContent).toBe('100%');

    await act(async () => finish(READY));
    expect(screen.getByRole('status').textContent).toBe('Actualización descargada y verificada. Instálala cuando termines de trabajar.');
    expect(screen.getByText(BEFORE_INSTALL_HINT)).toBeTruthy();
    expect(screen.queryByRole('progressbar')).toBeNull();
  });

  it('keeps the install button off while an operation runs, and shows a refusal as an alert', async () => {
    const guard = createOperationGuard();
    await mount(fixedClient(READY), guard);
    let release = () => {};
    act(() => {
      release = guard.begin();
    });
    expect(button('Instalar actualización')).toHaveProperty('disabled', true);
    act(() => release());
    fireEvent.click(button('Instalar actualización')!);
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toBe(
      'Hay otra instancia de esta aplicación abierta. Ciérrala después de guardar su trabajo y vuelve a intentar la actualización.',
    );
    expect(screen.getByRole('status').textContent).toContain('Actualización descargada y verificada.');
    expect(guard.store.getState().maintenance).toBe(false);
  });

  it('shows a failed step\'s native text as the alert', async () => {
    await mount(fixedClient({ ...IDLE, status: 'error', error: 'La descarga se interrumpió. No se instaló la actualización.' }));
    expect(screen.getByRole('status').textContent).toBe('No se pudo completar la consulta o descarga. Puedes volver a intentarlo.');
    expect(screen.getByRole('alert').textContent).toBe('La descarga se interrumpió. No se instaló la actualización.');
  });

  it('switches channel and the automatic download from its controls', async () => {
    const { controller } = await mount(fixedClient(IDLE));
    fireEvent.change(screen.getByLabelText('Canal de actualizaciones'), { target: { value: 'preview' } });
    expect(controller.store.getState().channel).toBe('preview');
    expect(screen.getByText(/^Recibirás versiones de prueba/)).toBeTruthy();
    fireEvent.click(screen.getByLabelText('Descargar actualizaciones automáticamente'));
    expect(controller.store.getState().automaticDownload).toBe(false);
    expect(screen.getByText('La descarga no cierra Orvix. Tú decides cuándo instalar.')).toBeTruthy();
  });
});

it.each([
  [0, 1_000, 0],
  [999, 1_000, 99],
  [1_000, 1_000, 100],
  [1_500, 1_000, 100],
  [5, undefined, undefined],
])('downloadPercent(%i, %s) is %s', (downloaded, total, percent) => {
  expect(downloadPercent(downloaded, total)).toBe(percent);
});
