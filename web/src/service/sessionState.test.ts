import { describe, expect, it } from 'vitest';
import type { SessionContext } from './deviceContext';
import { canOperate, createServiceSessionStore, initialServiceSessionState, type ServiceSessionState } from './sessionState';

const context = (): SessionContext => ({
  user: { id: 7, name: 'Ana', role: 'cashier' },
  tenant: { documentId: 'tenant-doc', tenantId: 'tenant-1', name: 'Café del Norte' },
  branch: { documentId: 'branch-centro', name: 'Centro' },
  activeModules: ['crm', 'pos'],
  hasPOSAccess: true,
});

/** A session that may operate on register-1 of branch-centro. */
const operable = (): ServiceSessionState => ({
  ...initialServiceSessionState(),
  status: 'connected',
  context: context(),
  scope: { tenantId: 'tenant-1', tenantDocumentId: 'tenant-doc', branchId: 'branch-centro', branchName: 'Centro', registerId: 'register-1' },
  registers: [
    { documentId: 'register-2', name: 'Caja 2', code: 'C2', active: true, branchDocumentId: 'branch-centro' },
    { documentId: 'register-1', name: 'Caja 1', code: 'C1', active: true, branchDocumentId: 'branch-centro' },
  ],
  registerId: 'register-1',
  mutationsEnabled: true,
});

type Change = (state: ServiceSessionState) => void;

describe('canOperate', () => {
  it('holds for a connected POS user on an active register of the scope', () => {
    expect(canOperate(operable())).toBe(true);
  });

  it.each<[string, Change]>([
    ['the branch names the same tenant', (s) => Object.assign(s.context!.branch, { tenantId: 'tenant-1', tenantDocumentId: 'tenant-doc' })],
    ['the branch name of the scope is being changed', (s) => (s.scope!.branchName = '')],
  ])('holds when %s', (_, change) => {
    const state = operable();
    change(state);
    expect(canOperate(state)).toBe(true);
  });

  it.each<[string, Change]>([
    ['authenticating', (s) => (s.status = 'authenticating')],
    ['waiting for the second factor', (s) => (s.status = 'mfa')],
    ['without a context', (s) => (s.context = null)],
    ['without POS access', (s) => (s.context!.hasPOSAccess = false)],
    ['without the pos module', (s) => (s.context!.activeModules = ['crm'])],
    ['with a blank role', (s) => (s.context!.user.role = '  ')],
    ['without a scope', (s) => (s.scope = null)],
    ['with a scope of another tenant id', (s) => (s.scope!.tenantId = 'tenant-2')],
    ['with a scope of another tenant document', (s) => (s.scope!.tenantDocumentId = 'tenant-doc-2')],
    ['with a scope of another branch', (s) => (s.scope!.branchId = 'branch-norte')],
    ['when the branch names another tenant id', (s) => (s.context!.branch.tenantId = 'tenant-2')],
    ['when the branch names another tenant document', (s) => (s.context!.branch.tenantDocumentId = 'tenant-doc-2')],
    ['without a selected register', (s) => (s.registerId = null)],
    ['with an empty selected register', (s) => ((s.registerId = ''), (s.scope!.registerId = ''))],
    ['when the scope has no register', (s) => (s.scope!.registerId = null)],
    ['when the scope names another register', (s) => (s.scope!.registerId = 'register-2')],
    ['when the register is not in the list', (s) => (s.registers = s.registers.slice(0, 1))],
    ['when the register is inactive', (s) => (s.registers[1]!.active = false)],
    ['when the register belongs to another branch', (s) => (s.registers[1]!.branchDocumentId = 'branch-norte')],
  ])('fails %s', (_, change) => {
    const state = operable();
    change(state);
    expect(canOperate(state)).toBe(false);
  });
});

describe('the session store', () => {
  it('starts disconnected and notifies its subscribers', () => {
    const store = createServiceSessionStore();
    expect(store.getState()).toEqual(initialServiceSessionState());
    expect(canOperate(store.getState())).toBe(false);
    const seen: number[] = [];
    store.subscribe((state) => seen.push(state.pending));
    store.setState({ pending: 1 });
    expect(seen).toEqual([1]);
    expect(store.getState().status).toBe('disconnected');
  });

  it('gives each store its own state', () => {
    const first = initialServiceSessionState();
    first.registers.push(operable().registers[0]!);
    expect(initialServiceSessionState().registers).toEqual([]);
  });
});
