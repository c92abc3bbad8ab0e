// @vitest-environment jsdom-after-start
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { formatMoney } from '../../domain';
import { pageQueryClient } from '../../ui';
import type { OrvixRecoveryRecord, Workspace } from '../../workspace';
import { createFakeAdapter, FAKE_OWNER_MISMATCH, type FakeAdapter } from '../../workspace/testing/fakeAdapter';
import { MemoryScopedStorage } from '../../service/testing';
import { createStaffReview, STAFF_REVIEW_PREFIX, type StaffReviewNote } from '../checkout';
import {
  CANCELED_POS_TEXT,
  MARK_SEEN_BUTTON,
  REVIEW_REASON_LABEL,
  REVIEW_REASON_TEXT,
  NO_PAYMENT_TEXT,
  OrvixRecoveryCases,
  PENDING_REVIEW_TEXT,
  RECOVERY_CASES_FAILED_TEXT,
  RECOVERY_CASES_INTRO,
  RECOVERY_CASES_TITLE,
  REFRESH_CASES_BUTTON,
  UNKNOWN_PAYMENT_TEXT,
} from './OrvixRecoveryCases';
import { liveSnapshot, openWorkspace, recoveryRecord } from './testing';

const record = recoveryRecord;

const MONDAY = '2026-12-07T15:00:00.000Z';
const TUESDAY = '2026-12-08T15:00:00.000Z';
const WEDNESDAY = '2026-12-09T15:00:00.000Z';

let adapter: FakeAdapter;
let workspace: Workspace;

async function show(
  records: OrvixRecoveryRecord[] | Error,
  snapshot: Record<string, unknown> = liveSnapshot(),
  review = createStaffReview(new MemoryScopedStorage()),
) {
  adapter = createFakeAdapter();
  if (records instanceof Error) adapter.failNext('listOrvixRecoveries', 'before', records);
  else adapter.answer('listOrvixRecoveries', () => records);
  workspace = await openWorkspace(snapshot, adapter);
  return render(<OrvixRecoveryCases workspace={workspace} snapshot={workspace.store.getState().snapshot!} review={review} />);
}

const listed = () => adapter.calls.filter((call) => call.operation === 'listOrvixRecoveries').length;

afterEach(() => {
  cleanup();
  pageQueryClient.clear();
});

