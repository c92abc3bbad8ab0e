import { useId, useState, type FormEvent } from 'react';
import { defaultOrvixPresentation, type OrvixPresentation } from '../../domain';
import { Button } from '../../ui';
import { errorMessage } from '../../workspace';
import { presentationEditable, presentationOwnerKey } from './editingAccess';
import { EditorNotices } from './EditorNotices';
import { useActiveWorkspace } from './useActiveWorkspace';

export const PRESENTATION_HEADING = 'La bienvenida de tu negocio';
export const PRESENTATION_INTRO = 'Adapta los textos al tipo de productos que vendes.';
export const TITLE_LABEL = 'Título de bienvenida';
export const SUBTITLE_LABEL = 'Texto de apoyo';
export const ASK_FULFILLMENT_LABEL = 'Mostrar «Para llevar / Comer aquí»';
export const ASK_FULFILLMENT_HINT = 'Actívalo cuando esas opciones apliquen a tu negocio.';
export const RECEIPT_COPIES_LABEL = 'Tickets para pagar en mostrador';
export const ONE_COPY_LABEL = 'Una copia para el cliente';
export const TWO_COPIES_LABEL = 'Dos copias: cliente y negocio';
export const RECEIPT_COPIES_HINT = 'Ambas llevan el mismo número de pedido y se identifican como pendientes de pago.';
export const SAVE_PRESENTATION_LABEL = 'Guardar presentación';
export const RESET_PRESENTATION_LABEL = 'Restablecer textos y opciones';
export const PRESENTATION_SAVED_TEXT = 'Presentación de Orvix guardada.';
export const PRESENTATION_SAVE_FAILED_TEXT = 'No se pudo guardar la presentación.';
export const MAX_TITLE_LENGTH = 100;
export const MAX_SUBTITLE_LENGTH = 180;
const SUBTITLE_ROWS = 2;

type Fields = Omit<OrvixPresentation, 'banners'>;
type ReceiptCopies = Fields['receiptCopies'];

const RECEIPT_CHOICES: readonly { copies: ReceiptCopies; label: string }[] = [
  { copies: 1, label: ONE_COPY_LABEL },
  { copies: 2, label: TWO_COPIES_LABEL },
];

function fieldsOf(presentation: Readonly<OrvixPresentation>): Fields {
  const { title, subtitle, askFulfillment, receiptCopies } = presentation;
  return { title, subtitle, askFulfillment, receiptCopies };
}

/** The terminal's welcome texts and options; saved with the banners stored at that moment. */
export function OrvixPresentationForm() {
  const { workspace, state } = useActiveWorkspace();
  const [opened] = useState(() => ({ workspace, ownerKey: presentationOwnerKey(state.snapshot) }));
  const [fields, setFields] = useState<Fields>(() => fieldsOf(state.snapshot?.orvixConfig ?? defaultOrvixPresentation));
  const [status, setStatus] = useState('');
  const [error, setError] = useState('');
  const hintId = useId();

  const editable =
    workspace === opened.workspace && presentationEditable(state, opened.ownerKey, presentationOwnerKey(state.snapshot));
  const change = (patch: Partial<Fields>) => setFields((current) => ({ ...current, ...patch }));

  const save = async (event: FormEvent) => {
    event.preventDefault();
    if (!editable) return;
    setStatus('');
    setError('');
    const banners = workspace.store.getState().snapshot?.orvixConfig?.banners;
    try {
      const saved = await workspace.configureOrvixPresentation({ ...fields, ...(banners && { banners }) });
      setFields(fieldsOf(saved));
      setStatus(PRESENTATION_SAVED_TEXT);
    } catch (failure) {
      setError(errorMessage(failure) || PRESENTATION_SAVE_FAILED_TEXT);
    }
  };

  const reset = () => {
    setFields(fieldsOf(defaultOrvixPresentation));
    setStatus('');
    setError('');
  };

  return (
    <form className="orvix-presentation-form" onSubmit={save} noValidate>
      <div>
        <h3>{PRESENTATION_HEADING}</h3>
        <p>{PRESENTATION_INTRO}</p>
      </div>
      <label>
        {TITLE_LABEL}
        <input
          value={fields.title}
          maxLength={MAX_TITLE_LENGTH}
          required
          disabled={!editable}
          onChange={(event) => change({ title: event.target.value })}
        />
      </label>
      <label>
        {SUBTITLE_LABEL}
        <textarea
          value={fields.subtitle}
          rows={SUBTITLE_ROWS}
          maxLength={MAX_SUBTITLE_LENGTH}
          disabled={!editable}
          onChange={(event) => change({ subtitle: event.target.value })}
        />
      </label>
      <div>
        <label className="orvix-presentation-toggle">
          <input
            type="checkbox"
            checked={fields.askFulfillment}
            aria-describedby={`${hintId}-fulfillment`}
            disabled={!editable}
            onChange={(event) => change({ askFulfillment: event.target.checked })}
          />
          {ASK_FULFILLMENT_LABEL}
        </label>
        <small id={`${hintId}-fulfillment`}>{ASK_FULFILLMENT_HINT}</small>
      </div>
      <div>
        <label>
          {RECEIPT_COPIES_LABEL}
          <select
            value={fields.receiptCopies}
            aria-describedby={`${hintId}-copies`}
            disabled={!editable}
            onChange={(event) => change({ receiptCopies: Number(event.target.value) === 2 ? 2 : 1 })}
          >
            {RECEIPT_CHOICES.map((choice) => (
              <option key={choice.copies} value={choice.copies}>
                {choice.label}
              </option>
            ))}
          </select>
        </label>
        <small id={`${hintId}-copies`}>{RECEIPT_COPIES_HINT}</small>
      </div>
      <EditorNotices error={error} status={status} />
      <div className="orvix-presentation-actions">
        <Button type="submit" disabled={!editable || fields.title.trim() === ''}>
          {SAVE_PRESENTATION_LABEL}
        </Button>
        <Button type="button" variant="ghost" disabled={!editable} onClick={reset}>
          {RESET_PRESENTATION_LABEL}
        </Button>
      </div>
    </form>
  );
}
