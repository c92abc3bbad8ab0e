// The service as a signed-in register meets it (a bearer token of one of the desk's users): its own
// register session and cash commands, the "cash" configuration, quotes, category and subcategory
// writes, manual stock movements, and the sales calls the terminal shares (orders, balance payments
// de-duplicated by their idempotency key). Roles are the service's own rules, enforced here.
import { randomBytes } from 'node:crypto';
import { branch, categories, register, tenant } from './catalogue.mjs';
import { isAmount, isIntegerIn, isObject, isUuid, ok, pathId, refusal } from './checks.mjs';
import { RegisterRecords } from './registerRecords.mjs';
import { SESSIONS_PATH } from './registerSession.mjs';

const P = '/api/mobile/pos';
const QUOTES_PATH = `${P}/quotes`;
const SALES_QUOTES_PATH = '/api/sales/quotes';
const STOCK_PATH = `${P}/stock/movements`;
const CASH_CONFIGURATION_PATH = `${P}/configuration/cash`;
const CATALOG_PATHS = { categories: `${P}/categories`, subcategories: `${P}/subcategories` };
const OTHER_BRANCH = 'branch-norte';
const MAX_NAME_LENGTH = 100;
const CLASSIFICATION_PAGE_SIZE = 200;
const MAX_QUANTITY = 1_000_000_000;
const QUOTE_NUMBER_DIGITS = 6;
// Classifications made at the desk take numeric ids above the catalogue's own.
const FIRST_NEW_RECORD_ID = 1_000;

/** The desk's users by bearer token; tests add more through POST /register/users. */
const DEFAULT_USERS = [
  ['register-admin', { id: 1, username: 'admin', firstName: 'Laura', lastName: 'Admin', role: 'admin' }],
  ['register-supervisor', { id: 7, username: 'ana', firstName: 'Ana', lastName: 'Supervisora', role: 'supervisor' }],
  ['register-ventas', { id: 9, username: 'beto', firstName: 'Beto', lastName: 'Ventas', role: 'ventas' }],
];

const ROLES = {
  catalogue: ['admin', 'administrador', 'owner', 'propietario'],
  stock: ['admin', 'administrador', 'supervisor'],
  cash: ['admin', 'supervisor'],
};

const TEXTS = {
  signIn: 'Inicia sesión.',
  otherBranch: 'La sucursal no corresponde a la sesión.',
  catalogueRole: 'Se requiere un administrador.',
  stockRole: 'No tienes permiso para registrar movimientos.',
  cashRole: 'Solo un supervisor puede revisar cierres de caja.',
  badQuote: 'La cotización no es válida.',
  quoteMissing: 'La cotización no existe.',
  badRecord: 'La clasificación no es válida.',
  recordMissing: 'La clasificación no existe.',
  badStock: 'El movimiento de inventario no es válido.',
  productMissing: 'El producto no existe.',
  stockShort: 'No hay existencias suficientes.',
  requestReused: 'La solicitud ya se registró con otros datos.',
  badUser: 'user: {token, id, role, username?}',
  badFault: 'fault: foreign-branch',
};

const newId = (prefix) => `${prefix}-${randomBytes(6).toString('hex')}`;
const branchRef = { documentId: branch.documentId };

export class RegisterDesk {
  constructor(pointOfSale) {
    this.pointOfSale = pointOfSale;
    this.session = pointOfSale.session;
    this.users = new Map(DEFAULT_USERS);
    this.quotes = new Map();
    this.quoteCounter = 0;
    this.recordCounter = FIRST_NEW_RECORD_ID;
    this.records = {
      categories: categories.map(({ id, documentId, name }) => ({ id, documentId, name, description: '', is_global: false, branch: branchRef })),
      subcategories: categories.flatMap((category) =>
        category.subcategories.map(({ id, documentId, name }) => ({
          id,
          documentId,
          name,
          description: '',
          is_global: false,
          branch: branchRef,
          category: { documentId: category.documentId, name: category.name },
        })),
      ),
    };
    /** What the next catalogue write does: answer with the record as kept, or with another branch's. */
    this.catalogueFault = null;
    this.stockMovements = new Map();
    this.registerRecords = new RegisterRecords({
      catalogue: pointOfSale.catalogue,
      subcategories: () => this.records.subcategories,
      sales: pointOfSale.sales,
      quotes: this.quotes,
    });
  }

