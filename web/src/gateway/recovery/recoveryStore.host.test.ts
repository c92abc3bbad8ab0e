// The review list over the real scoped store of the terminal's headless host, across a restart.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { ScopedStorage } from '../../persistence';
import { installFakeShell } from '../../shell/testing';
import { requireTestHost, startTestHost, type TestHost } from '../../shell/testHost';
import { testScope } from '../../service/testing';
import { OrvixRecoveryStore } from './recoveryStore';
import { RECOVERY_ORDER_IDS, recoveryRecord } from './testing';

const IDENTIFIER = 'com.quolvane.orvix';

const [FIRST_ORDER, SECOND_ORDER] = RECOVERY_ORDER_IDS;

// The host starts for the test: the limit only guards against a hang, never the machine's load.
describe('the review list in the native scoped store', { timeout: 60_000 }, () => {
  let dataHome = '';
  let host: TestHost | undefined;
  let removeShell = () => {};
  const start = () => {
    const started = startTestHost(IDENTIFIER, dataHome);
    removeShell = installFakeShell((command, args) => started.call(command, args)).remove;
    host = started;
  };
  const stop = async () => {
    removeShell();
    await host?.stop();
    host = undefined;
  };

  // Without the host the test fails with the reason: a skipped suite would let a lost suite pass unseen.
  beforeEach(() => {
    requireTestHost();
    dataHome = mkdtempSync(join(tmpdir(), 'orvix-recoveries-'));
  });

  afterEach(async () => {
    await stop();
    rmSync(dataHome, { recursive: true, force: true });
  });

  it('keeps merged records across a restart of the host', async () => {
    start();
    const store = new OrvixRecoveryStore(new ScopedStorage(), testScope());
    const first = await store.save(recoveryRecord({ localOrderId: FIRST_ORDER, terminalIntentKeys: ['intent-key-1'] }));
    const other = await store.save(recoveryRecord({ localOrderId: SECOND_ORDER, remoteOrderDocumentId: 'order-doc-2' }));
    const merged = await store.save(
      recoveryRecord({
        localOrderId: FIRST_ORDER,
        paymentState: 'recorded',
        recordedPaymentCents: 4500,
        paymentDocumentIds: ['pay-1'],
        terminalIntentKeys: ['intent-key-2'],
      }),
    );
    expect(merged).toMatchObject({ id: first.id, terminalIntentKeys: ['intent-key-1', 'intent-key-2'] });

    await stop();
    start();
    const reopened = new OrvixRecoveryStore(new ScopedStorage(), testScope());
    expect(await reopened.list()).toEqual([merged, other]);
    const unchanged = await reopened.save(recoveryRecord({ localOrderId: FIRST_ORDER, paymentState: 'noneRecorded' }));
    expect(unchanged).toMatchObject({ paymentState: 'recorded', recordedPaymentCents: 4500, paymentDocumentIds: ['pay-1'] });
  });
});
