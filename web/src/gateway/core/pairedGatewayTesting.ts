// A live gateway of a paired terminal against the fake service, through the real native host, with
// the branch's catalogue as workspace products and the register's session open. Test-only.
import type { Product } from '../../domain';
import { ScopedStorage } from '../../persistence';
import type { ServiceClient } from '../../service/serviceClient';
import { pairedServiceClient, startPairedTerminal, type PairedTerminal } from '../../service/testing/pairedTerminal';
import { classificationIndex, mapServiceProduct } from './catalogMapping';
import { LiveGateway } from './liveGateway';

export interface PairedGateway {
  terminal: PairedTerminal;
  client: ServiceClient;
  gateway: LiveGateway<ServiceClient>;
  /** The branch's products by document id. */
  catalogue: Map<string, Product>;
}

export async function startPairedGateway(): Promise<PairedGateway> {
  const terminal = await startPairedTerminal();
  const client = pairedServiceClient(terminal);
  const gateway = new LiveGateway(client, new ScopedStorage());
  await terminal.fake.control('POST', '/session', { state: 'open' });
  const scope = client.store.getState().scope!;
  const classifications = classificationIndex((await client.categories()).data);
  const catalogue = new Map<string, Product>();
  for (const product of await client.allProducts()) {
    catalogue.set(product.documentId, mapServiceProduct(product, { tenantId: scope.tenantId, branchId: scope.branchId, classifications }));
  }
  return { terminal, client, gateway, catalogue };
}
