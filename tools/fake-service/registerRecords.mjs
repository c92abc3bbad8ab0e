// The records a signed-in register keeps at the service besides its cash: the operating rules it reads
// when its live workspace opens, customers (the point-of-sale list and the CRM records), tax categories,
// product writes, discount approvals, and a quote's acceptance, conversion and sending. Roles are the
// service's own rules, enforced here. Each call answers {status, body}.
import { randomBytes } from 'node:crypto';
import { branch, tenant } from './catalogue.mjs';
import { isAmount, isIntegerIn, isObject, ok, pathId, refusal } from './checks.mjs';

const P = '/api/mobile/pos';
const PRODUCTS_PATH = `${P}/products`;
const TAX_BATCH_PATH = `${P}/products/tax-treatment-batch`;
const POS_CUSTOMERS_PATH = `${P}/customers`;
const CRM_CUSTOMERS_PATH = '/api/crm/customers';
const APPROVALS_PATH = `${P}/discount-approvals`;
const POLICY_PATH = `${P}/discount-approvals/settings`;
const CASH_CONTROL_PATH = `${P}/cash-control/settings`;
const TRANSFER_PATH = `${P}/transfer/settings`;
const QUOTE_SETTINGS_PATH = '/api/tenant/quote-settings';
const TAX_CATEGORIES_PATH = '/api/mobile/tax/categories';
const SALES_QUOTES_PATH = '/api/sales/quotes';
const POS_QUOTES_PATH = `${P}/quotes`;

// New products take numeric ids above the café's own and the generated ones.
const FIRST_NEW_PRODUCT_ID = 500_000;
const APPROVAL_MINUTES = 30;
const BASIS_POINTS = 10_000;
const CENTS_PER_PESO = 100;
const CATALOGUE_ROLES = ['admin', 'administrador', 'owner', 'propietario'];
const PRODUCT_ROLES = [...CATALOGUE_ROLES, 'supervisor'];
const DECIDER_ROLES = [...CATALOGUE_ROLES, 'supervisor'];
const CUSTOMER_FAULTS = ['pending-approval'];

export const TAX_CATEGORIES = [
  { documentId: 'tax-iva16', code: 'IVA16', name: 'IVA' },
  { documentId: 'tax-exento', code: 'EXENTO', name: 'Exento' },
];

const TEXTS = {
  productRole: 'No tienes permiso para editar productos.',
  catalogueRole: 'Se requiere un administrador.',
  badProduct: 'El producto no es válido.',
  productMissing: 'El producto no existe.',
  subcategoryMissing: 'La subcategoría no existe en esta sucursal.',
  taxMissing: 'El tipo fiscal no existe.',
  stockChanged: 'La existencia cambió.',
  badCustomer: 'El cliente no es válido.',
  customerMissing: 'El cliente no existe.',
  badApproval: 'La solicitud de descuento no es válida.',
  approvalMissing: 'La solicitud no existe.',
  deciderRole: 'Se requiere un supervisor.',
  quoteMissing: 'La cotización no existe.',
  badFault: `fault: ${CUSTOMER_FAULTS.join(', ')}`,
};

const newId = (prefix) => `${prefix}-${randomBytes(6).toString('hex')}`;
const isText = (value) => typeof value === 'string';
const pesosToCents = (pesos) => Math.round(pesos * CENTS_PER_PESO);

export class RegisterRecords {
  /** `catalogue` holds the branch's products, `subcategories` reads the desk's, `sales` keeps the orders. */
  constructor({ catalogue, subcategories, sales, quotes }) {
    this.catalogue = catalogue;
    this.subcategories = subcategories;
    this.sales = sales;
    this.quotes = quotes;
    this.productCounter = FIRST_NEW_PRODUCT_ID;
    this.customers = [
      {
        documentId: 'cus-eva',
        firstName: 'Eva María',
        lastName: 'Ruiz',
        email: 'eva@example.com',
        phone: '5551234567',
        whatsapp: '',
        credit_balance: 0,
        credit_limit: 0,
        tax_customer_type: 'business',
        tax_exempt: false,
        address: { street: 'Calle 1', city: 'Monterrey', zip: '64000' },
      },
    ];
    this.approvals = [];
    this.policy = {
      enabled: true,
      requireReason: true,
      requestExpiresMinutes: APPROVAL_MINUTES,
      maxDiscountBasisPoints: 5000,
      roleAutoApprovalBasisPoints: { admin: 5000, supervisor: 1000, ventas: 0 },
    };
    /** What the next customer save does: answer that the change waits for an approval (once). */
    this.customerFault = null;
  }

