import type { Customer, Product } from '../domain';
import { demoCustomers, demoProducts } from './demoSnapshot';

export const DEMO_CATALOG_KEY = 'demo-catalog-v1';

/** The demo's products and customers, offered to the screens as a local catalogue. */
export interface DemoCatalogSource {
  readonly key: typeof DEMO_CATALOG_KEY;
  readonly source: 'local';
  list(): Promise<Product[]>;
  customers(): Promise<Customer[]>;
}

export const demoCatalogSource: DemoCatalogSource = Object.freeze({
  key: DEMO_CATALOG_KEY,
  source: 'local',
  list: async () => demoProducts(),
  customers: async () => demoCustomers(),
});
