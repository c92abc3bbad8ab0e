import { createContext, useContext, type ComponentType } from 'react';
import { operatorLock, type OperatorLock } from '../../operatorLock';
import { orvixDeviceClient, serviceClient, type OrvixDeviceClient, type ServiceClient } from '../../service';
import { operationGuard, type OperationGuard } from '../../shell';
import { updateController, type UpdateController } from '../../updates';
import type { Workspace } from '../../workspace';
import { pageCheckout, type CheckoutServices } from '../checkout';
import { windowControl } from '../mode';
import { currentWorkspace } from '../presentation/useActiveWorkspace';
import { OrvixSettingsSection } from '../selfService';
import { PrinterSettingsSection, UpdatesSection } from '../settings';
import { pageStartCheckRunner, type StartCheckRunner } from './startCheck';

export type SettingsSectionName = 'presentation' | 'printer' | 'updates';

/** Everything the root reaches outside itself; the page's own unless a test gives others. */
export interface RootServices {
  startCheck: StartCheckRunner;
  /** The native activation, and the device context the re-verification checks. */
  device: Pick<OrvixDeviceClient, 'activate'> & { context(): Promise<unknown> };
  service: Pick<ServiceClient, 'store' | 'orvixDeviceContext' | 'verifyOrvixDeviceContext' | 'blockOrvixDevice'>;
  lock: OperatorLock;
  guard: OperationGuard;
  updates: Pick<UpdateController, 'start'>;
  workspace(): Workspace;
  window: Pick<typeof windowControl, 'close' | 'setOrvixMode'>;
  checkout(): CheckoutServices;
  sections: Record<SettingsSectionName, ComponentType>;
}

export const pageRootServices: RootServices = {
  startCheck: pageStartCheckRunner,
  device: orvixDeviceClient,
  service: serviceClient,
  lock: operatorLock,
  guard: operationGuard,
  updates: updateController,
  workspace: currentWorkspace,
  window: windowControl,
  checkout: pageCheckout,
  sections: {
    presentation: OrvixSettingsSection,
    printer: () => <PrinterSettingsSection />,
    updates: () => <UpdatesSection />,
  },
};

export const RootServicesContext = createContext<RootServices>(pageRootServices);

export function useRootServices(): RootServices {
  return useContext(RootServicesContext);
}
