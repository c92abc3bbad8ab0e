// The register's own sign-in: e-mail and password with an optional second factor (a code or one of
// the user's backup codes), rotating refresh tokens that can be revoked, sign-out, the session context
// and the branch's registers, and the browser sign-in (start, poll with the PKCE verifier, ack,
// cancel) whose requests tests approve or deny through the control server.
import { createHash, randomBytes } from 'node:crypto';
import { branch, pairingUser, register, tenant } from './catalogue.mjs';
import { isObject, ok, refusal } from './checks.mjs';

export const ACCOUNT_PATHS = Object.freeze({
  login: '/api/mobile/auth/login',
  mfa: '/api/mobile/auth/mfa/verify',
  refresh: '/api/mobile/auth/refresh',
  logout: '/api/mobile/auth/logout',
  context: '/api/mobile/session/context',
  registers: '/api/mobile/pos/registers',
  browserStart: '/api/zelto/auth/start',
  browserPoll: '/api/zelto/auth/poll',
  browserAck: '/api/zelto/auth/ack',
  browserCancel: '/api/zelto/auth/cancel',
});

export const ACCOUNT_EMAIL = pairingUser.email;
export const ACCOUNT_PASSWORD = 'cafe-norte-2026';
const MFA_CODE = '246810';
const BACKUP_CODES = ['AAAA-1111', 'BBBB-2222'];
const BROWSER_EXPIRES_IN = 600;
const BROWSER_POLL_INTERVAL = 1;

const TEXTS = {
  badLogin: 'Correo o contraseña incorrectos.',
  badMfa: 'El código de verificación no es válido.',
  badChallenge: 'El reto de verificación ya no es válido.',
  badRefresh: 'La sesión venció. Inicia sesión de nuevo.',
  unauthorized: 'Inicia sesión para continuar.',
  badRequest: 'La solicitud no es válida.',
  unknownRequest: 'La solicitud de acceso no existe.',
  badVerifier: 'El verificador no corresponde a la solicitud.',
};

const token = (tag) => `${tag}-${randomBytes(18).toString('base64url')}`;
const challengeOf = (verifier) => createHash('sha256').update(verifier, 'utf8').digest('base64url');

export class AccountAuth {
  constructor() {
    this.mfa = false;
    this.backupCodes = new Set(BACKUP_CODES);
    this.challenges = new Set();
    this.accessTokens = new Set();
    this.refreshTokens = new Map(); // token → 'live' | 'used' | 'revoked'
    this.browserRequests = new Map(); // requestId → {userCode, codeChallenge, status, acked}
    this.registers = [register, { ...register, documentId: 'register-caja-2', name: 'Caja 2', code: 'C2' }];
  }

  tokens() {
    const accessToken = token('acc');
    const refreshToken = token('ref');
    this.accessTokens.add(accessToken);
    this.refreshTokens.set(refreshToken, 'live');
    return { accessToken, refreshToken, userId: pairingUser.id, accessTokenExpiresAt: null };
  }

  bearer(headers) {
    const header = headers.authorization ?? '';
    return header.startsWith('Bearer ') && this.accessTokens.has(header.slice(7));
  }

  /** Answers {status, body} for a sign-in path, or undefined for any other. */
  route(method, url, body, headers) {
    const call = `${method} ${url.pathname}`;
    switch (call) {
      case `POST ${ACCOUNT_PATHS.login}`:
        return this.login(body);
      case `POST ${ACCOUNT_PATHS.mfa}`:
        return this.verifyMfa(body);
      case `POST ${ACCOUNT_PATHS.refresh}`:
        return this.refresh(body);
      case `POST ${ACCOUNT_PATHS.logout}`:
        return this.logout(body, headers);
      case `GET ${ACCOUNT_PATHS.context}`:
        return this.bearer(headers) ? ok(this.context(headers)) : refusal(401, TEXTS.unauthorized);
      case `GET ${ACCOUNT_PATHS.registers}`:
        if (!this.bearer(headers)) return refusal(401, TEXTS.unauthorized);
        return ok({ data: this.registers.filter((entry) => entry.branchDocumentId === url.searchParams.get('branch')) });
      case `POST ${ACCOUNT_PATHS.browserStart}`:
        return this.browserStart(body);
      case `POST ${ACCOUNT_PATHS.browserPoll}`:
        return this.browserPoll(body);
      case `POST ${ACCOUNT_PATHS.browserAck}`:
      case `POST ${ACCOUNT_PATHS.browserCancel}`:
        return this.browserEnd(body, call.endsWith('ack') ? 'acked' : 'cancelled');
      default:
        return undefined;
    }
  }

  login(body) {
    if (!isObject(body) || typeof body.email !== 'string' || typeof body.password !== 'string') {
      return refusal(400, TEXTS.badRequest);
    }
    if (body.email !== ACCOUNT_EMAIL || body.password !== ACCOUNT_PASSWORD) return refusal(401, TEXTS.badLogin);
    if (!this.mfa) return ok(this.tokens());
    const challengeToken = token('mfa');
    this.challenges.add(challengeToken);
    return ok({ mfaRequired: true, challengeToken });
  }

