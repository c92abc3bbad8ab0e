import type { UpdateStatusWord } from './updateStatus';

/** The status line of each step, naming this terminal's program. */
export const updateStatusTexts: Record<UpdateStatusWord, string> = {
  idle: 'No hay una actualización nueva disponible.',
  checking: 'Comprobando actualizaciones…',
  available: 'Hay una actualización disponible.',
  downloading: 'Descargando en segundo plano. Puedes seguir usando Orvix.',
  ready: 'Actualización descargada y verificada. Instálala cuando termines de trabajar.',
  installing: 'Abriendo el instalador. Orvix se cerrará para continuar.',
  error: 'No se pudo completar la consulta o descarga. Puedes volver a intentarlo.',
  unsupported: 'Las actualizaciones están disponibles en Orvix para Windows.',
};
