// The maker's service origin: the same text the native layer is built with
// (the build passes the CMake value QUOLVANE_SERVICE_ORIGIN as VITE_QUOLVANE_SERVICE_ORIGIN).
export const SERVICE_ORIGIN: string =
  (import.meta.env.VITE_QUOLVANE_SERVICE_ORIGIN as string | undefined) ?? 'https://api.quolvane.example';
