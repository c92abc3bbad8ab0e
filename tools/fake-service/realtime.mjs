// The real-time service as the register meets it: the service's settings and channel-signing endpoints,
// and a WebSocket server on loopback speaking the Pusher Channels protocol, whose private subscriptions
// must carry the signature the `pusher` server library makes with the fake application's secret.
import { randomBytes, randomInt, timingSafeEqual } from 'node:crypto';
import http from 'node:http';
import Pusher from 'pusher';
import { WebSocketServer } from 'ws';
import { branch, pairingUser, tenant } from './catalogue.mjs';
import { isObject, ok, refusal } from './checks.mjs';

export const REALTIME_PATHS = Object.freeze({
  config: '/api/mobile/realtime/pusher/config',
  auth: '/api/mobile/realtime/pusher/auth',
});
const APP = { appId: '4242', key: 'fake-realtime-key', cluster: 'mt1' };
const ACTIVITY_TIMEOUT_S = 120;
const DEFAULT_CHANNELS = {
  external_channel_name: `private-pos-${tenant.tenantId}-${branch.documentId}`,
  user_channel_name: `private-user-${pairingUser.id}`,
};

const frame = (event, data, channel) => JSON.stringify(channel === undefined ? { event, data } : { event, channel, data });
const sameText = (a, b) => a.length === b.length && timingSafeEqual(Buffer.from(a), Buffer.from(b));

export class Realtime {
  constructor() {
    this.pusher = new Pusher({ ...APP, secret: randomBytes(16).toString('hex'), useTLS: true });
    this.settings = { enabled: true, key: APP.key, cluster: APP.cluster, ...DEFAULT_CHANNELS };
    this.sockets = new Map(); // socket id → {socket, channels: Set}
    this.authorizations = 0;
    this.refused = [];
  }

  /** Starts the WebSocket server on a loopback port of its own; resolves the port. */
  listen() {
    this.server = http.createServer((request, response) => {
      response.writeHead(404);
      response.end();
    });
    const wss = new WebSocketServer({ server: this.server });
    wss.on('connection', (socket, request) => this.connect(socket, request));
    return new Promise((resolve) => this.server.listen(0, '127.0.0.1', () => resolve(this.server.address().port)));
  }

  close() {
    for (const { socket } of this.sockets.values()) socket.terminate();
    this.server?.close();
  }

  connect(socket, request) {
    if (!request.url.startsWith(`/app/${APP.key}`)) {
      socket.close(4001, 'unknown application');
      return;
    }
    const socketId = `${randomInt(1e6, 1e7)}.${randomInt(1e6, 1e7)}`;
    const entry = { socket, channels: new Set() };
    this.sockets.set(socketId, entry);
    socket.on('close', () => this.sockets.delete(socketId));
    socket.on('message', (text) => this.message(socketId, entry, text));
    socket.send(frame('pusher:connection_established', JSON.stringify({ socket_id: socketId, activity_timeout: ACTIVITY_TIMEOUT_S })));
  }

  message(socketId, entry, text) {
    let message;
    try {
      message = JSON.parse(text);
    } catch {
      return;
    }
    const data = isObject(message.data) ? message.data : {};
    if (message.event === 'pusher:ping') entry.socket.send(frame('pusher:pong', '{}'));
    if (message.event === 'pusher:unsubscribe') entry.channels.delete(data.channel);
    if (message.event !== 'pusher:subscribe' || typeof data.channel !== 'string') return;
    const expected = this.pusher.authorizeChannel(socketId, data.channel).auth;
    if (typeof data.auth !== 'string' || !sameText(data.auth, expected)) {
      this.refused.push({ socketId, channel: data.channel });
      const error = JSON.stringify({ type: 'AuthError', error: 'Firma de canal no válida.', status: 401 });
      entry.socket.send(frame('pusher:subscription_error', error, data.channel));
      return;
    }
    entry.channels.add(data.channel);
    entry.socket.send(frame('pusher_internal:subscription_succeeded', '{}', data.channel));
  }

  /** The service's two endpoints (a live access token required); undefined for any other path. */
  route(method, url, body, authorized) {
    const call = `${method} ${url.pathname}`;
    if (call !== `GET ${REALTIME_PATHS.config}` && call !== `POST ${REALTIME_PATHS.auth}`) return undefined;
    if (!authorized) return refusal(401, 'Inicia sesión para continuar.');
    if (call === `GET ${REALTIME_PATHS.config}`) return ok(this.settings);
    this.authorizations += 1;
    const offered = [this.settings.external_channel_name, this.settings.user_channel_name, this.settings.channel_name];
    if (!isObject(body) || typeof body.socket_id !== 'string' || !offered.includes(body.channel_name)) {
      return refusal(403, 'Canal no autorizado.');
    }
    return ok(this.pusher.authorizeChannel(body.socket_id, body.channel_name));
  }

  /**
   * GET /realtime → {subscriptions, authorizations, refused}; POST /realtime/trigger {channel, event, data}
   * → {delivered}; PUT /realtime/config: the settings reply as given; DELETE /realtime/config: the default.
   */
  control(route, body) {
    switch (route) {
      case 'GET /realtime':
        return ok({
          subscriptions: [...this.sockets].flatMap(([socketId, { channels }]) => [...channels].map((channel) => ({ socketId, channel }))),
          authorizations: this.authorizations,
          refused: this.refused,
        });
      case 'POST /realtime/trigger': {
        let delivered = 0;
        for (const { socket, channels } of this.sockets.values()) {
          if (!channels.has(body.channel)) continue;
          socket.send(frame(body.event, JSON.stringify(body.data ?? {}), body.channel));
          delivered += 1;
        }
        return ok({ delivered });
      }
      case 'PUT /realtime/config':
        this.settings = body;
        return ok(this.settings);
      case 'DELETE /realtime/config':
        this.settings = { enabled: true, key: APP.key, cluster: APP.cluster, ...DEFAULT_CHANNELS };
        return ok(this.settings);
      default:
        return undefined;
    }
  }
}
