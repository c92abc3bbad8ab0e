import { DomainError, type Product } from '../domain';

export const LOGISTICS_POSITIVE_SUFFIX = ' debe ser mayor a cero o quedar vacío.';

type LogisticsField =
  | 'minStock'
  | 'reorderPoint'
  | 'unitLengthCm'
  | 'unitWidthCm'
  | 'unitHeightCm'
  | 'unitWeightKg'
  | 'unitVolumeM3'
  | 'packLengthCm'
  | 'packWidthCm'
  | 'packHeightCm'
  | 'packWeightKg'
  | 'packUnits';

interface LogisticsEntry {
  field: LogisticsField;
  serviceKey: string;
  label: string;
  /** Stock thresholds may be zero; sizes, weights and counts may not. */
  kind: 'stock' | 'measurement' | 'count';
}

/** The logistics fields in the order the service receives them. */
export const PRODUCT_LOGISTICS: readonly LogisticsEntry[] = [
  { field: 'minStock', serviceKey: 'min_stock', label: 'Existencia mínima', kind: 'stock' },
  { field: 'reorderPoint', serviceKey: 'reorder_point', label: 'Punto de reorden', kind: 'stock' },
  { field: 'unitLengthCm', serviceKey: 'unit_length_cm', label: 'Largo unitario (cm)', kind: 'measurement' },
  { field: 'unitWidthCm', serviceKey: 'unit_width_cm', label: 'Ancho unitario (cm)', kind: 'measurement' },
  { field: 'unitHeightCm', serviceKey: 'unit_height_cm', label: 'Alto unitario (cm)', kind: 'measurement' },
  { field: 'unitWeightKg', serviceKey: 'unit_weight_kg', label: 'Peso unitario (kg)', kind: 'measurement' },
  { field: 'unitVolumeM3', serviceKey: 'unit_volume_m3', label: 'Volumen unitario (m³)', kind: 'measurement' },
  { field: 'packLengthCm', serviceKey: 'pack_length_cm', label: 'Largo del paquete (cm)', kind: 'measurement' },
  { field: 'packWidthCm', serviceKey: 'pack_width_cm', label: 'Ancho del paquete (cm)', kind: 'measurement' },
  { field: 'packHeightCm', serviceKey: 'pack_height_cm', label: 'Alto del paquete (cm)', kind: 'measurement' },
  { field: 'packWeightKg', serviceKey: 'pack_weight_kg', label: 'Peso del paquete (kg)', kind: 'measurement' },
  { field: 'packUnits', serviceKey: 'pack_units', label: 'Unidades por paquete', kind: 'count' },
];

/** The product's logistics under the service's keys: absent fields skipped, null kept as "left empty". */
export function logisticsForService(product: Partial<Pick<Product, LogisticsField>>): Record<string, number | null> {
  const fields: Record<string, number | null> = {};
  for (const { field, serviceKey, label, kind } of PRODUCT_LOGISTICS) {
    const value = product[field];
    if (value === undefined) continue;
    if (value !== null && kind !== 'stock' && value <= 0) throw new DomainError(`${label}${LOGISTICS_POSITIVE_SUFFIX}`);
    fields[serviceKey] = value;
  }
  return fields;
}
