import { createContext, useContext, type ComponentType } from 'react';
import { serviceClient, type ServiceClient } from '../../service';
import { updateController, type UpdateController } from '../../updates';
import type { Workspace } from '../../workspace';
import { pageCheckout, type CheckoutServices } from '../checkout';
import { currentWorkspace } from '../presentation/useActiveWorkspace';
import { OrvixSettingsSection } from '../selfService';
import { PrinterSettingsSection, UpdatesSection } from '../settings';

export type SettingsSectionName = 'presentation' | 'printer' | 'updates';

/**
 * What a paired terminal's screens reach beyond the start screens; the page's own unless a test gives
 * others. Its code comes with the paired terminal, not with the start.
 */
export interface PairedServices {
  service: Pick<ServiceClient, 'store' | 'orvixDeviceContext' | 'verifyOrvixDeviceContext' | 'blockOrvixDevice'>;
  updates: Pick<UpdateController, 'start'>;
  workspace(): Workspace;
  checkout(): CheckoutServices;
  sections: Record<SettingsSectionName, ComponentType>;
}

export const pagePairedServices: PairedServices = {
  service: serviceClient,
  updates: updateController,
  workspace: currentWorkspace,
  checkout: pageCheckout,
  sections: {
    presentation: OrvixSettingsSection,
    printer: () => <PrinterSettingsSection />,
    updates: () => <UpdatesSection />,
  },
};

export const PairedServicesContext = createContext<PairedServices>(pagePairedServices);

export function usePairedServices(): PairedServices {
  return useContext(PairedServicesContext);
}
