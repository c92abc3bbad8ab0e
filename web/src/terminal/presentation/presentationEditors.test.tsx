// @vitest-environment jsdom-after-start
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { defaultOrvixPresentation, type OrvixPresentation, type WorkspaceSnapshot } from '../../domain';
import { testUuid } from '../../domain/testData';
import { appModeStore } from '../../shell';
import { Workspace } from '../../workspace';
import { createMemoryRepository, type MemoryRepository } from '../../workspace/testing/memoryRepository';
import { testSnapshot } from '../../workspace/testing/snapshots';
import {
  BANNER_OWNER_CHANGED_TEXT,
  BANNERS_CHANGED_TEXT,
  BANNERS_SAVED_TEXT,
  NO_BANNERS_TEXT,
  OrvixBannerSettings,
  SAVE_BANNERS_LABEL,
} from './OrvixBannerSettings';
import {
  OrvixPresentationForm,
  PRESENTATION_SAVE_FAILED_TEXT,
  PRESENTATION_SAVED_TEXT,
  RESET_PRESENTATION_LABEL,
  SAVE_PRESENTATION_LABEL,
} from './OrvixPresentationForm';
import { IMAGE_DIMENSIONS_TEXT, prepareBannerImage } from './prepareBannerImage';
import { testBannerImage } from './testing';

vi.mock('./prepareBannerImage', async (original) => ({
  ...(await original<typeof import('./prepareBannerImage')>()),
  prepareBannerImage: vi.fn(),
}));

const bannerImage = testBannerImage;

const storedBanner = (description: string, seed: number) => ({ id: testUuid(), image: bannerImage(seed), description });

let repository: MemoryRepository;
let workspace: Workspace;

async function openWorkspace(overrides: Record<string, unknown> = {}): Promise<Workspace> {
  repository = createMemoryRepository(testSnapshot(overrides));
  workspace = new Workspace(repository, () => testSnapshot());
  await workspace.initialize();
  appModeStore.setState({ activeWorkspace: workspace });
  return workspace;
}

const stored = (): OrvixPresentation | undefined => repository.stored?.orvixConfig;
const button = (name: string) => screen.getByRole<HTMLButtonElement>('button', { name });
const field = (name: string) => screen.getByLabelText<HTMLInputElement>(name);

/** Replaces the published snapshot as another part of the page would (a new actor, terminal mode). */
function publish(change: (snapshot: WorkspaceSnapshot) => WorkspaceSnapshot) {
  act(() => workspace.store.setState((state) => ({ snapshot: change(state.snapshot!) })));
}

beforeEach(() => vi.mocked(prepareBannerImage).mockReset());

afterEach(() => {
  cleanup();
  appModeStore.setState({ activeWorkspace: null });
});

