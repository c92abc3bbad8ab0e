// A register's connected workspace against the fake service, in-process: the switch opens it with the
// page's kind of cash gateway, its shift lives in a register session of the service, and a product
// save the service does not confirm leaves the workspace as it was.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { CashSessionGateway, LiveGateway } from '../gateway';
import { failure } from '../service/testing';
import { FAKE_BRANCH, FAKE_REGISTER, InProcessFake, deskClient, type DeskUser } from '../service/testing/inProcessFake';
import { demoSnapshot, Workspace } from '../workspace';
import { createMemoryRepository } from '../workspace/testing/memoryRepository';
import { PRODUCT_UNCONFIRMED_TEXT } from './registerCatalog';
import { WorkspaceSwitcher } from './workspaceSwitch';

const PRODUCTS = '/api/mobile/pos/products';

interface FakeSession {
  documentId: string;
  session_status: string;
  opening_cash_cents: number;
  counted_cash_cents?: number | null;
  events: { event_type: string }[];
}

async function openRegister(fake: InProcessFake, who: DeskUser) {
  const { client, storage } = deskClient(fake, who);
  const gateway = new LiveGateway(client, storage);
  const switcher = new WorkspaceSwitcher({ gateway, cash: new CashSessionGateway(client, storage) }, new Workspace(createMemoryRepository(), demoSnapshot));
  const workspace = await switcher.switchToLiveWorkspace();
  return { workspace, storage, snapshot: () => workspace.store.getState().snapshot! };
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe("a register's connected workspace", () => {
  it("opens with the register's customers and rules, and runs its shift through the service's register session", async () => {
    const fake = new InProcessFake();
    fake.control('POST', '/session', { state: 'none' });
    const { workspace, snapshot } = await openRegister(fake, 'supervisor');
    expect(workspace.live?.isOrvixDevice).toBe(false);
    expect(snapshot()).toMatchObject({
      mode: 'live',
      currentShift: null,
      customers: [expect.objectContaining({ remoteId: 'cus-eva' })],
      settings: { currency: 'MXN', quoteValidityDays: 15, payments: { card: true, transfer: true, transferInstructions: 'Banco del Norte\nCafé del Norte' } },
    });

    const shift = await workspace.openShift(50_000);
    const sessions = () => fake.control('GET', '/register/sessions') as FakeSession[];
    // The register's sessions, its newest last.
    const opened = sessions().at(-1);
    expect(shift).toMatchObject({ remoteId: opened!.documentId, openingCents: 50_000, scope: { branchId: FAKE_BRANCH, registerId: FAKE_REGISTER } });

    const moved = await workspace.movement('out', 5_000, 'Pago a proveedor');
    expect(moved.status).toBe('open');
    expect(snapshot().currentShift?.movements).toEqual([expect.objectContaining({ kind: 'out', amountCents: 5_000, reason: 'Pago a proveedor' })]);

    const closed = await workspace.closeShift(45_000);
    expect(closed).toMatchObject({ status: 'closed', closed: { countedCents: 45_000, differenceCents: 0 } });
    expect(snapshot()).toMatchObject({ currentShift: null, closedShifts: [{ id: shift.id, countedCents: 45_000 }] });
    const session = sessions().find((candidate) => candidate.documentId === opened!.documentId);
    expect(session).toMatchObject({ session_status: 'closed', counted_cash_cents: 45_000 });
    expect(session!.events.map((event) => event.event_type)).toEqual(expect.arrayContaining(['session_opened', 'movement_created']));
  });

  it('keeps nothing of a product save answered with another tax treatment', async () => {
    const fake = new InProcessFake();
    const { workspace, snapshot, storage } = await openRegister(fake, 'admin');
    const before = snapshot();
    const saves = storage.saves;
    const latte = before.catalogOverrides.find((product) => product.remoteId === 'prod-latte')!;
    fake.fault(`${PRODUCTS}/prod-latte`, 'reply', {
      status: 200,
      body: { data: { id: 102, documentId: 'prod-latte', name: 'Latte', sku: 'CAF-002', price: 60, stock: 80, isService: false, kind: 'product', trackStock: true, isGlobal: false, taxCategoryCode: 'EXENTO' } },
    });
    const refused = await failure(workspace.upsertProduct({ ...latte, priceCents: 6_000 }, { updateStock: false }));
    expect([refused.message, refused.code]).toEqual([PRODUCT_UNCONFIRMED_TEXT, 'PRODUCT_UPDATE_UNCERTAIN']);
    expect(snapshot()).toBe(before);
    expect(storage.saves).toBe(saves);

    // Confirmed, the same save is kept with the service's answer.
    await workspace.upsertProduct({ ...latte, priceCents: 6_000 }, { updateStock: false });
    expect(snapshot().catalogOverrides.find((product) => product.id === 'prod-latte')).toMatchObject({ priceCents: 6_000, taxCategoryCode: 'iva16' });
  });
});
