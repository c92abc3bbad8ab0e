// The customer's ordering screen: menu, order panel, dialogs, result views and the idle reset.
export { OrvixOrderingScreen, CLOSE_NOTICE_LABEL, type OrvixOrderingScreenProps } from './OrvixOrderingScreen';
export { OrvixOrderPanel, type OrvixOrderPanelProps } from './OrvixOrderPanel';
export { OrderLineList, type OrderLineListProps } from './OrderLineList';
export { OrvixDialog, type OrvixDialogProps } from './OrvixDialog';
export { SuiteFooter } from './SuiteFooter';
export { OrderingHeader } from './OrderingHeader';
export { ResultView } from './ResultView';
export { useResultShown, useTurnRefusal } from './resultHold';
export { OrderingServicesContext, pageOrderingServices, type OrderingServices } from './orderingServices';
export { checkOrvixOrderLock, assertOrderMutable, type OrderLockServices } from './orderLock';
export { orderingLayout, DOCK_MAX_WIDTH, NARROW_MAX_WIDTH, type OrderingLayout, type PanelPlacement } from './panelLayout';
export { IDLE_LIMIT_MS, COUNTDOWN_FROM_SECONDS, RESULT_RETURN_MS, IDLE_TICK_MS } from './idleClock';
export { PRODUCTS_PER_STEP, DEMO_PRODUCT_ORDER } from './orderingCatalog';