describe('the presentation form', () => {
  it('saves trimmed texts and the options with the banners stored at that moment, then shows them trimmed', async () => {
    const banner = storedBanner('Promoción', 1);
    await openWorkspace({ orvixConfig: { ...defaultOrvixPresentation, banners: [banner] } });
    render(<OrvixPresentationForm />);
    fireEvent.change(field('Título de bienvenida'), { target: { value: '  Pide tu café  ' } });
    fireEvent.change(field('Texto de apoyo'), { target: { value: ' Recién hecho ' } });
    fireEvent.click(field('Mostrar «Para llevar / Comer aquí»'));
    fireEvent.change(field('Tickets para pagar en mostrador'), { target: { value: '2' } });
    fireEvent.click(button(SAVE_PRESENTATION_LABEL));
    await screen.findByText(PRESENTATION_SAVED_TEXT);
    expect(stored()).toEqual({ title: 'Pide tu café', subtitle: 'Recién hecho', askFulfillment: true, receiptCopies: 2, banners: [banner] });
    expect(field('Título de bienvenida').value).toBe('Pide tu café');
    expect(screen.getByRole('status').textContent).toBe(PRESENTATION_SAVED_TEXT);
  });

  it('keeps saving disabled for a title of blanks', async () => {
    await openWorkspace();
    render(<OrvixPresentationForm />);
    fireEvent.change(field('Título de bienvenida'), { target: { value: '   ' } });
    expect(button(SAVE_PRESENTATION_LABEL).disabled).toBe(true);
    fireEvent.submit(button(SAVE_PRESENTATION_LABEL).form!);
    expect(repository.writes).toEqual([]);
  });

  it('restores the default texts and options without saving, and saving them keeps the stored banners', async () => {
    const banner = storedBanner('Promoción', 2);
    const custom = { title: 'Hola', subtitle: '', askFulfillment: true, receiptCopies: 2, banners: [banner] };
    await openWorkspace({ orvixConfig: custom });
    render(<OrvixPresentationForm />);
    expect(field('Título de bienvenida').value).toBe('Hola');
    fireEvent.click(button(RESET_PRESENTATION_LABEL));
    expect(field('Título de bienvenida').value).toBe(defaultOrvixPresentation.title);
    expect(stored()).toEqual(custom);
    fireEvent.click(button(SAVE_PRESENTATION_LABEL));
    await screen.findByRole('status');
    expect(stored()).toEqual({ ...defaultOrvixPresentation, banners: [banner] });
  });

  it('shows a refusal unchanged in its alert line and keeps the stored record', async () => {
    await openWorkspace();
    render(<OrvixPresentationForm />);
    repository.failNextSave(new Error('Disco lleno.'));
    fireEvent.click(button(SAVE_PRESENTATION_LABEL));
    expect((await screen.findByRole('alert')).textContent).toBe('Disco lleno.');
    repository.failNextSave(new Error(''));
    fireEvent.click(button(SAVE_PRESENTATION_LABEL));
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe(PRESENTATION_SAVE_FAILED_TEXT));
    expect(stored()).toBeUndefined();
  });

  it.each([
    ['terminal mode is on', { orvixSession: { registerOrderId: null } }, {}],
    ['the actor sells only', { actor: { id: 'v1', name: 'Venta', role: 'ventas' } }, {}],
    ['the workspace is read-only', {}, { readOnlyReason: 'Sólo lectura.' }],
  ])('disables both editors while %s', async (_case, overrides, state) => {
    await openWorkspace({ ...overrides, orvixConfig: { ...defaultOrvixPresentation, banners: [storedBanner('Uno', 3)] } });
    act(() => workspace.store.setState(state));
    render(
      <>
        <OrvixPresentationForm />
        <OrvixBannerSettings />
      </>,
    );
    const controls = [...document.querySelectorAll<HTMLInputElement | HTMLButtonElement>('input, textarea, select, button')];
    expect(controls.length).toBeGreaterThan(8);
    expect(controls.filter((control) => !control.disabled).map((control) => control.outerHTML)).toEqual([]);
  });

  it('is disabled once the actor changes after it opened, and when another workspace becomes active', async () => {
    await openWorkspace();
    render(<OrvixPresentationForm />);
    expect(button(SAVE_PRESENTATION_LABEL).disabled).toBe(false);
    publish((snapshot) => ({ ...snapshot, actor: { ...snapshot.actor, id: 'otro-admin' } }));
    expect(button(SAVE_PRESENTATION_LABEL).disabled).toBe(true);
    publish((snapshot) => ({ ...snapshot, actor: { ...snapshot.actor, id: 'demo-admin' } }));
    expect(button(SAVE_PRESENTATION_LABEL).disabled).toBe(false);
    const opened = workspace;
    await act(async () => {
      await openWorkspace();
    });
    expect(workspace).not.toBe(opened);
    expect(button(SAVE_PRESENTATION_LABEL).disabled).toBe(true);
  });

  it('is disabled while another change of the workspace is pending', async () => {
    await openWorkspace();
    render(<OrvixPresentationForm />);
    let release: () => void = () => {};
    let held: Promise<void> = Promise.resolve();
    await act(async () => {
      await new Promise<void>((started) => {
        held = workspace.transact(
          (draft) =>
            new Promise((resolve) => {
              release = () => resolve({ next: draft, value: undefined });
              started();
            }),
        );
      });
    });
    expect(button(SAVE_PRESENTATION_LABEL).disabled).toBe(true);
    fireEvent.submit(button(SAVE_PRESENTATION_LABEL).form!);
    await act(async () => {
      release();
      await held;
    });
    expect(button(SAVE_PRESENTATION_LABEL).disabled).toBe(false);
    expect(repository.writes).toEqual([]);
  });
});

