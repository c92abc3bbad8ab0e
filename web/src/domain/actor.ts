import { z } from 'zod';
import { nonEmptyTextSchema } from './values';

export const roleSchema = z.enum(['admin', 'supervisor', 'contador', 'ventas', 'staff']);
export type Role = z.output<typeof roleSchema>;

export const actorSchema = z.object({ id: z.string(), name: z.string(), role: roleSchema });
export type Actor = z.output<typeof actorSchema>;

/** The operator of cash-control records, who must be named. */
export const cashActorSchema = z.object({ id: nonEmptyTextSchema, name: nonEmptyTextSchema, role: roleSchema });
export type CashActor = z.output<typeof cashActorSchema>;

export const defaultActor: Readonly<Actor> = Object.freeze({
  id: 'demo-admin',
  name: 'Administración de demostración',
  role: 'admin',
});
