import { useQuery } from '@tanstack/react-query';
import { useId, useState } from 'react';
import { formatMoment, formatMoney, type WorkspaceSnapshot } from '../../domain';
import { Button, pageQueryClient } from '../../ui';
import type { OrvixRecoveryRecord, Workspace } from '../../workspace';
import { staffReview, type StaffReview, type StaffReviewEntry, type StaffReviewReason } from '../checkout';

export const RECOVERY_CASES_QUERY_KEY = 'orvix-recovery-cases';
export const RECOVERY_CASES_TITLE = 'Pedidos para revisión';
export const RECOVERY_CASES_INTRO =
  'Estos intentos se conservaron al liberar Orvix. Revisa el pedido en Ventas y el resultado en tu terminal antes de volver a cobrar.';
export const RECOVERY_CASES_FAILED_TEXT = 'No se pudo consultar la revisión de esta caja. Vuelve a intentar.';
export const REFRESH_CASES_BUTTON = 'Actualizar lista';
export const ORDER_LABEL = 'Pedido ';
export const CANCELED_POS_TEXT = 'Cancelado en Ventas';
export const PENDING_REVIEW_TEXT = 'Pendiente de revisión';
export const UNKNOWN_PAYMENT_TEXT =
  'El resultado del cobro aún requiere revisión. Cancelar el pedido no cancela por sí solo el cobro en la terminal.';
export const NO_PAYMENT_TEXT = 'No se observaron pagos registrados al conservar el pedido.';
export const STAFF_NOTES_QUERY_KEY = 'orvix-staff-review';
export const MARK_SEEN_BUTTON = 'Marcar como revisado';
export const MARK_SEEN_FAILED_TEXT = 'No se pudo marcar como revisado. Vuelve a intentar.';
export const REVIEW_REASON_TEXT: Record<StaffReviewReason, string> = {
  uncertain:
    'El ticket pudo no imprimirse: la impresión empezó y no se confirmó. Revisa el papel antes de reimprimir; no se enviará de nuevo automáticamente.',
  owed: 'El ticket no se imprimió y el cliente ya dejó la pantalla. Entrégale su comprobante si lo pide.',
  parked:
    'Se conservó sin resolver, con su registro intacto. Comprueba el pedido y su cobro antes de volver a cobrar.',
};
export const REVIEW_REASON_LABEL: Record<StaffReviewReason, string> = {
  uncertain: 'Ticket sin confirmar',
  owed: 'Ticket pendiente',
  parked: PENDING_REVIEW_TEXT,
};
const SEPARATOR = ' · ';

const recordedPaymentText = (cents: number) =>
  `Quolvane registra un pago de ${formatMoney(cents)}. Comprueba su estado antes de volver a cobrar.`;

function paymentText(record: OrvixRecoveryRecord): string {
  switch (record.paymentState) {
    case 'recorded':
      return recordedPaymentText(record.recordedPaymentCents);
    case 'unknown':
      return UNKNOWN_PAYMENT_TEXT;
    case 'noneRecorded':
      return NO_PAYMENT_TEXT;
  }
}

/** Newest first, by the text of the moment each record was kept. */
export function newestFirst(records: readonly OrvixRecoveryRecord[]): OrvixRecoveryRecord[] {
  return [...records].sort((a, b) => (a.createdAt < b.createdAt ? 1 : a.createdAt > b.createdAt ? -1 : 0));
}

interface CaseHeadingProps {
  orderNumber: string;
  totalCents: number;
  state: string;
  at: string;
  timezone: string;
}

/** The order's number and total, then its state and the moment, on the shop's clock. */
function CaseHeading({ orderNumber, totalCents, state, at, timezone }: CaseHeadingProps) {
  return (
    <>
      <div className="orvix-recovery-case-heading">
        <span>
          {ORDER_LABEL}
          <strong>{orderNumber}</strong>
        </span>
        <span>{formatMoney(totalCents)}</span>
      </div>
      <p>{state + SEPARATOR + formatMoment(new Date(at), timezone)}</p>
    </>
  );
}

export interface OrvixRecoveryCasesProps {
  /** The active workspace. */
  workspace: Workspace;
  snapshot: WorkspaceSnapshot;
  /** The terminal's own notes: tickets left unsettled and orders parked. */
  review?: StaffReview;
}

/**
 * The register's list of terminal orders kept for staff review. It only informs: the records are
 * reviewed on the register and at the card terminal.
 */
