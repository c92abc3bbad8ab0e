import type { Role } from '../domain';

const ROLE_WORDS: Readonly<Record<Exclude<Role, 'staff'>, readonly string[]>> = {
  admin: ['admin', 'administrador', 'owner', 'propietario'],
  supervisor: ['supervisor', 'encargado', 'gerente', 'manager', 'jefe', 'jefecaja'],
  contador: ['contador', 'accountant', 'contabilidad'],
  ventas: ['ventas', 'sales', 'vendedor', 'vendedora', 'seller', 'salesperson', 'cajero', 'cajera', 'counter'],
};

/** The workspace role of a service role word; any word not listed is staff. */
export function normalizeRole(word: string): Role {
  const key = word.trim().toLowerCase().replace(/[\s_-]/g, '');
  for (const [role, words] of Object.entries(ROLE_WORDS) as [Role, readonly string[]][]) {
    if (words.includes(key)) return role;
  }
  return 'staff';
}