  route(method, url, caller, body, cashPolicy) {
    const { pathname } = url;
    const call = `${method} ${pathname}`;
    switch (call) {
      case `GET ${POLICY_PATH}`:
        return ok({ data: this.policy, meta: { branchDocumentId: branch.documentId } });
      case `GET ${CASH_CONTROL_PATH}`:
        return ok({ data: { ...cashPolicy } });
      case `GET ${QUOTE_SETTINGS_PATH}`:
        return ok({ settings: { default_validity_days: 15 } });
      case `GET ${TRANSFER_PATH}`:
        return ok({
          settings: { enabled: true, bank_name: 'Banco del Norte', account_holder: tenant.name, clabe: '', reference_prefix: 'CN', instructions: '' },
        });
      case `GET ${TAX_CATEGORIES_PATH}`:
        return ok({ data: TAX_CATEGORIES });
      case `GET ${POS_CUSTOMERS_PATH}`:
      case `GET ${CRM_CUSTOMERS_PATH}`:
        return ok({ data: this.customers.map((customer) => ({ ...customer })) });
      case `POST ${CRM_CUSTOMERS_PATH}`:
        return this.saveCustomer(undefined, body);
      case `POST ${TAX_BATCH_PATH}`:
        return this.taxBatch(caller, body);
      case `POST ${PRODUCTS_PATH}`:
        return this.saveProduct(caller, undefined, body, url);
      case `POST ${APPROVALS_PATH}`:
        return this.requestApproval(caller, body);
      case `GET ${APPROVALS_PATH}`:
        return ok({ data: this.approvals.filter((approval) => approval.requestedBy === caller.user.id) });
      default:
        return this.recordCall(method, pathname, caller, body, url);
    }
  }

  recordCall(method, pathname, caller, body, url) {
    const product = pathId(pathname, PRODUCTS_PATH);
    if (product && product.rest === '' && method === 'PUT') return this.saveProduct(caller, product.id, body, url);
    if (product && product.rest === '' && method === 'DELETE') return this.deleteProduct(caller, product.id);
    const customer = pathId(pathname, CRM_CUSTOMERS_PATH);
    if (customer && customer.rest === '' && method === 'GET') return this.customer(customer.id);
    if (customer && customer.rest === '' && method === 'PUT') return this.saveCustomer(customer.id, body);
    const approval = pathId(pathname, APPROVALS_PATH);
    if (approval && approval.rest === 'decision' && method === 'POST') return this.decide(caller, approval.id, body);
    const quote = pathId(pathname, SALES_QUOTES_PATH);
    if (quote && method === 'POST' && quote.rest === 'accept') return this.acceptQuote(caller, quote.id);
    if (quote && method === 'POST' && quote.rest === 'send') return this.sendQuote(quote.id);
    const posQuote = pathId(pathname, POS_QUOTES_PATH);
    if (posQuote && method === 'POST' && posQuote.rest === 'convert') return this.convertQuote(caller, posQuote.id);
    return undefined;
  }

  // ---- Products ----

  subcategory(documentId) {
    return this.subcategories().find((record) => record.documentId === documentId);
  }

