import { describe, expect, it } from 'vitest';
import { testScope } from '../../service/testing';
import { ORDER_OPERATION_BUSY_MESSAGE, orderOperationLock } from './orderLock';

const ORDER = '190b2818-907b-478b-8389-c2843061e6e8';
const busy = expect.objectContaining({ name: 'OutboxConflictError', message: ORDER_OPERATION_BUSY_MESSAGE });

describe('orderOperationLock', () => {
  it('refuses a second hold of one order of one scope at once, and no other', () => {
    const release = orderOperationLock(testScope(), ORDER);
    expect(() => orderOperationLock(testScope(), ORDER)).toThrow(busy);
    // The user id arrives as a number or as text: one scope either way.
    expect(() => orderOperationLock(testScope({ userId: '7' }), ORDER)).toThrow(busy);
    const releases = [
      orderOperationLock(testScope(), 'a1f4e2b0-0000-4000-8000-000000000001'),
      orderOperationLock(testScope({ registerId: 'register-2' }), ORDER),
    ];
    release();
    const again = orderOperationLock(testScope(), ORDER);
    for (const free of [again, ...releases]) free();
  });

  it('frees only once: a late second release leaves the next holder alone', () => {
    const first = orderOperationLock(testScope(), ORDER);
    first();
    const second = orderOperationLock(testScope(), ORDER);
    first();
    expect(() => orderOperationLock(testScope(), ORDER)).toThrow(busy);
    second();
    second();
    orderOperationLock(testScope(), ORDER)();
  });
});