  /** The caller of a register request, or a refusal; undefined when the token is none of the desk's. */
  caller(headers) {
    const header = headers.authorization ?? '';
    const user = header.startsWith('Bearer ') ? this.users.get(header.slice(7)) : undefined;
    if (!user) return undefined;
    if (headers['x-branch-documentid'] !== branch.documentId) return { refusal: refusal(403, TEXTS.otherBranch) };
    return {
      user,
      documentId: `register-desk-${user.id}`,
      branchDocumentId: branch.documentId,
      registerDocumentId: register.documentId,
      authorizedByActorId: String(user.id),
    };
  }

  /** Answers a register request, or undefined when it carries no token of the desk. */
  answer(method, url, headers, body) {
    const caller = this.caller(headers);
    if (!caller) return undefined;
    if (caller.refusal) return caller.refusal;
    return (
      this.route(method, url, caller, body) ??
      this.registerRecords.route(method, url, caller, body, this.session.cashPolicy) ??
      this.pointOfSale.route(method, url, caller, body) ??
      // Any other path is echoed, as the service's other paths are.
      ok({ method, path: url.pathname + url.search, body: body ?? null, role: caller.user.role })
    );
  }

  route(method, url, caller, body) {
    const { pathname } = url;
    const call = `${method} ${pathname}`;
    const session = this.session;
    if (call === `POST ${SESSIONS_PATH}/open`) return session.open(caller, body);
    if (call === `GET ${SESSIONS_PATH}/closed-by-day`) return session.closedByDay(caller, url);
    if (call === `POST ${P}/opening-cash`) return session.openingCash(caller, body);
    if (call === `GET ${P}/sales`) return session.summary(url);
    if (call === `GET ${CASH_CONFIGURATION_PATH}`) return ok(this.cashConfiguration());
    if (call === `PUT ${CASH_CONFIGURATION_PATH}`) return this.saveCashPolicy(body);
    const target = pathId(pathname, SESSIONS_PATH);
    if (target && target.id !== 'current') return this.sessionCall(method, target, caller, body, url);
    if (call === `POST ${QUOTES_PATH}`) return this.createQuote(caller, body);
    const quote = pathId(pathname, SALES_QUOTES_PATH);
    if (quote) return this.quoteCall(method, quote, body);
    if (pathname === STOCK_PATH) return this.stockCall(method, caller, body, url);
    for (const [resource, path] of Object.entries(CATALOG_PATHS)) {
      if (pathname === path && method === 'GET') return this.listRecords(resource, url);
      if (pathname === path && method === 'POST') return this.createRecord(resource, caller, body);
      const record = pathId(pathname, path);
      if (record && record.rest === '') return this.recordCall(resource, method, record.id, caller, body, url);
    }
    return undefined;
  }

  sessionCall(method, { id, rest }, caller, body, url) {
    const session = this.session;
    const supervised = (apply) => (ROLES.cash.includes(caller.user.role) ? apply() : refusal(403, TEXTS.cashRole));
    const call = `${method} ${rest}`;
    if (call === 'POST movements') return session.movement(caller, id, body);
    if (call === 'POST denominations') return session.denominations(caller, id, body);
    if (call === 'GET history') return session.history(id, url);
    if (call === 'POST close') {
      return isObject(body) && body.approval_decision !== undefined ? supervised(() => session.close(caller, id, body)) : session.close(caller, id, body);
    }
    if (call === 'PUT close') return supervised(() => session.adjust(caller, id, body));
    if (call === 'POST reopen') return supervised(() => session.reopen(caller, id, body));
    if (call === 'POST invalidate') return supervised(() => session.invalidate(caller, id, body));
    return undefined;
  }

  cashConfiguration() {
    return {
      title: 'Caja',
      description: 'Reglas de diferencias de caja',
      scope: 'branch',
      branchDocumentId: branch.documentId,
      fields: [],
      values: { ...this.session.cashPolicy },
    };
  }

  saveCashPolicy(body) {
    if (!isObject(body) || !Object.values(body).every((value) => isAmount(value))) return refusal(400, 'values: whole cents');
    this.session.cashPolicy = { ...this.session.cashPolicy, ...body };
    return ok(this.cashConfiguration());
  }

  // ---- Quotes ----