  saveProduct(caller, id, body, url) {
    if (!PRODUCT_ROLES.includes(caller.user.role)) return refusal(403, TEXTS.productRole);
    if (url.searchParams.get('branch') !== branch.documentId) return refusal(403, 'La sucursal no corresponde a la sesión.');
    const valid =
      isObject(body) &&
      isText(body.name) &&
      body.name.trim() !== '' &&
      typeof body.price === 'number' &&
      body.price > 0 &&
      isText(body.sku) &&
      isText(body.subcategoryDocumentId) &&
      isText(body.taxCategoryCode) &&
      (body.stock === undefined || Number.isInteger(body.stock));
    if (!valid) return refusal(422, TEXTS.badProduct);
    const subcategory = this.subcategory(body.subcategoryDocumentId);
    if (!subcategory) return refusal(422, TEXTS.subcategoryMissing);
    if (!TAX_CATEGORIES.some((category) => category.code === body.taxCategoryCode)) return refusal(422, TEXTS.taxMissing);
    let product = id === undefined ? undefined : this.catalogue.byDocumentId(id);
    if (id !== undefined && !product) return refusal(404, TEXTS.productMissing);
    if (product && body.expectedStock !== undefined && body.stock !== undefined && body.expectedStock !== product.stock) {
      return refusal(409, TEXTS.stockChanged, 'STOCK_CHANGED');
    }
    if (!product) {
      this.productCounter += 1;
      product = { id: this.productCounter, documentId: newId('prod'), stock: 0 };
      this.catalogue.products.push(product);
    }
    Object.assign(product, {
      name: body.name.trim(),
      sku: body.sku,
      price: body.price,
      cost: body.cost ?? 0,
      description: body.description ?? '',
      barcodeText: body.barcodeText ?? '',
      ...(isText(body.gtin) && { gtin: body.gtin }),
      isService: body.isService === true,
      kind: body.kind === 'service' ? 'service' : 'product',
      trackStock: body.trackStock === true,
      isGlobal: body.isGlobal === true,
      branchDocumentId: branch.documentId,
      subcategoryId: subcategory.id,
      subcategoryDocumentId: subcategory.documentId,
      taxCategoryCode: body.taxCategoryCode,
      ...(body.stock !== undefined && { stock: body.stock }),
    });
    return ok({ data: { ...product } });
  }

  deleteProduct(caller, id) {
    if (!CATALOGUE_ROLES.includes(caller.user.role)) return refusal(403, TEXTS.catalogueRole);
    const product = this.catalogue.byDocumentId(id);
    if (!product) return refusal(404, TEXTS.productMissing);
    this.catalogue.products = this.catalogue.products.filter((candidate) => candidate !== product);
    return ok({ data: { documentId: id }, deleted: true });
  }

  taxBatch(caller, body) {
    if (!CATALOGUE_ROLES.includes(caller.user.role)) return refusal(403, TEXTS.catalogueRole);
    const category = TAX_CATEGORIES.find((candidate) => candidate.documentId === body?.taxCategoryDocumentId);
    if (!category) return refusal(422, TEXTS.taxMissing);
    const ids = Array.isArray(body.productDocumentIds) ? [...new Set(body.productDocumentIds)] : [];
    const products = ids.map((id) => this.catalogue.byDocumentId(id));
    if (ids.length === 0 || products.some((product) => !product)) return refusal(404, TEXTS.productMissing);
    const changed = products.filter((product) => product.taxCategoryCode !== category.code);
    for (const product of changed) product.taxCategoryCode = category.code;
    return ok({
      data: { productDocumentIds: ids, matchedCount: ids.length, updatedCount: changed.length, unchangedCount: ids.length - changed.length, taxCategory: category },
    });
  }

  // ---- Customers ----

  customer(id) {
    const found = this.customers.find((candidate) => candidate.documentId === id);
    return found ? ok({ data: { ...found } }) : refusal(404, TEXTS.customerMissing);
  }

  saveCustomer(id, body) {
    const valid =
      isObject(body) &&
      isText(body.firstName) &&
      body.firstName.trim() !== '' &&
      isText(body.lastName) &&
      body.lastName.trim() !== '' &&
      (body.creditLimit === undefined || (typeof body.creditLimit === 'number' && body.creditLimit >= 0));
    if (!valid) return refusal(422, TEXTS.badCustomer);
    let customer = id === undefined ? undefined : this.customers.find((candidate) => candidate.documentId === id);
    if (id !== undefined && !customer) return refusal(404, TEXTS.customerMissing);
    if (this.customerFault === 'pending-approval') {
      this.customerFault = null;
      return ok({ data: { documentId: id ?? newId('cus') }, pendingApproval: true });
    }
    if (!customer) {
      customer = { documentId: newId('cus'), credit_balance: 0 };
      this.customers.push(customer);
    }
    const { creditLimit, branch: _branch, ...fields } = body;
    Object.assign(customer, fields, { credit_limit: pesosToCents(creditLimit ?? 0) });
    return ok({ data: { ...customer } });
  }

