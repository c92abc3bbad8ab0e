// Calls into the page's module-level stores, passed to whoever records them. Kept free of imports so a
// mocked module can reach it while the modules it stands for are still loading.
type Route = (store: string, site: string, run: () => unknown) => unknown;

let route: Route | null = null;

/** Records the call `site` into `store` while a run listens; runs it as it is otherwise. */
export function moduleCall(store: string, site: string, run: () => unknown): unknown {
  return route === null ? run() : route(store, site, run);
}

/** Where calls go from now on; null: nowhere. */
export function routeModuleCalls(next: Route | null): void {
  route = next;
}