  createQuote(caller, body) {
    const lines = body?.lines;
    const valid =
      isObject(body) &&
      Array.isArray(lines) &&
      lines.length > 0 &&
      lines.every((line) => isObject(line) && typeof line.name === 'string' && isIntegerIn(line.qty, 1, MAX_QUANTITY) && isAmount(line.unit_price_cents));
    if (!valid) return refusal(400, TEXTS.badQuote);
    this.quoteCounter += 1;
    const quote = {
      documentId: newId('quote'),
      quote_number: `COT-${String(this.quoteCounter).padStart(QUOTE_NUMBER_DIGITS, '0')}`,
      quote_status: body.quote_status ?? 'draft',
      title: `Cotización ${this.quoteCounter}`,
      currency_code: body.currency_code ?? tenant.currencyCode,
      customer: body.customer ? { documentId: body.customer.documentId } : null,
      branch: branchRef,
      lines: lines.map((line) => ({ ...line })),
      notes: '',
      valid_until: null,
      createdBy: caller.user.id,
    };
    this.quotes.set(quote.documentId, quote);
    return ok({ data: { documentId: quote.documentId, quote_number: quote.quote_number, quote_status: quote.quote_status } });
  }

  quoteCall(method, { id, rest }, body) {
    const quote = this.quotes.get(id);
    if (!quote) return refusal(404, TEXTS.quoteMissing);
    if (method === 'GET' && rest === '') return ok({ data: quote });
    if (method === 'PUT' && rest === '') {
      if (!isObject(body) || !Array.isArray(body.lines)) return refusal(400, TEXTS.badQuote);
      for (const name of ['title', 'lines', 'notes', 'valid_until']) if (body[name] !== undefined) quote[name] = body[name];
      return ok({ data: { documentId: id } });
    }
    if (method === 'POST' && rest === 'reject') {
      quote.quote_status = 'rejected';
      return ok({ data: { documentId: id } });
    }
    return undefined;
  }

  // ---- Categories and subcategories ----

  listRecords(resource, url) {
    const page = Math.max(1, Number(url.searchParams.get('page') ?? 1) || 1);
    const asked = Number(url.searchParams.get('pageSize') ?? CLASSIFICATION_PAGE_SIZE) || CLASSIFICATION_PAGE_SIZE;
    const pageSize = Math.min(CLASSIFICATION_PAGE_SIZE, Math.max(1, asked));
    const parent = url.searchParams.get('categoryDocumentId');
    const found = this.records[resource].filter((record) => !parent || record.category?.documentId === parent);
    // Categories come with their subcategories, as the register reads them to classify products.
    const listed = resource === 'categories' ? found.map((record) => ({ ...record, subcategories: this.subcategoriesOf(record.documentId) })) : found;
    return ok({
      data: listed.slice((page - 1) * pageSize, page * pageSize),
      meta: { pagination: { page, pageSize, pageCount: Math.max(1, Math.ceil(found.length / pageSize)), total: found.length } },
    });
  }

  subcategoriesOf(categoryDocumentId) {
    return this.records.subcategories
      .filter((record) => record.category?.documentId === categoryDocumentId)
      .map(({ id, documentId, name }) => ({ id, documentId, name }));
  }

  /** The record as the next write answers it: another branch's when the fault is set (once). */
  replyRecord(record) {
    if (this.catalogueFault !== 'foreign-branch') return record;
    this.catalogueFault = null;
    return { ...record, branch: { documentId: OTHER_BRANCH } };
  }

  validFields(resource, body, creating) {
    if (!isObject(body)) return false;
    const nameOk = body.name === undefined ? !creating : typeof body.name === 'string' && body.name.trim() !== '' && body.name.length <= MAX_NAME_LENGTH;
    const parentOk = resource === 'categories' || !creating || this.records.categories.some((record) => record.documentId === body.categoryDocumentId);
    return nameOk && parentOk;
  }

  createRecord(resource, caller, body) {
    if (!ROLES.catalogue.includes(caller.user.role)) return refusal(403, TEXTS.catalogueRole);
    if (!this.validFields(resource, body, true)) return refusal(400, TEXTS.badRecord);
    this.recordCounter += 1;
    const record = {
      id: this.recordCounter,
      documentId: newId(resource === 'categories' ? 'cat' : 'sub'),
      name: body.name.trim(),
      description: body.description ?? '',
      is_global: body.is_global === true,
      branch: branchRef,
      ...(resource === 'subcategories' && { category: { documentId: body.categoryDocumentId } }),
    };
    this.records[resource].push(record);
    return ok({ data: this.replyRecord(record) });
  }

