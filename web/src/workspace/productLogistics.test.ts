import { describe, expect, it } from 'vitest';
import { LOGISTICS_POSITIVE_SUFFIX, logisticsForService } from './productLogistics';

describe('logisticsForService', () => {
  it('sends the given fields under the service keys in table order, null as left empty', () => {
    const fields = logisticsForService({ packUnits: 12, unitWeightKg: 0.25, minStock: 0, reorderPoint: null });
    expect(Object.entries(fields)).toEqual([
      ['min_stock', 0],
      ['reorder_point', null],
      ['unit_weight_kg', 0.25],
      ['pack_units', 12],
    ]);
    expect(logisticsForService({})).toEqual({});
  });

  it.each([
    ['unitWeightKg', 0, 'Peso unitario (kg)'],
    ['unitVolumeM3', -1, 'Volumen unitario (m³)'],
    ['packUnits', 0, 'Unidades por paquete'],
    ['packLengthCm', 0, 'Largo del paquete (cm)'],
  ])('refuses %s of %d with its label', (field, value, label) => {
    expect(() => logisticsForService({ [field]: value })).toThrow(`${label}${LOGISTICS_POSITIVE_SUFFIX}`);
  });
});
