import { ArrowDown, ArrowUp, ImagePlus, Trash } from 'lucide-react';
import { useId, useRef, useState, type ChangeEvent, type FormEvent } from 'react';
import {
  DomainError,
  defaultOrvixPresentation,
  MAX_BANNERS,
  orvixBannerListSchema,
  parseRecord,
  type OrvixBanner,
  type WorkspaceSnapshot,
} from '../../domain';
import { Button } from '../../ui';
import { errorMessage } from '../../workspace';
import { bannerOwnerKey, ownerMayConfigure, presentationEditable } from './editingAccess';
import { prepareBannerImage } from './prepareBannerImage';
import { EditorNotices } from './EditorNotices';
import { currentWorkspace, useActiveWorkspace } from './useActiveWorkspace';

export const BANNER_SETTINGS_NAME = 'Banners de Orvix';
export const BANNER_HEADING = 'Banners de tu negocio';
export const BANNER_INTRO = 'Muestra novedades, productos o promociones cuando Orvix esté en vertical.';
export const ADD_BANNER_LABEL = 'Añadir imagen';
export const BANNER_FILE_TYPES = 'image/png,image/jpeg,image/webp';
export const ADD_BANNER_HINT =
  'Hasta cinco imágenes PNG, JPEG o WebP de 2 MB. Recomendamos imágenes aproximadamente el doble de anchas que de altas (2:1), con lo importante en el centro. Conservamos la imagen completa al guardarla; los bordes pueden quedar fuera según la pantalla. Permanecen en este equipo y no cambian el logo de Quolvane.';
export const NEW_BANNER_DESCRIPTION = 'Novedades del negocio ';
export const PREVIEW_ALT_PREFIX = 'Vista previa: ';
export const DESCRIPTION_LABEL_PREFIX = 'Descripción del banner ';
export const MOVE_UP_PREFIX = 'Subir banner ';
export const MOVE_DOWN_PREFIX = 'Bajar banner ';
export const REMOVE_PREFIX = 'Eliminar banner ';
export const REMOVE_TEXT = ' Eliminar';
export const NO_BANNERS_TEXT = 'Sin banners: el catálogo comienza directamente con tu bienvenida.';
export const SAVE_BANNERS_LABEL = 'Guardar banners';
export const BANNERS_SAVED_TEXT = 'Banners guardados en este equipo.';
export const BANNERS_SAVE_FAILED_TEXT = 'No se pudieron guardar los banners.';
export const BANNER_OWNER_CHANGED_TEXT = 'La sesión o la caja cambió. Vuelve a abrir los ajustes de Orvix.';
export const BANNERS_CHANGED_TEXT = 'Los banners cambiaron. Vuelve a abrir esta sección antes de guardar.';
export const MAX_DESCRIPTION_LENGTH = 120;
const ACTION_ICON_SIZE = 16;

function storedBannersText(snapshot: WorkspaceSnapshot | null): string {
  return JSON.stringify(snapshot?.orvixConfig?.banners ?? []);
}

function swapped(banners: readonly OrvixBanner[], at: number, other: number): OrvixBanner[] {
  const next = [...banners];
  const moving = next[at];
  const neighbour = next[other];
  if (!moving || !neighbour) return next;
  next[at] = neighbour;
  next[other] = moving;
  return next;
}

