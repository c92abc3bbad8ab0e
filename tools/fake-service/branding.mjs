// The tenant's branding as the service gives it to a receipt: the branding reply of P/tenant/branding
// and the branding logo of /api/tenant/branding/logo, with the control routes that set their contents
// and switch the terminal's scope between two of their calls.
import { crc32, deflateSync } from 'node:zlib';
import { branch, tenant } from './catalogue.mjs';
import { isIntegerIn, isObject, ok, refusal } from './checks.mjs';

export const BRANDING_PATH = '/api/mobile/pos/tenant/branding';
export const BRANDING_LOGO_PATH = '/api/tenant/branding/logo';

const REPLIES = ['branding', 'logo'];
// One byte past the largest picture a receipt takes (2 MiB).
const OVERSIZED_PICTURE_BYTES = 2 * 1024 * 1024 + 1;
const PNG_SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
const MAX_PICTURE_SIDE = 1024;
const DEFAULT_PICTURE = { width: 240, height: 60 };
const STRIPE_PIXELS = 12;

const TEXTS = {
  scopeChanged: 'La sucursal o caja de este Orvix cambió.',
  badPicture: 'picture: png, oversized, bad-base64 or base64 text',
  badReply: `reply: ${REPLIES.join(', ')}`,
  badMember: 'member: a text',
  badSize: `width, height: 1 to ${MAX_PICTURE_SIDE}`,
  badAfter: 'after: 1 or more',
};

function pngChunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const sum = Buffer.alloc(4);
  sum.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])) >>> 0, 0);
  return Buffer.concat([head, data, sum]);
}

/** An 8-bit grey PNG of black and white diagonal stripes: a real picture a receipt can print. */
export function stripedPng(width, height) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 0, 0, 0, 0], 8); // 8 bits, grey, deflate, no filter method, not interlaced
  const rows = Buffer.alloc((width + 1) * height);
  for (let y = 0; y < height; y += 1) {
    for (let x = 0; x < width; x += 1) {
      rows[y * (width + 1) + 1 + x] = Math.floor((x + y) / STRIPE_PIXELS) % 2 === 0 ? 0 : 255;
    }
  }
  return Buffer.concat([
    PNG_SIGNATURE,
    pngChunk('IHDR', header),
    pngChunk('IDAT', deflateSync(rows)),
    pngChunk('IEND', Buffer.alloc(0)),
  ]);
}

/** The base64 text a picture control asks for. */
function pictureText(body) {
  switch (body.picture) {
    case 'png': {
      const width = body.width ?? DEFAULT_PICTURE.width;
      const height = body.height ?? DEFAULT_PICTURE.height;
      if (!isIntegerIn(width, 1, MAX_PICTURE_SIDE) || !isIntegerIn(height, 1, MAX_PICTURE_SIDE)) return undefined;
      return stripedPng(width, height).toString('base64');
    }
    case 'oversized': {
      const bytes = Buffer.alloc(OVERSIZED_PICTURE_BYTES);
      PNG_SIGNATURE.copy(bytes);
      return bytes.toString('base64');
    }
    case 'bad-base64':
      return 'iVBORw0KGgo*AAAA';
    default:
      return typeof body.picture === 'string' ? body.picture : undefined;
  }
}

const defaultBranding = () => ({
  data: { tenantName: tenant.name, branchName: branch.name, branchAddress: 'Av. Constitución 120, Centro, Monterrey' },
});
const defaultLogo = () => ({
  logo_thermal_base64: stripedPng(DEFAULT_PICTURE.width, DEFAULT_PICTURE.height).toString('base64'),
  primary_color: '#7A4A2A',
  secondary_color: '#F2C14E',
});

export class Branding {
  constructor() {
    this.reset();
  }

  reset() {
    this.replies = { branding: defaultBranding(), logo: defaultLogo() };
    this.switchAfter = undefined;
    this.switched = false;
  }

  /** Answers a branding call, or undefined for another path. */
  route(method, pathname) {
    const reply = method === 'GET' && { [BRANDING_PATH]: 'branding', [BRANDING_LOGO_PATH]: 'logo' }[pathname];
    if (!reply) return undefined;
    if (this.switched) return refusal(409, TEXTS.scopeChanged, 'SCOPE_CHANGED');
    if (this.switchAfter !== undefined) {
      this.switchAfter -= 1;
      if (this.switchAfter === 0) {
        this.switchAfter = undefined;
        this.switched = true;
      }
    }
    return ok(this.replies[reply]);
  }

  /** Answers a control route, or undefined for a route of another part. */
  control(route, body) {
    switch (route) {
      case 'PUT /branding':
        this.replies.branding = body;
        return ok(body);
      case 'PUT /branding/logo':
        this.replies.logo = body;
        return ok(body);
      case 'DELETE /branding':
        this.reset();
        return ok(this.replies);
      case 'POST /branding/picture':
        return this.setPicture(body);
      case 'POST /branding/scope-switch': {
        const after = body.after ?? 1;
        if (!isIntegerIn(after, 1, Number.MAX_SAFE_INTEGER)) return refusal(400, TEXTS.badAfter);
        this.switchAfter = after;
        this.switched = false;
        return ok({ after });
      }
      case 'DELETE /branding/scope-switch':
        this.switchAfter = undefined;
        this.switched = false;
        return ok({});
      default:
        return undefined;
    }
  }

  /** {reply, member, picture, mimeType?}: one picture member of a reply; mimeType sets logoMimeType too. */
  setPicture(body) {
    if (!REPLIES.includes(body.reply)) return refusal(400, TEXTS.badReply);
    if (typeof body.member !== 'string') return refusal(400, TEXTS.badMember);
    const text = pictureText(body);
    if (text === undefined) return refusal(400, body.picture === 'png' ? TEXTS.badSize : TEXTS.badPicture);
    const target = body.reply === 'logo' ? this.replies.logo : this.replies.branding?.data;
    if (!isObject(target)) return refusal(409, `${body.reply}: the reply has no members to set`);
    target[body.member] = text;
    if (body.mimeType !== undefined) target.logoMimeType = body.mimeType;
    return ok({ bytes: Buffer.from(text, 'base64').length });
  }
}