  recordCall(resource, method, id, caller, body, url) {
    const record = this.records[resource].find((candidate) => candidate.documentId === id);
    if (method === 'GET') {
      if (!ROLES.catalogue.includes(caller.user.role)) return refusal(403, TEXTS.catalogueRole);
      return ok(record ? { data: record, missing: false } : { data: null, missing: true });
    }
    if (!ROLES.catalogue.includes(caller.user.role)) return refusal(403, TEXTS.catalogueRole);
    if (!record) return refusal(404, TEXTS.recordMissing);
    if (url.searchParams.get('branch') !== branch.documentId) return refusal(403, TEXTS.otherBranch);
    if (method === 'DELETE') {
      this.records[resource] = this.records[resource].filter((candidate) => candidate !== record);
      return ok({ data: { documentId: id }, deleted: true });
    }
    if (method !== 'PUT') return undefined;
    if (!this.validFields(resource, body, false)) return refusal(400, TEXTS.badRecord);
    for (const name of ['name', 'description', 'is_global']) if (body[name] !== undefined) record[name] = body[name];
    return ok({ data: this.replyRecord(record) });
  }

  // ---- Manual stock movements ----

  stockCall(method, caller, body, url) {
    if (!ROLES.stock.includes(caller.user.role)) return refusal(403, TEXTS.stockRole);
    if (url.searchParams.get('branch') !== branch.documentId) return refusal(403, TEXTS.otherBranch);
    if (method === 'GET') {
      const found = this.stockMovements.get(url.searchParams.get('requestId'));
      return ok(found ? { data: found.movement, missing: false } : { data: null, missing: true });
    }
    if (method !== 'POST') return undefined;
    const valid =
      isObject(body) &&
      isUuid(body.requestId) &&
      ['in', 'out'].includes(body.kind) &&
      isIntegerIn(body.quantity, 1, MAX_QUANTITY) &&
      typeof body.reason === 'string' &&
      typeof body.productDocumentId === 'string';
    if (!valid) return refusal(400, TEXTS.badStock);
    const fingerprint = JSON.stringify(body);
    const known = this.stockMovements.get(body.requestId);
    if (known) return known.fingerprint === fingerprint ? ok({ data: known.movement, deduplicated: true }) : refusal(409, TEXTS.requestReused, 'STOCK_CHANGED');
    const product = this.pointOfSale.catalogue.byDocumentId(body.productDocumentId);
    if (!product) return refusal(404, TEXTS.productMissing, 'STOCK_REJECTED');
    const delta = body.kind === 'in' ? body.quantity : -body.quantity;
    if (product.stock + delta < 0) return refusal(409, TEXTS.stockShort, 'STOCK_INSUFFICIENT');
    const movement = {
      requestId: body.requestId,
      productDocumentId: product.documentId,
      tenantDocumentId: tenant.documentId,
      branchDocumentId: branch.documentId,
      actorId: String(caller.user.id),
      source: 'manual',
      quantityBefore: product.stock,
      quantityAfter: product.stock + delta,
      delta,
      reason: body.reason,
      createdAt: new Date().toISOString(),
      ...(body.unitCostCents !== undefined && { unitCostCents: body.unitCostCents }),
    };
    product.stock += delta;
    this.stockMovements.set(body.requestId, { fingerprint, movement });
    return ok({ data: movement, deduplicated: false });
  }

  /** Control routes of the desk, or undefined for another part's. */
  control(route, given) {
    const body = isObject(given) ? given : {};
    const records = this.registerRecords.control(route, body);
    if (records) return records;
    switch (route) {
      case 'POST /register/users':
        if (typeof body.token !== 'string' || !Number.isInteger(body.id) || typeof body.role !== 'string') return refusal(400, TEXTS.badUser);
        this.users.set(body.token, { id: body.id, username: body.username ?? `user${body.id}`, role: body.role });
        return ok(this.users.get(body.token));
      case 'POST /register/clock':
        this.session.now = body.at === undefined || body.at === null ? () => new Date() : () => new Date(body.at);
        return ok({ at: this.session.now().toISOString() });
      case 'POST /register/catalogue-fault':
        if (body.fault !== 'foreign-branch') return refusal(400, TEXTS.badFault);
        this.catalogueFault = body.fault;
        return ok(body);
      case 'GET /register/quotes':
        return ok([...this.quotes.values()]);
      case 'GET /register/sessions':
        return ok(this.session.sessions.map((session) => ({ ...session, events: this.session.events.get(session.documentId) ?? [] })));
      default:
        return undefined;
    }
  }
}
