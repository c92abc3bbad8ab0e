import { createContext, useContext } from 'react';
import { operatorLock, type OperatorLock } from '../../operatorLock/operatorLock';
import type { OrvixDeviceClient } from '../../service';
import { orvixDeviceClient } from '../../service/orvixDeviceClient';
import { operationGuard, type OperationGuard, type OperationKind } from '../../shell';
import { windowControl } from '../mode/windowControl';
import { pageStartCheckRunner, type StartCheckRunner } from './startCheck';

/** What the start screens reach outside the root; the page's own unless a test gives others. */
export interface RootServices {
  startCheck: StartCheckRunner;
  /** The native activation, and the device context the re-verification checks. */
  device: Pick<OrvixDeviceClient, 'activate'> & { context(kind?: OperationKind): Promise<unknown> };
  lock: OperatorLock;
  guard: OperationGuard;
  window: Pick<typeof windowControl, 'close' | 'setOrvixMode'>;
}

export const pageRootServices: RootServices = {
  startCheck: pageStartCheckRunner,
  device: orvixDeviceClient,
  lock: operatorLock,
  guard: operationGuard,
  window: windowControl,
};

export const RootServicesContext = createContext<RootServices>(pageRootServices);

export function useRootServices(): RootServices {
  return useContext(RootServicesContext);
}
