// The update side of the fake service: the check endpoint per channel, the
// installers and redirects it serves on the update, code-hosting and
// release-asset hosts (all mapped to this server by the test build), and
// minisign signatures made with a key pair generated when the fake starts.
import { createHash, generateKeyPairSync, randomBytes, sign } from 'node:crypto';

export const UPDATE_HOSTS = ['files.quolvane.mx', 'github.com', 'release-assets.githubusercontent.com'];
const UPDATE_HOST = UPDATE_HOSTS[0];
const CHECK_PATH = /^\/api\/(zelto|orvix)\/updates\/(stable|preview)\/windows\/x86_64\/[^/]+$/;
const INSTALLER_TYPE = 'application/octet-stream';
const DEFAULT_INSTALLER_BYTES = 4096;

/** A minisign key pair: its id, its signing key and its public-key file in base64. */
function makeMinisignKey() {
  const { privateKey, publicKey } = generateKeyPairSync('ed25519');
  const keyId = randomBytes(8);
  const raw = Buffer.from(publicKey.export({ format: 'jwk' }).x, 'base64url');
  const keyIdHex = Buffer.from(keyId).reverse().toString('hex').toUpperCase();
  const document = `untrusted comment: minisign public key ${keyIdHex}\n${Buffer.concat([Buffer.from('Ed'), keyId, raw]).toString('base64')}\n`;
  return { keyId, privateKey, publicKey: Buffer.from(document).toString('base64') };
}

/** The base64 of a minisign signature file: prehashed ("ED") unless `legacy`. */
export function minisignSignature(key, data, trustedComment, legacy = false) {
  const message = legacy ? data : createHash('blake2b512').update(data).digest();
  const signature = sign(null, message, key.privateKey);
  const line = Buffer.concat([Buffer.from(legacy ? 'Ed' : 'ED'), key.keyId, signature]).toString('base64');
  const global = sign(null, Buffer.concat([signature, Buffer.from(trustedComment)]), key.privateKey);
  const document =
    `untrusted comment: signature from the fake update service\n${line}\n` +
    `trusted comment: ${trustedComment}\n${global.toString('base64')}\n`;
  return Buffer.from(document).toString('base64');
}

