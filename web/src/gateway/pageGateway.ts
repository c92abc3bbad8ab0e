// The page's one live gateway and one card-charge service, over the page's service client, scoped
// storage and operation guard.
import { ScopedStorage } from '../persistence';
import { operationGuard } from '../shell';
import { serviceClient } from '../service/serviceClient';
import { CardTerminalIntents } from './checkout/cardTerminalIntents';
import { CashSessionGateway } from './register/cashSessionGateway';
import { LiveGateway } from './core/liveGateway';

export const pageLiveGateway = new LiveGateway(serviceClient, new ScopedStorage());

/** The page's cash gateway: the live gateway's store, so both share the scope's one outbox. */
export const pageCashSessionGateway = new CashSessionGateway(serviceClient, pageLiveGateway.scopedStorage());

let pageCardTerminalIntents: CardTerminalIntents | null = null;

/** The page's card-charge service: one instance, so its single-flight registries cover every caller. */
export function cardTerminalIntents(): CardTerminalIntents {
  pageCardTerminalIntents ??= new CardTerminalIntents(pageLiveGateway, operationGuard);
  return pageCardTerminalIntents;
}
