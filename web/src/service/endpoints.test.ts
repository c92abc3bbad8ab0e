import { describe, expect, it } from 'vitest';
import { INVALID_REMOTE_ID_MESSAGE, ServiceEndpoints, servicePathWithId, servicePathWithQuery } from './endpoints';
import { validateServicePath } from './servicePath';

const ORDERS = ServiceEndpoints.orders;

describe('servicePathWithId', () => {
  it.each([
    ['ord_1-A', undefined, `${ORDERS}/ord_1-A`],
    ['ord_1', 'quotes', `${ORDERS}/ord_1/quotes`],
    ['ord_1', '', `${ORDERS}/ord_1`],
    ['x'.repeat(200), undefined, `${ORDERS}/${'x'.repeat(200)}`],
  ])('puts %s and suffix %j into the path', (id, suffix, path) => {
    expect(servicePathWithId(ORDERS, id, suffix)).toBe(path);
  });

  it.each(['a/b', '', 'x'.repeat(201), '..', 'a b', 'a?b', 'ñ'])('refuses the id %j', (id) => {
    expect(() => servicePathWithId(ORDERS, id)).toThrow(INVALID_REMOTE_ID_MESSAGE);
  });
});

describe('servicePathWithQuery', () => {
  it.each([
    [{ q: 'a b', page: 1, branch: undefined }, `${ORDERS}?q=a+b&page=1`],
    [{ branch: undefined }, ORDERS],
    [{}, ORDERS],
    [{ status: null, paid: false, q: 'a&b=c' }, `${ORDERS}?status=null&paid=false&q=a%26b%3Dc`],
  ])('writes %j', (params, path) => {
    expect(servicePathWithQuery(ORDERS, params)).toBe(path);
  });
});

describe('ServiceEndpoints', () => {
  it('is frozen and every path passes the path rule unchanged', () => {
    expect(Object.isFrozen(ServiceEndpoints)).toBe(true);
    for (const path of Object.values(ServiceEndpoints)) {
      expect(validateServicePath(path, 'https://api.quolvane.example')).toBe(path);
    }
  });
});