/** A Windows-program-shaped installer: "MZ" and random bytes. */
function makeInstaller(size) {
  const body = randomBytes(size);
  if (size >= 2) body.write('MZ', 0, 'latin1');
  return body;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export class Updates {
  constructor() {
    this.key = makeMinisignKey();
    this.otherKey = makeMinisignKey();
    this.channels = new Map(); // "kind/channel" → answer
    this.files = new Map(); // path → installer or redirect
  }

  publicKeys() {
    return { updatePublicKey: this.key.publicKey, otherUpdatePublicKey: this.otherKey.publicKey };
  }

  /** Whether the request is the check endpoint or a served file; then answers it. */
  handles(url) {
    return CHECK_PATH.test(url.pathname) || this.files.has(url.pathname);
  }

  answer(url, response) {
    const check = CHECK_PATH.exec(url.pathname);
    if (check) return this.answerCheck(`${check[1]}/${check[2]}`, response);
    const file = this.files.get(url.pathname);
    if (file.location) {
      response.writeHead(file.status, { location: file.location, 'content-length': '0' });
      return response.end();
    }
    return this.sendInstaller(file, response);
  }

  answerCheck(channel, response) {
    const answer = this.channels.get(channel) ?? { status: 204 };
    if (answer.status === 204) {
      response.writeHead(204);
      return response.end();
    }
    const body = answer.bodyBase64 !== undefined ? Buffer.from(answer.bodyBase64, 'base64') : JSON.stringify(answer.manifest);
    response.writeHead(answer.status, { 'content-type': 'application/json' });
    return response.end(body);
  }

  async sendInstaller(file, response) {
    const headers = { 'content-type': INSTALLER_TYPE };
    if (file.announce !== false) headers['content-length'] = String(file.announce ?? file.body.length);
    response.writeHead(file.status, headers);
    const end = file.dropAfter ?? file.body.length;
    const step = file.trickle?.chunkBytes ?? end;
    for (let offset = 0; offset < end; offset += step) {
      if (response.destroyed) return undefined;
      // Each piece leaves before the next (or the drop), so what was sent arrives.
      await new Promise((resolve) => response.write(file.body.subarray(offset, Math.min(end, offset + step)), resolve));
      if (file.trickle) await sleep(file.trickle.intervalMs);
    }
    if (file.dropAfter !== undefined) return response.socket?.destroy();
    return response.end();
  }

  /**
   * POST /updates/installer: serves an installer at `path` and answers what a manifest says of it.
   * {path, size? (4096), bodyBase64?, version, sign: "update"|"other"|"none" ("update"), legacy?,
   *  trustedComment? ("timestamp:…\tfile:…\tversion:" + version), announce? (true; false: none; a number:
   *  that length), status? (200), trickle? {chunkBytes, intervalMs}, dropAfter? (bytes, then the
   *  connection is closed)} → {sha256, size, signature}
   */
  addInstaller(options) {
    const body = options.bodyBase64 !== undefined ? Buffer.from(options.bodyBase64, 'base64') : makeInstaller(options.size ?? DEFAULT_INSTALLER_BYTES);
    const name = options.path.slice(options.path.lastIndexOf('/') + 1);
    const comment = options.trustedComment ?? `timestamp:${Math.floor(Date.now() / 1000)}\tfile:${name}\tversion:${options.version}`;
    const key = options.sign === 'other' ? this.otherKey : this.key;
    const signature = options.sign === 'none' ? '' : minisignSignature(key, body, comment, options.legacy === true);
    this.files.set(options.path, {
      body,
      status: options.status ?? 200,
      announce: options.announce,
      trickle: options.trickle,
      dropAfter: options.dropAfter,
    });
    return { sha256: createHash('sha256').update(body).digest('hex'), size: body.length, signature, bodyBase64: body.toString('base64') };
  }

  /**
   * POST /updates/release {kind? ("orvix"), channel? ("stable"), version, notes?, ...installer options}:
   * an installer on the update host and the channel's manifest naming it → {manifest, path}.
   */
  addRelease(options) {
    const kind = options.kind ?? 'orvix';
    const mapped = options.version.toLowerCase().replace(/[^a-z0-9]/g, '_');
    const path = options.path ?? `/${kind}/quolvane_${kind}_${mapped}_x64_setup_${randomBytes(5).toString('hex')}.exe`;
    const installer = this.addInstaller({ ...options, path });
    const manifest = {
      version: options.version,
      url: `https://${UPDATE_HOST}${path}`,
      signature: installer.signature,
      notes: options.notes ?? `Versión ${options.version}`,
      pub_date: new Date().toISOString(),
      sha256: installer.sha256,
      size: installer.size,
    };
    this.channels.set(`${kind}/${options.channel ?? 'stable'}`, { status: 200, manifest });
    return { manifest, path, bodyBase64: installer.bodyBase64 };
  }

  control(route, body) {
    switch (route) {
      case 'GET /updates/keys':
        return { status: 200, body: this.publicKeys() };
      case 'POST /updates/channel': {
        // {kind? ("orvix"), channel, status? (200 with a body, else 204), manifest? | bodyBase64?}
        const status = body.status ?? (body.manifest !== undefined || body.bodyBase64 !== undefined ? 200 : 204);
        this.channels.set(`${body.kind ?? 'orvix'}/${body.channel}`, { ...body, status });
        return { status: 200, body: {} };
      }
      case 'POST /updates/installer':
        return { status: 200, body: this.addInstaller(body) };
      case 'POST /updates/release':
        return { status: 200, body: this.addRelease(body) };
      case 'POST /updates/redirect':
        // {path, location, status? (302)}
        this.files.set(body.path, { location: body.location, status: body.status ?? 302 });
        return { status: 200, body: {} };
      default:
        return undefined;
    }
  }
}