export function OrvixRecoveryCases({ workspace, snapshot, review = staffReview }: OrvixRecoveryCasesProps) {
  const headingId = useId();
  const notesKey = [STAFF_NOTES_QUERY_KEY, JSON.stringify([snapshot.mode, snapshot.currentOrder.scope])];
  const notes = useQuery<StaffReviewEntry[]>(
    {
      queryKey: notesKey,
      queryFn: () => review.open(snapshot),
      retry: false,
      refetchOnWindowFocus: false,
      networkMode: 'always',
    },
    pageQueryClient,
  );
  const [seenFailed, setSeenFailed] = useState(false);
  const markSeen = async (key: string) => {
    setSeenFailed(false);
    try {
      await review.markSeen(key);
    } catch {
      setSeenFailed(true);
    }
    await notes.refetch();
  };
  const live = workspace.live;
  const query = useQuery<OrvixRecoveryRecord[]>(
    {
      queryKey: [RECOVERY_CASES_QUERY_KEY, JSON.stringify([snapshot.mode, snapshot.actor.id, snapshot.currentOrder.scope])],
      queryFn: async () => {
        if (!live) return [];
        // The list must belong to this snapshot's owner both when it is asked for and when it arrives.
        live.assertCurrent(snapshot);
        const records = (await live.listOrvixRecoveries?.()) ?? [];
        live.assertCurrent(snapshot);
        return newestFirst(records);
      },
      enabled: snapshot.mode === 'live' && typeof live?.listOrvixRecoveries === 'function',
      retry: false,
      refetchOnWindowFocus: false,
      // The records live in this computer's scoped state: no network is needed to read them.
      networkMode: 'always',
    },
    pageQueryClient,
  );
  const records = query.data ?? [];
  const entries = notes.data ?? [];
  if (!query.isError && !notes.isError && records.length === 0 && entries.length === 0) return null;

  // The intro speaks of attempts kept when Orvix was released: the service's records and the parked
  // orders. Tickets owed or unconfirmed explain themselves and stand apart, before it.
  const tickets = entries.filter((entry) => entry.reason !== 'parked');
  const parked = entries.filter((entry) => entry.reason === 'parked');
  const noteList = (listed: StaffReviewEntry[]) =>
    listed.length === 0 ? null : (
      <ul className="orvix-staff-review">
        {listed.map((entry) => (
          <li key={entry.key}>
            <CaseHeading
              orderNumber={entry.orderNumber}
              totalCents={entry.totalCents}
              state={REVIEW_REASON_LABEL[entry.reason]}
              at={entry.at}
              timezone={snapshot.settings.timezone}
            />
            <p>{REVIEW_REASON_TEXT[entry.reason]}</p>
            <Button type="button" variant="outline" disabled={notes.isFetching} onClick={() => void markSeen(entry.key)}>
              {MARK_SEEN_BUTTON}
            </Button>
          </li>
        ))}
      </ul>
    );

  return (
    <section className="orvix-recovery-cases" aria-labelledby={headingId}>
      <h3 id={headingId}>{RECOVERY_CASES_TITLE}</h3>
      {noteList(tickets)}
      {query.isError || records.length > 0 || parked.length > 0 ? <p>{RECOVERY_CASES_INTRO}</p> : null}
      {query.isError ? (
        <p role="alert">{RECOVERY_CASES_FAILED_TEXT}</p>
      ) : records.length === 0 ? null : (
        <ul>
          {records.map((record) => (
            <li key={record.id}>
              <CaseHeading
                orderNumber={record.orderNumber}
                totalCents={record.totalCents}
                state={record.outcome === 'canceledPos' ? CANCELED_POS_TEXT : PENDING_REVIEW_TEXT}
                at={record.createdAt}
                timezone={snapshot.settings.timezone}
              />
              <p>{paymentText(record)}</p>
            </li>
          ))}
        </ul>
      )}
      {noteList(parked)}
      {notes.isError ? <p role="alert">{RECOVERY_CASES_FAILED_TEXT}</p> : null}
      {seenFailed ? <p role="alert">{MARK_SEEN_FAILED_TEXT}</p> : null}
      <Button
        type="button"
        variant="outline"
        disabled={query.isFetching || notes.isFetching}
        onClick={() => {
          void query.refetch();
          void notes.refetch();
        }}
      >
        {REFRESH_CASES_BUTTON}
      </Button>
    </section>
  );
}
