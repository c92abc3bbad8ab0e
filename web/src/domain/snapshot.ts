import { z } from 'zod';
import { actorSchema, defaultActor } from './actor';
import { auditEntrySchema } from './audit';
import { cashControlSchema } from './cashControl';
import { customerSchema } from './customer';
import { discountApprovalSchema } from './discountApproval';
import { orderSchema } from './order';
import { orvixPresentationSchema } from './presentation';
import { productSchema } from './product';
import { quoteSchema } from './quote';
import { saleSchema, workspaceModeSchema } from './sale';
import { settledTombstoneSchema } from './settledTombstone';
import { workspaceSettingsSchema } from './settings';
import { shiftSchema } from './shift';
import { stockMovementSchema } from './stockMovement';
import { documentIdSchema, idRecordSchema, nonEmptyTextSchema, uuidSchema } from './values';

export const DEMO_EXCLUSIONS_MESSAGE = 'Las exclusiones del catálogo de demostración no pertenecen a este negocio.';
export const CLASSIFICATIONS_MESSAGE = 'Las categorías guardadas contienen duplicados o referencias inválidas.';
export const DUPLICATE_OPERATIONS_MESSAGE = 'La sesión contiene operaciones duplicadas';

const classificationShape = {
  id: nonEmptyTextSchema,
  name: z.string().trim().min(1),
  description: z.string().max(255),
};

export const catalogClassificationsSchema = z.object({
  categories: z.array(z.object(classificationShape)),
  subcategories: z.array(z.object({ ...classificationShape, categoryId: nonEmptyTextSchema })),
});
export type CatalogClassifications = z.output<typeof catalogClassificationsSchema>;

export const onboardingStepSchema = z.enum(['business', 'payments', 'operations']);

function allDistinct(values: readonly string[]): boolean {
  return new Set(values).size === values.length;
}

function classificationKey(name: string): string {
  return name.trim().toLowerCase();
}

function classificationsAreConsistent({ categories, subcategories }: CatalogClassifications): boolean {
  const categoryIds = new Set(categories.map((category) => category.id));
  return (
    categoryIds.size === categories.length &&
    allDistinct(subcategories.map((subcategory) => subcategory.id)) &&
    allDistinct(categories.map((category) => classificationKey(category.name))) &&
    allDistinct(subcategories.map((sub) => JSON.stringify([sub.categoryId, classificationKey(sub.name)]))) &&
    subcategories.every((subcategory) => categoryIds.has(subcategory.categoryId))
  );
}

export const workspaceSnapshotSchema = z
  .object({
    version: z.literal(1),
    mode: workspaceModeSchema,
    revision: z.int().min(0),
    currentOrder: orderSchema,
    nextOrderNumber: z.int().min(1),
    heldOrders: z.array(orderSchema),
    orvixSession: z.object({ registerOrderId: uuidSchema.nullable() }).optional(),
    orvixDeviceDocumentId: documentIdSchema.optional(),
    orvixConfig: orvixPresentationSchema.optional(),
    sales: z.array(saleSchema),
    currentShift: shiftSchema.nullable(),
    closedShifts: z.array(shiftSchema),
    catalogOverrides: z.array(productSchema).default(() => []),
    catalogDeletedIds: z.array(nonEmptyTextSchema).optional(),
    catalogClassifications: catalogClassificationsSchema.optional(),
    customers: z.array(customerSchema).default(() => []),
    inventoryAdjustments: idRecordSchema(z.int()).default(() => ({})),
    inventoryMovements: z.array(stockMovementSchema).optional(),
    quotes: z.array(quoteSchema).default(() => []),
    nextQuoteNumber: z.int().min(1).default(1),
    discountApprovals: z.array(discountApprovalSchema).default(() => []),
    actor: actorSchema.default(() => ({ ...defaultActor })),
    settings: workspaceSettingsSchema.prefault({}),
    cashControls: idRecordSchema(cashControlSchema).default(() => ({})),
    audit: z.array(auditEntrySchema).default(() => []),
    onboarding: idRecordSchema(z.array(onboardingStepSchema)).default(() => ({})),
    // Compacted settled sales and held orders; snapshots stored before compaction have none.
    settledTombstones: z.array(settledTombstoneSchema).default(() => []),
  })
  .superRefine((snapshot, ctx) => {
    if (snapshot.mode !== 'demo' && (snapshot.catalogDeletedIds?.length ?? 0) > 0) {
      ctx.addIssue({ code: 'custom', message: DEMO_EXCLUSIONS_MESSAGE, path: ['catalogDeletedIds'] });
    }
    if (snapshot.catalogClassifications && !classificationsAreConsistent(snapshot.catalogClassifications)) {
      ctx.addIssue({ code: 'custom', message: CLASSIFICATIONS_MESSAGE, path: ['catalogClassifications'] });
    }
    const orderIds = [snapshot.currentOrder, ...snapshot.heldOrders, ...snapshot.sales.map((sale) => sale.order)].map(
      (order) => order.id,
    );
    if (!allDistinct(snapshot.sales.map((sale) => sale.idempotencyKey)) || !allDistinct(orderIds)) {
      ctx.addIssue({ code: 'custom', message: DUPLICATE_OPERATIONS_MESSAGE });
    }
  });
export type WorkspaceSnapshot = z.output<typeof workspaceSnapshotSchema>;
export type WorkspaceSnapshotInput = z.input<typeof workspaceSnapshotSchema>;
