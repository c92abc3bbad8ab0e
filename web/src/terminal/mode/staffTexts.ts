// The texts of the screens that ask for staff. Kept apart from the terminal-mode shell so the start
// screens can show them without loading the shell.
export const RETRY_LABEL = 'Volver a intentar';
export const STAFF_TITLE = 'En este momento no podemos tomar tu pedido';
export const STAFF_TEXT = 'Pide ayuda a una persona del equipo.';
export const OPERATOR_ACCESS_LABEL = 'Acceso del operador';
