// The register's side of the service as a paired terminal reaches it: the
// catalogue, tax quotes, the register session, sales and their payments,
// card terminals, terminal recovery, the tenant's branding (branding.mjs) and rendered receipts; plus the
// control routes through which tests change them between calls.
import { Branding } from './branding.mjs';
import { CHARGE_PATHS } from './cardProvider.mjs';
import { AVAILABILITY_PATH, CardTerminals, RECOVERY_PATH } from './cardTerminals.mjs';
import { Catalogue, categories, cafeProducts, generatedProducts, MAX_GENERATED_PRODUCTS } from './catalogue.mjs';
import { isIntegerIn, isObject, ok, pathId, refusal } from './checks.mjs';
import { RegisterSession, SESSION_PATH } from './registerSession.mjs';
import { Remissions } from './remission.mjs';
import { Sales } from './sales.mjs';
import { taxQuote } from './taxQuote.mjs';

const PRODUCTS_PATH = '/api/mobile/pos/products';
const CATEGORIES_PATH = '/api/mobile/pos/categories';
const TAX_QUOTE_PATH = '/api/mobile/tax/quote';
const PRODUCT_CHANGES = ['price', 'stock', 'taxCategoryCode', 'name', 'trackStock'];
const AMOUNT_FORMS = ['number', 'text'];

const TEXTS = {
  productMissing: 'El producto no existe.',
};

export class PointOfSale {
  constructor(terminalOrders) {
    this.catalogue = new Catalogue();
    this.sales = new Sales(this.catalogue, terminalOrders);
    this.remissions = new Remissions(this.sales);
    this.session = new RegisterSession();
    this.cards = new CardTerminals(this.sales);
    this.branding = new Branding();
  }

  /** Answers a device request's inner call, or undefined when no call has that method and path. */
  route(method, url, device, body) {
    const { pathname } = url;
    const remission = this.remissions.route(method, pathname);
    if (remission) return remission(device, body, url);
    const branding = this.branding.route(method, pathname);
    if (branding) return branding;
    const sale = this.sales.route(method, pathname);
    if (sale) return sale(device, body, url);
    const call = `${method} ${pathname}`;
    if (call === `GET ${PRODUCTS_PATH}`) return ok(this.catalogue.page(url));
    if (call === `GET ${CATEGORIES_PATH}`) return ok({ data: categories });
    if (call === `POST ${TAX_QUOTE_PATH}`) return taxQuote(this.catalogue, body);
    if (call === `GET ${SESSION_PATH}`) return this.session.current(device, url);
    if (call === `GET ${AVAILABILITY_PATH}`) return ok(this.cards.availability);
    if (call === `POST ${RECOVERY_PATH}`) return this.cards.recover(device, body);
    if (method === 'POST' && Object.hasOwn(CHARGE_PATHS, pathname)) return this.cards.provider.charge(CHARGE_PATHS[pathname], device, body);
    const product = method === 'GET' ? pathId(pathname, PRODUCTS_PATH) : undefined;
    if (product && product.rest === '') {
      const found = this.catalogue.byDocumentId(product.id);
      return found ? ok({ data: found }) : refusal(404, TEXTS.productMissing);
    }
    return undefined;
  }

  /** Answers a control route, or undefined for a route of another part. */
  control(route, given) {
    const body = isObject(given) ? given : {};
    switch (route) {
      case 'POST /catalogue':
        if (!isIntegerIn(body.count, 0, MAX_GENERATED_PRODUCTS)) return refusal(400, `count: 0 to ${MAX_GENERATED_PRODUCTS}`);
        this.catalogue.products = generatedProducts(body.count);
        return ok({ total: body.count });
      case 'DELETE /catalogue':
        this.catalogue.products = cafeProducts();
        return ok({ total: this.catalogue.products.length });
      case 'POST /catalogue/products':
        return this.changeProduct(body);
      case 'POST /session':
        return this.session.set(body);
      case 'POST /card-availability':
        return this.cards.setAvailability(body);
      case 'POST /terminal-recovery':
        return this.cards.setAnswer(body);
      case 'DELETE /terminal-recovery':
        return this.cards.clearAnswers();
      case 'GET /sales':
        return ok(this.sales.orders.map((order) => ({ ...this.sales.wire(order), payments: order.payments })));
      case 'POST /sales/amounts':
        if (!AMOUNT_FORMS.includes(body.as)) return refusal(400, `as: ${AMOUNT_FORMS.join(', ')}`);
        this.sales.amountsAsText = body.as === 'text';
        return ok(body);
      case 'POST /sales/terminal-charges':
        return this.sales.recordTerminalCharge(body);
      case 'POST /remission':
        return this.remissions.set(body);
      case 'DELETE /remission':
        return this.remissions.reset();
      default:
        return this.branding.control(route, body) ?? this.cards.provider.control(route, given);
    }
  }

  /** {documentId, price?, stock?, taxCategoryCode?, name?, trackStock?}: the product as it now stands. */
  changeProduct(body) {
    const product = this.catalogue.byDocumentId(body.documentId);
    if (!product) return refusal(404, TEXTS.productMissing);
    for (const name of PRODUCT_CHANGES) if (body[name] !== undefined) product[name] = body[name];
    return ok(product);
  }
}