  verifyMfa(body) {
    if (!isObject(body) || !this.challenges.has(body.challengeToken)) return refusal(401, TEXTS.badChallenge);
    const byCode = typeof body.token === 'string' && body.token === MFA_CODE;
    const byBackup = typeof body.backupCode === 'string' && this.backupCodes.delete(body.backupCode);
    if (!byCode && !byBackup) return refusal(401, TEXTS.badMfa);
    this.challenges.delete(body.challengeToken);
    return ok(this.tokens());
  }

  // Each refresh token works once; a used or revoked one is refused.
  refresh(body) {
    const state = isObject(body) ? this.refreshTokens.get(body.refreshToken) : undefined;
    if (state !== 'live') return refusal(401, TEXTS.badRefresh);
    this.refreshTokens.set(body.refreshToken, 'used');
    return ok(this.tokens());
  }

  logout(body, headers) {
    if (!this.bearer(headers)) return refusal(401, TEXTS.unauthorized);
    this.accessTokens.delete(headers.authorization.slice(7));
    if (isObject(body) && this.refreshTokens.has(body.refreshToken)) this.refreshTokens.set(body.refreshToken, 'revoked');
    return ok({ ok: true });
  }

  context(headers) {
    const secondBranch = { documentId: 'branch-sur', name: 'Sucursal Sur', tenantDocumentId: tenant.documentId };
    const chosen = headers['x-branch-documentid'] === secondBranch.documentId ? secondBranch : branch;
    return {
      user: pairingUser,
      tenant,
      branch: chosen,
      activeModules: ['pos'],
      hasPOSAccess: true,
      canSwitchBranch: true,
      branchOptions: [branch, secondBranch],
      workspaces: [
        {
          tenantId: tenant.tenantId,
          tenantDocumentId: tenant.documentId,
          tenantName: tenant.name,
          role: pairingUser.role,
          primaryBranchDocumentId: branch.documentId,
          primaryBranchName: branch.name,
          isActive: true,
        },
      ],
    };
  }

  browserStart(body) {
    if (!isObject(body) || body.method !== 'browser' || typeof body.codeChallenge !== 'string') {
      return refusal(400, TEXTS.badRequest);
    }
    const requestId = `req_${randomBytes(12).toString('hex')}`;
    const hex = randomBytes(5).toString('hex').toUpperCase();
    const userCode = `${hex.slice(0, 5)}-${hex.slice(5, 10)}`;
    this.browserRequests.set(requestId, { requestId, userCode, codeChallenge: body.codeChallenge, status: 'pending' });
    return ok({ requestId, userCode, expiresIn: BROWSER_EXPIRES_IN, pollInterval: BROWSER_POLL_INTERVAL });
  }

  // The verifier must hash to the challenge of the start; an approved request gives its tokens once.
  verified(body) {
    const request = isObject(body) ? this.browserRequests.get(body.requestId) : undefined;
    if (!request) return { failure: refusal(404, TEXTS.unknownRequest) };
    if (typeof body.codeVerifier !== 'string' || challengeOf(body.codeVerifier) !== request.codeChallenge) {
      return { failure: refusal(403, TEXTS.badVerifier) };
    }
    return { request };
  }

  browserPoll(body) {
    const { request, failure } = this.verified(body);
    if (failure) return failure;
    if (request.status !== 'approved') return ok({ status: request.status });
    request.status = 'delivered';
    return ok({ status: 'approved', ...this.tokens() });
  }

  browserEnd(body, status) {
    const { request, failure } = this.verified(body);
    if (failure) return failure;
    request.status = status;
    return ok({ ok: true });
  }

  /** Control routes: the browser's approval or denial, revocations, the second factor. */
  control(route, body) {
    switch (route) {
      case 'GET /account/browser':
        return ok([...this.browserRequests.values()]);
      case 'POST /account/browser/approve':
      case 'POST /account/browser/deny': {
        const request = this.browserRequests.get(body.requestId);
        if (!request || request.status !== 'pending') return refusal(409, 'not pending');
        request.status = route.endsWith('approve') ? 'approved' : 'denied';
        return ok(request);
      }
      case 'POST /account/mfa':
        this.mfa = body.enabled === true;
        return ok({ mfa: this.mfa, code: MFA_CODE, backupCodes: [...this.backupCodes] });
      case 'POST /account/refresh/revoke':
        for (const key of this.refreshTokens.keys()) this.refreshTokens.set(key, 'revoked');
        return ok({});
      case 'POST /account/access/expire':
        this.accessTokens.clear();
        return ok({});
      case 'POST /account/registers':
        this.registers = this.registers.map((entry) =>
          entry.documentId === body.documentId ? { ...entry, active: body.active !== false } : entry,
        );
        return ok(this.registers);
      default:
        return undefined;
    }
  }
}