describe('the review list', () => {
  it('lists the records newest first, each with its outcome, moment and payment', async () => {
    await show([
      record('T-1', MONDAY, { outcome: 'canceledPos' }),
      record('T-3', WEDNESDAY, { paymentState: 'recorded', recordedPaymentCents: 5_000 }),
      record('T-2', TUESDAY, { paymentState: 'unknown' }),
    ]);
    const items = await screen.findAllByRole('listitem');
    expect(items.map((item) => item.querySelector('strong')!.textContent)).toEqual(['T-3', 'T-2', 'T-1']);
    expect(items[0]!.querySelector('.orvix-recovery-case-heading')!.textContent).toBe(`Pedido T-3${formatMoney(12_550)}`);
    // On the shop's clock (the settings' zone, Mexico City by default), whatever the computer's zone.
    const when = (moment: string) => ({ [MONDAY]: '7 dic 2026, 9:00 a.m.', [TUESDAY]: '8 dic 2026, 9:00 a.m.', [WEDNESDAY]: '9 dic 2026, 9:00 a.m.' })[moment];
    expect(items.map((item) => [...item.querySelectorAll('p')].map((line) => line.textContent?.replace(/\s/gu, ' ')))).toEqual([
      [
        `${PENDING_REVIEW_TEXT} · ${when(WEDNESDAY)}`,
        `Quolvane registra un pago de ${formatMoney(5_000)}. Comprueba su estado antes de volver a cobrar.`,
      ],
      [`${PENDING_REVIEW_TEXT} · ${when(TUESDAY)}`, UNKNOWN_PAYMENT_TEXT],
      [`${CANCELED_POS_TEXT} · ${when(MONDAY)}`, NO_PAYMENT_TEXT],
    ]);
    expect(screen.getByRole('region', { name: RECOVERY_CASES_TITLE })).toBeTruthy();
    // The owner is checked when the list is asked for and again when it arrives.
    expect(adapter.calls.map((call) => call.operation)).toEqual(['assertCurrent', 'listOrvixRecoveries', 'assertCurrent']);
  });

  it('shows nothing for an empty list', async () => {
    const { container } = await show([]);
    await waitFor(() => expect(listed()).toBe(1));
    expect(container.innerHTML).toBe('');
  });

  it('shows the alert after a failed read, and the list once "Actualizar lista" succeeds', async () => {
    await show(new Error('La revisión guardada pertenece a otra sesión o caja.'));
    expect((await screen.findByRole('alert')).textContent).toBe(RECOVERY_CASES_FAILED_TEXT);
    adapter.answer('listOrvixRecoveries', () => [record('T-9', MONDAY)]);
    fireEvent.click(screen.getByRole('button', { name: REFRESH_CASES_BUTTON }));
    expect(await screen.findByText('T-9')).toBeTruthy();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('refuses a list whose owner changed while it was read', async () => {
    adapter = createFakeAdapter();
    adapter.answer('listOrvixRecoveries', () => {
      adapter.ownerMismatch = new Error(FAKE_OWNER_MISMATCH);
      return [record('T-1', MONDAY)];
    });
    workspace = await openWorkspace(liveSnapshot(), adapter);
    render(<OrvixRecoveryCases workspace={workspace} snapshot={workspace.store.getState().snapshot!} />);
    expect((await screen.findByRole('alert')).textContent).toBe(RECOVERY_CASES_FAILED_TEXT);
    expect(screen.queryByText('T-1')).toBeNull();
  });

  it('reads nothing outside live mode', async () => {
    const { container } = await show([record('T-1', MONDAY)], { mode: 'demo' });
    expect(listed()).toBe(0);
    expect(container.innerHTML).toBe('');
  });
});

describe("the terminal's own notes", () => {
  it("lists this register's unseen tickets and parked orders newest first, until staff mark each seen", async () => {
    const review = createStaffReview(new MemoryScopedStorage());
    const { scope } = (await openWorkspace(liveSnapshot(), createFakeAdapter())).store.getState().snapshot!.currentOrder;
    const note = (reason: StaffReviewNote['reason'], orderNumber: string, at: string, registerId = scope.registerId) =>
      review.note(STAFF_REVIEW_PREFIX + orderNumber, {
        reason,
        mode: 'live',
        branchId: scope.branchId,
        registerId,
        orderNumber,
        totalCents: 4_200,
        at,
        seen: false,
      });
    await note('owed', 'V-1', MONDAY);
    await note('uncertain', 'V-3', WEDNESDAY);
    await note('parked', 'V-2', TUESDAY);
    await note('uncertain', 'V-9', WEDNESDAY, 'another-register');
    await show([record('T-1', MONDAY)], liveSnapshot(), review);
    await screen.findByText('V-3');
    const notes = () => [...document.querySelectorAll('.orvix-staff-review li')];
    // Tickets first, then the intro over the kept attempts: the service's records and the parked order.
    expect(notes().map((item) => item.querySelector('strong')!.textContent)).toEqual(['V-3', 'V-1', 'V-2']);
    const intro = screen.getByText(RECOVERY_CASES_INTRO);
    const follows = (node: Node) => (intro.compareDocumentPosition(node) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0;
    expect(notes().map(follows)).toEqual([false, false, true]);
    expect(follows(screen.getByText('T-1'))).toBe(true);
    expect(notes()[0]!.querySelector('.orvix-recovery-case-heading')!.textContent).toBe(`Pedido V-3${formatMoney(4_200)}`);
    expect([...notes()[0]!.querySelectorAll('p')].map((line) => line.textContent?.replace(/\s/gu, ' '))).toEqual([
      `${REVIEW_REASON_LABEL.uncertain} · 9 dic 2026, 9:00 a.m.`,
      REVIEW_REASON_TEXT.uncertain,
    ]);
    // The service's records stay listed beside them.
    expect(screen.getByText('T-1')).toBeTruthy();
    fireEvent.click(screen.getAllByRole('button', { name: MARK_SEEN_BUTTON })[0]!);
    await waitFor(() => expect(notes().map((item) => item.querySelector('strong')!.textContent)).toEqual(['V-1', 'V-2']));
    expect((await review.open(workspace.store.getState().snapshot!)).map((entry) => entry.orderNumber)).toEqual(['V-2', 'V-1']);
  });

  it('puts no intro of kept attempts over tickets alone', async () => {
    const review = createStaffReview(new MemoryScopedStorage());
    const { scope } = (await openWorkspace(liveSnapshot(), createFakeAdapter())).store.getState().snapshot!.currentOrder;
    await review.note(STAFF_REVIEW_PREFIX + 'V-7', {
      reason: 'owed',
      mode: 'live',
      branchId: scope.branchId,
      registerId: scope.registerId,
      orderNumber: 'V-7',
      totalCents: 4_200,
      at: MONDAY,
      seen: false,
    });
    await show([], liveSnapshot(), review);
    await screen.findByText('V-7');
    expect(screen.getByText(REVIEW_REASON_LABEL.owed, { exact: false })).toBeTruthy();
    expect(screen.queryByText(RECOVERY_CASES_INTRO)).toBeNull();
  });
});
