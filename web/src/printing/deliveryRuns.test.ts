import { describe, expect, it } from 'vitest';
import { createDeliveryRuns, LEFT_RESULTS_KEPT } from './deliveryRuns';

describe('the left results the deliveries remember', () => {
  it('keeps the newest left ones, a result left again counting as new, and lets the oldest claim again', async () => {
    const runs = createDeliveryRuns();
    for (let index = 0; index < LEFT_RESULTS_KEPT; index += 1) await runs.leaveDelivery(`sale-${index}`);
    await runs.leaveDelivery('sale-0');
    await runs.leaveDelivery('one more');
    const claimed: string[] = [];
    for (const key of ['sale-0', 'sale-1', 'sale-2', 'one more', 'never left']) {
      await runs.track(key, async (run) => {
        if ((await run.claimWhileShown(async () => key)) !== null) claimed.push(key);
      });
    }
    expect(claimed).toEqual(['sale-1', 'never left']);
  });
});