/** The business's banners: prepared from chosen pictures, ordered and described, saved together. */
export function OrvixBannerSettings() {
  const { workspace, state } = useActiveWorkspace();
  const [opened] = useState(() => ({ workspace, ownerKey: bannerOwnerKey(state.snapshot) }));
  const [banners, setBanners] = useState<OrvixBanner[]>(() => [...(state.snapshot?.orvixConfig?.banners ?? [])]);
  const [baseline, setBaseline] = useState(() => storedBannersText(state.snapshot));
  const [busy, setBusy] = useState(false);
  const inFlight = useRef(false);
  const [status, setStatus] = useState('');
  const [error, setError] = useState('');
  const hintId = useId();

  const editable = !busy && presentationEditable(state, opened.ownerKey, bannerOwnerKey(state.snapshot));

  /** The snapshot to work on, as long as the editor still belongs to the workspace and owner it opened for. */
  const revalidate = (): WorkspaceSnapshot => {
    const now = opened.workspace.store.getState();
    const { snapshot } = now;
    if (currentWorkspace() !== opened.workspace || !snapshot || !ownerMayConfigure(now, opened.ownerKey, bannerOwnerKey(snapshot))) {
      throw new DomainError(BANNER_OWNER_CHANGED_TEXT);
    }
    return snapshot;
  };

  const run = async (step: (snapshot: WorkspaceSnapshot) => Promise<void>) => {
    if (!editable || inFlight.current) return;
    inFlight.current = true;
    setBusy(true);
    setStatus('');
    setError('');
    try {
      await step(revalidate());
    } catch (failure) {
      setError(errorMessage(failure) || BANNERS_SAVE_FAILED_TEXT);
    } finally {
      inFlight.current = false;
      setBusy(false);
    }
  };

  const add = (event: ChangeEvent<HTMLInputElement>) => {
    const file = event.target.files?.[0];
    // Emptied so that choosing the same file again is a change too.
    event.target.value = '';
    if (!file) return;
    void run(async () => {
      const image = await prepareBannerImage(file);
      revalidate();
      setBanners((current) =>
        current.length < MAX_BANNERS
          ? [...current, { id: crypto.randomUUID(), image, description: `${NEW_BANNER_DESCRIPTION}${current.length + 1}` }]
          : current,
      );
    });
  };

  const save = (event: FormEvent) => {
    event.preventDefault();
    void run(async (snapshot) => {
      if (storedBannersText(snapshot) !== baseline) throw new DomainError(BANNERS_CHANGED_TEXT);
      const list = parseRecord(orvixBannerListSchema, banners);
      const saved = await opened.workspace.configureOrvixPresentation({ ...(snapshot.orvixConfig ?? defaultOrvixPresentation), banners: list });
      revalidate();
      const kept = saved.banners ?? [];
      setBaseline(JSON.stringify(kept));
      setBanners(kept);
      setStatus(BANNERS_SAVED_TEXT);
    });
  };

  const edit = (change: (current: OrvixBanner[]) => OrvixBanner[]) => {
    setBanners(change);
    setStatus('');
  };

  const describe = (id: string, description: string) =>
    edit((current) => current.map((banner) => (banner.id === id ? { ...banner, description } : banner)));

  const blankDescription = banners.some((banner) => banner.description.trim() === '');

  return (
    <form className="orvix-banner-settings" aria-label={BANNER_SETTINGS_NAME} onSubmit={save} noValidate>
      <div>
        <h3>{BANNER_HEADING}</h3>
        <p>{BANNER_INTRO}</p>
      </div>
      {/* The label is the button: the engine's own file control would speak English. */}
      <label className="orvix-file-button">
        <ImagePlus size={ACTION_ICON_SIZE} aria-hidden="true" />
        {ADD_BANNER_LABEL}
        <input
          type="file"
          className="sr-only"
          accept={BANNER_FILE_TYPES}
          aria-describedby={hintId}
          disabled={!editable || banners.length >= MAX_BANNERS}
          onChange={add}
        />
      </label>
      <small id={hintId} className="field-hint">
        {ADD_BANNER_HINT}
      </small>
      {banners.length === 0 ? (
        <p>{NO_BANNERS_TEXT}</p>
      ) : (
        <ol className="orvix-banner-drafts">
          {banners.map((banner, index) => {
            const position = index + 1;
            return (
              <li key={banner.id}>
                <img src={banner.image} alt={`${PREVIEW_ALT_PREFIX}${banner.description}`} draggable={false} />
                <div className="orvix-banner-draft-fields">
                  <label>
                    {`${DESCRIPTION_LABEL_PREFIX}${position}`}
                    <input
                      value={banner.description}
                      required
                      maxLength={MAX_DESCRIPTION_LENGTH}
                      disabled={!editable}
                      onChange={(event) => describe(banner.id, event.target.value)}
                    />
                  </label>
                  <div className="orvix-banner-actions">
                    <Button
                      type="button"
                      variant="outline"
                      aria-label={`${MOVE_UP_PREFIX}${position}`}
                      disabled={!editable || index === 0}
                      onClick={() => edit((current) => swapped(current, index, index - 1))}
                    >
                      <ArrowUp size={ACTION_ICON_SIZE} aria-hidden="true" />
                    </Button>
                    <Button
                      type="button"
                      variant="outline"
                      aria-label={`${MOVE_DOWN_PREFIX}${position}`}
                      disabled={!editable || index === banners.length - 1}
                      onClick={() => edit((current) => swapped(current, index, index + 1))}
                    >
                      <ArrowDown size={ACTION_ICON_SIZE} aria-hidden="true" />
                    </Button>
                    <Button
                      type="button"
                      variant="ghost"
                      aria-label={`${REMOVE_PREFIX}${position}`}
                      disabled={!editable}
                      onClick={() => edit((current) => current.filter((other) => other.id !== banner.id))}
                    >
                      <Trash size={ACTION_ICON_SIZE} aria-hidden="true" />
                      {REMOVE_TEXT}
                    </Button>
                  </div>
                </div>
              </li>
            );
          })}
        </ol>
      )}
      <EditorNotices error={error} status={status} />
      <div className="orvix-presentation-actions">
        <Button type="submit" disabled={!editable || blankDescription}>
          {SAVE_BANNERS_LABEL}
        </Button>
      </div>
    </form>
  );
}
