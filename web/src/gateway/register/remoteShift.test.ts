import { describe, expect, it } from 'vitest';
import {
  assertOpenRemoteShift,
  REMOTE_SHIFT_CHANGED_MESSAGE,
  REMOTE_SHIFT_CLOSING_MESSAGE,
  REMOTE_SHIFT_MISSING_MESSAGE,
} from './remoteShift';

const open = { documentId: 'session-1', session_status: 'open', closure_status: null, approval_status: 'none' };
const client = (reply: unknown) => ({ currentSession: async () => reply });
const refusal = (code: string, message: string) => expect.objectContaining({ name: 'QuolvaneApiError', status: 409, code, message });
const missing = refusal('REMOTE_SHIFT_NOT_OPEN', REMOTE_SHIFT_MISSING_MESSAGE);
const closing = refusal('REMOTE_SHIFT_NOT_OPEN', REMOTE_SHIFT_CLOSING_MESSAGE);

describe('assertOpenRemoteShift', () => {
  it.each<[string, Record<string, unknown>]>([
    ['an open session', {}],
    ['a rejected close', { approval_status: 'rejected' }],
    ['an approved one', { approval_status: 'approved' }],
    ['members left out', { closure_status: undefined, approval_status: undefined }],
    ['an open closure', { closure_status: 'open' }],
    ['no pending close', { pending_close_payload_json: null }],
  ])('passes %s', async (_name, changes) => {
    await expect(assertOpenRemoteShift(client({ data: { ...open, ...changes } }))).resolves.toBeUndefined();
  });

  it.each<[string, unknown]>([
    ['no session', { data: null }],
    ['no reply', null],
    ['a list', { data: [open] }],
    ['a blank document id', { data: { ...open, documentId: '  ' } }],
    ['no status', { data: { ...open, session_status: undefined } }],
    ['a closure status that is not text', { data: { ...open, closure_status: 1 } }],
    ['an approval status that is not text', { data: { ...open, approval_status: false } }],
  ])('refuses %s as no open session', async (_name, reply) => {
    await expect(assertOpenRemoteShift(client(reply))).rejects.toEqual(missing);
  });

  it.each<[string, Record<string, unknown>]>([
    ['a closed session', { session_status: 'closed' }],
    ['a pending approval', { approval_status: 'pending' }],
    ['a closure under way', { closure_status: 'closing' }],
    ['a pending close', { pending_close_payload_json: '{"countedCents":100}' }],
  ])('refuses %s as closed or under review', async (_name, changes) => {
    await expect(assertOpenRemoteShift(client({ data: { ...open, ...changes } }))).rejects.toEqual(closing);
  });

  it('compares the expected session before its state', async () => {
    await expect(assertOpenRemoteShift(client({ data: open }), 'session-1')).resolves.toBeUndefined();
    await expect(assertOpenRemoteShift(client({ data: { ...open, documentId: ' session-1 ' } }), 'session-1')).resolves.toBeUndefined();
    const changed = refusal('REMOTE_SHIFT_CHANGED', REMOTE_SHIFT_CHANGED_MESSAGE);
    await expect(assertOpenRemoteShift(client({ data: { ...open, session_status: 'closed' } }), 'session-0')).rejects.toEqual(changed);
  });
});
