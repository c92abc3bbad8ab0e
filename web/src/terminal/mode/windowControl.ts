/** Placeholder until the window control lands. */
export const windowControl = {
  available: false,
  minimize: async (): Promise<void> => {},
  toggleMaximize: async (): Promise<void> => {},
  close: async (): Promise<void> => {},
  setOrvixMode: async (_on: boolean): Promise<void> => {},
};