  // ---- Discount approvals ----

  requestApproval(caller, body) {
    const lines = body?.lines;
    const valid = isObject(body) && Array.isArray(lines) && lines.length > 0 && lines.every((line) => isAmount(line?.price) && isIntegerIn(line?.qty, 1, 1e9));
    if (!valid) return refusal(400, TEXTS.badApproval);
    const grossCents = lines.reduce((sum, line) => sum + line.price * line.qty, 0);
    const discountCents = lines.reduce((sum, line) => sum + (line.discountCents ?? 0), 0);
    const discountBasisPoints = grossCents === 0 ? 0 : Math.round((discountCents * BASIS_POINTS) / grossCents);
    const automatic = this.policy.roleAutoApprovalBasisPoints[caller.user.role] ?? 0;
    if (discountBasisPoints <= automatic) return ok({ approval: null, policy: this.policy, outcome: 'allowed' });
    const approval = {
      documentId: newId('apr'),
      status: 'pending',
      grossCents,
      discountCents,
      discountBasisPoints,
      reason: isText(body.reason) ? body.reason : '',
      requestedBy: caller.user.id,
      expiresAt: new Date(Date.now() + APPROVAL_MINUTES * 60_000).toISOString(),
    };
    this.approvals.push(approval);
    return ok({ approval, policy: this.policy, outcome: 'pending' });
  }

  decide(caller, id, body) {
    if (!DECIDER_ROLES.includes(caller.user.role)) return refusal(403, TEXTS.deciderRole);
    const approval = this.approvals.find((candidate) => candidate.documentId === id);
    if (!approval) return refusal(404, TEXTS.approvalMissing);
    if (!['approved', 'rejected'].includes(body?.decision)) return refusal(400, TEXTS.badApproval);
    Object.assign(approval, { status: body.decision, comment: isText(body.comment) ? body.comment : '', decidedBy: caller.user.id });
    return ok({ data: approval });
  }

  // ---- Quotes ----

  /** The order made from the quote, made once: its lines priced as the quote priced them. */
  quoteOrder(caller, quote) {
    if (quote.orderDocumentId) return quote.orderDocumentId;
    const lines = quote.lines.map((line) => {
      const product = isText(line.productDocumentId) ? this.catalogue.byDocumentId(line.productDocumentId) : undefined;
      return { id: product?.id ?? 0, sku: line.sku, name: line.name, price: line.unit_price_cents, qty: line.qty, taxCategory: line.tax_category_code };
    });
    const answer = this.sales.create(caller, {
      idempotencyKey: `quote-order-${quote.documentId}`,
      lines,
      allowOutOfStock: true,
      ...(quote.customer && { customer: { documentId: quote.customer.documentId } }),
    });
    if (answer.status !== 200) return answer;
    quote.orderDocumentId = answer.body.data.documentId;
    return quote.orderDocumentId;
  }

  acceptQuote(caller, id) {
    const quote = this.quotes.get(id);
    if (!quote) return refusal(404, TEXTS.quoteMissing);
    const order = this.quoteOrder(caller, quote);
    if (typeof order !== 'string') return order;
    quote.quote_status = 'accepted';
    return ok({ data: { documentId: id }, order: { documentId: order } });
  }

  convertQuote(caller, id) {
    const quote = this.quotes.get(id);
    if (!quote) return refusal(404, TEXTS.quoteMissing);
    const order = this.quoteOrder(caller, quote);
    if (typeof order !== 'string') return order;
    quote.quote_status = 'converted';
    return ok({ data: { documentId: order } });
  }

  sendQuote(id) {
    const quote = this.quotes.get(id);
    if (!quote) return refusal(404, TEXTS.quoteMissing);
    quote.quote_status = 'sent';
    return ok({ data: { documentId: id } });
  }

  control(route, body) {
    switch (route) {
      case 'POST /register/customer-fault':
        if (!CUSTOMER_FAULTS.includes(body.fault)) return refusal(400, TEXTS.badFault);
        this.customerFault = body.fault;
        return ok(body);
      case 'GET /register/customers':
        return ok(this.customers);
      case 'GET /register/approvals':
        return ok(this.approvals);
      default:
        return undefined;
    }
  }
}
