import { z } from 'zod';
import { APPLICATION_VERSION } from '../shell/application';

const MAX_VERSION_LENGTH = 80;
const MAX_UPDATE_ID_LENGTH = 256;
const MAX_NOTES_LENGTH = 100_000;
const MAX_ERROR_LENGTH = 2_000;

export const UPDATE_CHANNELS = ['stable', 'preview'] as const;
export const updateChannelSchema = z.enum(UPDATE_CHANNELS);
export type UpdateChannel = z.infer<typeof updateChannelSchema>;

export const UPDATE_STATUS_WORDS = [
  'idle',
  'checking',
  'available',
  'downloading',
  'ready',
  'installing',
  'error',
  'unsupported',
] as const;
export type UpdateStatusWord = (typeof UPDATE_STATUS_WORDS)[number];

/** Every command answer and event payload passes this; unknown keys ("available" among them) are dropped. */
export const updateStatusSchema = z.object({
  status: z.enum(UPDATE_STATUS_WORDS),
  channel: updateChannelSchema,
  currentVersion: z.string().min(1).max(MAX_VERSION_LENGTH),
  updateId: z.string().min(1).max(MAX_UPDATE_ID_LENGTH).optional(),
  version: z.string().min(1).max(MAX_VERSION_LENGTH).optional(),
  notes: z.string().max(MAX_NOTES_LENGTH).optional(),
  downloadedBytes: z.number().int().min(0).max(Number.MAX_SAFE_INTEGER),
  totalBytes: z.number().int().min(1).max(Number.MAX_SAFE_INTEGER).optional(),
  error: z.string().max(MAX_ERROR_LENGTH).optional(),
});
export type UpdateStatus = z.infer<typeof updateStatusSchema>;

export function defaultUpdateStatus(channel: UpdateChannel): UpdateStatus {
  return { status: 'idle', channel, currentVersion: APPLICATION_VERSION, downloadedBytes: 0 };
}

/** What the page shows outside the desktop shell. */
export const unsupportedUpdateStatus: UpdateStatus = { ...defaultUpdateStatus('stable'), status: 'unsupported' };

/** Spread first so that no field of an earlier update survives a replacement. */
export const clearedUpdateFields = {
  updateId: undefined,
  version: undefined,
  notes: undefined,
  totalBytes: undefined,
  error: undefined,
} satisfies Partial<Record<keyof UpdateStatus, undefined>>;
