import { z } from 'zod';
import { describe, expect, it } from 'vitest';
import { QuolvaneApiError } from './apiError';
import { invalidResponseError, serviceEndpointLabel } from './invalidResponse';

const ADVICE = 'No se pudo confirmar el resultado; consulta el registro antes de repetir la operación.';

/** The fields part of the message. */
const fieldsOf = (error: Error) => /: (.*)\)\. /.exec(error.message)?.[1];

describe('invalidResponseError', () => {
  it('names the method, the endpoint and each distinct field once', () => {
    const schema = z.object({
      total: z.number(),
      data: z.array(z.object({ documentId: z.string(), name: z.string() })),
    });
    const result = schema.safeParse({ data: [{}, {}] });
    expect(result.success).toBe(false);
    const error = invalidResponseError('GET', '/api/mobile/pos/orders', result.error!.issues);
    expect(error).toBeInstanceOf(QuolvaneApiError);
    expect(error).toMatchObject({ code: 'INVALID_RESPONSE', status: 502 });
    expect(error.message).toBe(
      `Quolvane devolvió datos incompatibles (GET /api/mobile/pos/orders: total, data.[].documentId, data.[].name). ${ADVICE}`,
    );
  });

  it('names at most five fields', () => {
    const issues = ['a', 'b', 'c', 'd', 'e', 'f', 'g'].map((name) => ({ path: [name] }));
    expect(fieldsOf(invalidResponseError('POST', '/api/x', issues))).toBe('a, b, c, d, e');
  });

  it.each([
    [[], 'respuesta'],
    [['data', 0, 'lines', 12, 'sku'], 'data.[].lines.[].sku'],
    [['_ok9'], '_ok9'],
    [['9lives'], '[campo]'],
    [['a-b'], '[campo]'],
    [['x'.repeat(64)], 'x'.repeat(64)],
    [['x'.repeat(65)], '[campo]'],
    [['ñandú'], '[campo]'],
    [['data', Symbol('s')], 'data.[campo]'],
  ] as [PropertyKey[], string][])('writes the path %j as %s', (path, label) => {
    expect(fieldsOf(invalidResponseError('GET', '/api/x', [{ path }]))).toBe(label);
  });
});

describe('serviceEndpointLabel', () => {
  it.each([
    ['/api/mobile/pos/orders', '/api/mobile/pos/orders'],
    ['/api/mobile/pos/orders?page=2', '/api/mobile/pos/orders'],
    ['/api/mobile/pos/orders/abc123', '/api/mobile/pos/orders/…'],
    ['/api/mobile/pos/orders/abc123/payments?x=1', '/api/mobile/pos/orders/…'],
    // The nested endpoint wins over the one it lies under.
    ['/api/mobile/pos/products/tax-treatment-batch', '/api/mobile/pos/products/tax-treatment-batch'],
    ['/api/mobile/pos/products/p1', '/api/mobile/pos/products/…'],
    ['/api/mobile/pos/discount-approvals/settings', '/api/mobile/pos/discount-approvals/settings'],
    // A longer name is not below the endpoint.
    ['/api/mobile/pos/ordersX', 'servicio de Quolvane'],
    ['/api/mobile/customers/c1', 'servicio de Quolvane'],
  ])('%s is named %s', (path, label) => {
    expect(serviceEndpointLabel(path)).toBe(label);
  });
});
