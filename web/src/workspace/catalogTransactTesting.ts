// A stand-in for the controller's transactions: one change at a time on a copy, saved only on success.
import type { WorkspaceSnapshot } from '../domain';
import type { CatalogTransact } from './productUpsert';

export interface TestTransactions {
  transact: CatalogTransact;
  current(): WorkspaceSnapshot;
  failNextSave(message: string): void;
}

export function testTransactions(initial: WorkspaceSnapshot): TestTransactions {
  let snapshot = initial;
  let saveFailure: string | null = null;
  const transact: CatalogTransact = async (change) => {
    const { next, value } = await change(structuredClone(snapshot));
    if (saveFailure !== null) {
      const message = saveFailure;
      saveFailure = null;
      throw new Error(message);
    }
    snapshot = { ...next, revision: snapshot.revision + 1 };
    return value;
  };
  return {
    transact,
    current: () => snapshot,
    failNextSave: (message) => {
      saveFailure = message;
    },
  };
}