describe('the banner editor', () => {
  const prepared = vi.mocked(prepareBannerImage);
  const chooseFile = (name = 'foto.png') => {
    const input = field('Añadir imagen');
    fireEvent.change(input, { target: { files: [new File(['x'], name, { type: 'image/png' })] } });
  };

  it('adds prepared pictures with numbered descriptions, and saves them with the stored texts and options', async () => {
    const custom = { title: 'Hola', subtitle: 'Bienvenido', askFulfillment: true, receiptCopies: 2 as const };
    await openWorkspace({ orvixConfig: custom });
    render(<OrvixBannerSettings />);
    expect(screen.getByText(NO_BANNERS_TEXT)).toBeTruthy();
    prepared.mockResolvedValueOnce(bannerImage(10)).mockResolvedValueOnce(bannerImage(11));
    chooseFile();
    await screen.findByAltText('Vista previa: Novedades del negocio 1');
    chooseFile();
    await screen.findByAltText('Vista previa: Novedades del negocio 2');
    expect(stored()).toEqual(custom);
    fireEvent.change(field('Descripción del banner 2'), { target: { value: '  Pan dulce  ' } });
    fireEvent.click(button(SAVE_BANNERS_LABEL));
    await screen.findByText(BANNERS_SAVED_TEXT);
    expect(stored()).toEqual({
      ...custom,
      banners: [
        { id: expect.any(String), image: bannerImage(10), description: 'Novedades del negocio 1' },
        { id: expect.any(String), image: bannerImage(11), description: 'Pan dulce' },
      ],
    });
    expect(field('Descripción del banner 2').value).toBe('Pan dulce');
  });

  it('moves and removes banners by position, clearing the status, and saving without one description is disabled', async () => {
    const banners = [storedBanner('Uno', 20), storedBanner('Dos', 21), storedBanner('Tres', 22)];
    await openWorkspace({ orvixConfig: { ...defaultOrvixPresentation, banners } });
    render(<OrvixBannerSettings />);
    fireEvent.click(button(SAVE_BANNERS_LABEL));
    await screen.findByRole('status');
    expect(button('Subir banner 1').disabled).toBe(true);
    expect(button('Bajar banner 3').disabled).toBe(true);
    fireEvent.click(button('Bajar banner 1'));
    expect(screen.queryByRole('status')).toBeNull();
    fireEvent.click(button('Subir banner 3'));
    fireEvent.click(button('Eliminar banner 1'));
    const descriptions = () => [1, 2].map((position) => field(`Descripción del banner ${position}`).value);
    expect(descriptions()).toEqual(['Tres', 'Uno']);
    fireEvent.change(field('Descripción del banner 1'), { target: { value: ' ' } });
    expect(button(SAVE_BANNERS_LABEL).disabled).toBe(true);
    fireEvent.change(field('Descripción del banner 1'), { target: { value: 'Tres' } });
    fireEvent.click(button(SAVE_BANNERS_LABEL));
    await screen.findByText(BANNERS_SAVED_TEXT);
    expect(stored()?.banners?.map((banner) => banner.description)).toEqual(['Tres', 'Uno']);
  });

  it('disables the file field at five banners', async () => {
    const five = [1, 2, 3, 4, 5].map((seed) => storedBanner(`Banner ${seed}`, 30 + seed));
    await openWorkspace({ orvixConfig: { ...defaultOrvixPresentation, banners: five.slice(0, 4) } });
    render(<OrvixBannerSettings />);
    expect(field('Añadir imagen').disabled).toBe(false);
    prepared.mockResolvedValueOnce(five[4]!.image);
    chooseFile();
    await screen.findByLabelText('Descripción del banner 5');
    expect(field('Añadir imagen').disabled).toBe(true);
  });

  it('leaves the list as it was when a picture cannot be prepared', async () => {
    await openWorkspace();
    render(<OrvixBannerSettings />);
    prepared.mockRejectedValueOnce(new Error(IMAGE_DIMENSIONS_TEXT));
    chooseFile();
    expect((await screen.findByRole('alert')).textContent).toBe(IMAGE_DIMENSIONS_TEXT);
    expect(screen.getByText(NO_BANNERS_TEXT)).toBeTruthy();
  });

  it('refuses to save over banners another window changed, keeping the edited list', async () => {
    await openWorkspace({ orvixConfig: { ...defaultOrvixPresentation, banners: [storedBanner('Uno', 40)] } });
    render(<OrvixBannerSettings />);
    fireEvent.change(field('Descripción del banner 1'), { target: { value: 'Editado' } });
    const elsewhere = { ...defaultOrvixPresentation, banners: [storedBanner('De otra ventana', 41)] };
    await act(async () => {
      await workspace.configureOrvixPresentation(elsewhere);
    });
    fireEvent.click(button(SAVE_BANNERS_LABEL));
    expect((await screen.findByRole('alert')).textContent).toBe(BANNERS_CHANGED_TEXT);
    expect(field('Descripción del banner 1').value).toBe('Editado');
    expect(stored()).toEqual(elsewhere);
  });

  it('does not add a picture prepared while the owner changed', async () => {
    await openWorkspace();
    render(<OrvixBannerSettings />);
    let finish: (image: string) => void = () => {};
    prepared.mockReturnValueOnce(new Promise((resolve) => (finish = resolve)));
    chooseFile();
    await waitFor(() => expect(field('Añadir imagen').disabled).toBe(true));
    // A second choice while the first is being prepared is not started.
    chooseFile();
    expect(prepared).toHaveBeenCalledTimes(1);
    publish((snapshot) => ({ ...snapshot, currentOrder: { ...snapshot.currentOrder, scope: { ...snapshot.currentOrder.scope, registerId: 'r2' } } }));
    await act(async () => finish(bannerImage(50)));
    expect(screen.getByRole('alert').textContent).toBe(BANNER_OWNER_CHANGED_TEXT);
    expect(screen.getByText(NO_BANNERS_TEXT)).toBeTruthy();
    expect(field('Añadir imagen').disabled).toBe(true);
  });
});
