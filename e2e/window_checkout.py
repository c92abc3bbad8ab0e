#!/usr/bin/env python3
"""The terminal checkout in the real window of the test build, against the fake service and its
card provider: page code (/e2e-probe/checkout-probe.js) shows the real checkout screen of a paired
terminal's order and the test taps its buttons through WebDriver. Receipts go to a loopback
network printer.

Crash safety: the test build ends itself with SIGKILL where QUOLVANE_TEST_CRASH_AT says (a save
whose key or payload holds a text, or the reply of a device request to a path); the program is
then started again on the same data and the order's state is read back. Each crash runs on a data
folder of its own, so the first matching save is the order's own.

Usage (inside xvfb-run and a D-Bus session with a keyring): window_checkout.py PROGRAM OUTPUT_DIR
[--release RELEASE_PROGRAM]. Last line: "N passed, N failed".
"""
import base64
import json
import os
import time
import urllib.error

from window_world import terminal_world
from window_test import OPTIONS, OUTPUT, Driver, check, failure_text, until, watch

PROBE = "const probe = await import('/e2e-probe/checkout-probe.js');"
PAIRING_CODE = "W4TQ8MZ2KD7P"
TERMINAL_NAME = "Orvix Caja Tarjeta"
SCREEN = "//*[@id='e2e-checkout']"
ASSIST_BUTTON = "Autorizar asistencia"
PIN = "246810"
CLIP_PAYMENT = "/api/mobile/clip/payment"
CRASH_VARIABLE = "QUOLVANE_TEST_CRASH_AT"
STOCK = 1000
WAIT = 30
POLL = 0.2
# How long the checks watch for a stray second charge or print.
SETTLE = 1.5

PAY_BY_CARD = "Pagar con tarjeta"
REQUEST_HELP = "Solicitar ayuda al personal"
RETRY_AFTER_DECLINE = "Nuevo intento tras rechazo"
CHECK_PAYMENT = "Comprobar pago"
CANCEL_ORDER = "Cancelar pedido"

# Each crash step: where the program ends, and whether the charge reaches the provider before it.
CRASH_STEPS = [
    ("journal", 'saved:"CARD_INTENT"', False),
    ("claim", "saved:Cobro enviado a terminal", False),
    ("reply", "replied:" + CLIP_PAYMENT, True),
    ("marker", "saved:terminal-response:", True),
    ("sale", 'saved:"sales":[{', True),
    ("delivery", "saved:receipt-delivery-v1|", True),
]


class Checkout:
    """One program showing the checkout screen, and what the test asks of it."""

    def __init__(self, env, printer):
        self.driver = Driver(env)
        self.call(PROBE + "probe.usePrinter(%d); await probe.open(%s, %s, %s); return null;"
                  % (printer.port, json.dumps(PAIRING_CODE), json.dumps(TERMINAL_NAME), json.dumps(PIN)))

    def call(self, body):
        try:
            answer = self.driver.run(body)
        except urllib.error.HTTPError as error:  # the driver's own failure, with its reason
            raise RuntimeError("the driver failed: %s" % error.read().decode(errors="replace")[:500]) from None
        if not answer.get("ok"):
            raise RuntimeError("the probe failed: %r" % (answer,))
        return answer["value"]

    def new_order(self):
        return self.call(PROBE + "return await probe.newOrder(1);")

    def show(self):
        return self.call(PROBE + "return probe.show();")

    def state(self):
        return self.call(PROBE + "return probe.state();")

    def wait(self, condition, what):
        deadline = time.time() + WAIT
        while True:
            state = self.state()
            if condition(state):
                return state
            if time.time() > deadline:
                raise RuntimeError("waited for %s: %r" % (what, state))
            time.sleep(POLL)

    def button(self, text, within=SCREEN):
        """The enabled button with that text in the screen (or another part), once it shows; its element id."""
        xpath = "%s//button[normalize-space()=%s]" % (within, json.dumps(text))
        deadline = time.time() + WAIT
        session = "/session/%s" % self.driver.session
        while True:
            try:
                found = self.driver.call("POST", session + "/elements", {"using": "xpath", "value": xpath})["value"]
                for element in found:
                    element_id = next(iter(element.values()))
                    enabled = self.driver.call("GET", session + "/element/%s/enabled" % element_id)["value"]
                    if enabled:
                        return element_id
            except urllib.error.HTTPError:
                pass
            if time.time() > deadline:
                raise RuntimeError("no enabled button %r: %r" % (text, self.state()))
            time.sleep(POLL)

    def tap(self, text, within=SCREEN):
        element_id = self.button(text, within)
        self.driver.call("POST", "/session/%s/element/%s/click" % (self.driver.session, element_id), {})

    def double_tap(self, text):
        """Two taps on the same button, the second as soon as the first is in."""
        element_id = self.button(text)
        for _ in range(2):
            try:
                self.driver.call("POST", "/session/%s/element/%s/click" % (self.driver.session, element_id), {})
            except urllib.error.HTTPError:
                pass  # the screen already took the button away

    def authorize(self, pin):
        """The operator types the PIN into the prompt and authorises assistance with the shown order."""
        session = "/session/%s" % self.driver.session
        # The prompt is a dialog drawn above the page, outside the checkout's own mount.
        xpath = "//*[@role='dialog']//input[@inputmode='numeric']"
        deadline = time.time() + WAIT
        while True:
            found = self.driver.call("POST", session + "/elements", {"using": "xpath", "value": xpath})["value"]
            if found:
                break
            if time.time() > deadline:
                raise AssertionError("the PIN prompt did not open")
            time.sleep(0.1)
        element_id = next(iter(found[0].values()))
        self.driver.call("POST", session + "/element/%s/value" % element_id, {"text": pin})
        self.tap(ASSIST_BUTTON, "//*[@role='dialog']")

    def screenshot(self, name):
        shot = self.driver.call("GET", "/session/%s/screenshot" % self.driver.session).get("value", "")
        with open(os.path.join(OUTPUT, "checkout-%s.png" % name), "wb") as out:
            out.write(base64.b64decode(shot))

    def close(self):
        return self.driver.close()


class Service:
    """What the test reads of the fake and asks of its card provider."""

    def __init__(self, fake):
        self.fake = fake

    def outcomes(self, *names):
        self.fake.control("/card-provider/outcomes", {"outcomes": [{"outcome": name} for name in names]})

    def charges(self, document_id):
        charges = self.fake.control("/card-provider")["charges"]
        return sum(count for key, count in charges.items() if key.split(" ")[0] == document_id)

    def intent(self, document_id):
        intents = [i for i in self.fake.control("/card-provider")["intents"] if i["orderDocumentId"] == document_id]
        return intents[-1]["id"] if intents else None

    def tap(self, document_id, method):
        self.fake.control("/card-provider/tap", {"providerIntentId": self.intent(document_id), "method": method})

    def sales_of(self, order_id):
        return [s for s in self.fake.control("/sales") if s.get("orvixDeviceOrderId") == order_id
                and any(p.get("status") == "completed" for p in s.get("payments", []))]


def paid(state):
    return state["completion"] == "paid" and state["receipt"] in ("accepted", "error")


def one_charge_one_sale_one_receipt(screen, service, printer):
    service.outcomes("approved")
    order_id = screen.new_order()
    screen.double_tap(PAY_BY_CARD)
    state = screen.wait(paid, "the approved charge's sale and receipt")
    document_id = state["payment"]["documentId"]
    # The receipt's bytes reach the printer's thread after the page hears it was accepted; then nothing more.
    until(lambda: len(printer.tickets), lambda printed: printed >= 1, WAIT, POLL)
    charges, printed = watch(lambda: (service.charges(document_id), len(printer.tickets)),
                             lambda seen: seen == (1, 1), SETTLE, POLL)
    screen.screenshot("paid")
    check("two taps on \"Pagar con tarjeta\" send one charge, and the approved charge becomes the sale",
          charges == 1 and state["reported"] == ["paid"] and state["sale"]["orderId"] == order_id
          and len(service.sales_of(order_id)) == 1, (state, service.fake.control("/card-provider")))
    check("the sale's receipt prints once on the loopback printer",
          state["receipt"] == "accepted" and printed == 1, (state, printed))


def decline_then_assisted_retry(screen, service):
    service.outcomes("declined", "approved")
    screen.new_order()
    screen.tap(PAY_BY_CARD)
    declined = screen.wait(lambda s: (s["payment"] or {}).get("status") == "declined" and not s["busy"], "the decline")
    screen.screenshot("declined")
    screen.tap(REQUEST_HELP)
    screen.authorize(PIN)
    screen.tap(RETRY_AFTER_DECLINE)
    state = screen.wait(paid, "the second attempt's sale")
    first_key = declined["payment"]["key"]
    check("a decline, the operator's PIN and a new attempt charge again under the next key and complete the sale",
          declined["locked"] and state["payment"]["key"] == first_key + ":1"
          and service.charges(state["payment"]["documentId"]) == 2, (declined, state))


def lost_reply_then_tap(screen, service):
    service.outcomes("pending")
    service.fake.device_fault(CLIP_PAYMENT, mode="lost-reply")
    screen.new_order()
    screen.tap(PAY_BY_CARD)
    uncertain = screen.wait(lambda s: (s["payment"] or {}).get("status") == "uncertain" and not s["busy"], "the uncertain state")
    screen.screenshot("uncertain")
    document_id = uncertain["payment"]["documentId"]
    service.tap(document_id, "card")
    screen.tap(CHECK_PAYMENT)
    state = screen.wait(paid, "the checked payment's sale")
    charges = watch(lambda: service.charges(document_id), lambda seen: seen == 1, SETTLE, POLL)
    check("a lost reply shows the uncertain state; the tap at the provider and \"Comprobar pago\" give paid, one charge",
          uncertain["locked"] and state["completion"] == "paid" and charges == 1, (uncertain, state, charges))


def debit_completes(screen, service):
    service.outcomes("pending")
    order_id = screen.new_order()
    screen.tap(PAY_BY_CARD)
    pending = screen.wait(lambda s: (s["payment"] or {}).get("status") == "pending" and not s["busy"], "the pending charge")
    service.tap(pending["payment"]["documentId"], "debit")
    screen.tap(CHECK_PAYMENT)
    state = screen.wait(paid, "the debit payment's sale")
    check("an approved \"debit\" payment completes the sale",
          state["sale"]["orderId"] == order_id and len(service.sales_of(order_id)) == 1, state)


def cancel_not_charged(screen, service):
    service.outcomes("pending")
    order_id = screen.new_order()
    screen.tap(PAY_BY_CARD)
    pending = screen.wait(lambda s: (s["payment"] or {}).get("status") == "pending" and not s["busy"], "the pending charge")
    screen.tap(CANCEL_ORDER)
    state = screen.wait(lambda s: s["completion"] is not None, "the cancellation")
    screen.screenshot("cancelled")
    records = screen.call(PROBE + "return await probe.reviewRecords();")
    check("\"Cancelar pedido\" answered not charged ends the order cancelled, kept among the review records",
          state["completion"] == "recovery" and state["recoveryStatus"] == "not_charged" and order_id in records
          and service.charges(pending["payment"]["documentId"]) == 1, (state, records))


def crash_at(env, home, service, printer, step, where, sends):
    """Ends the program at `where` during a card checkout, starts it again on the same data and
    checks what the order and the service show."""
    data = os.path.join(home, "data-" + step)
    crashing = dict(env, XDG_DATA_HOME=data, **{CRASH_VARIABLE: where})
    restarted = dict(env, XDG_DATA_HOME=data)
    if sends:
        service.outcomes("approved")
    screen = Checkout(crashing, printer)
    tickets = len(printer.tickets)
    try:
        order_id = screen.new_order()
        screen.tap(PAY_BY_CARD)
        deadline = time.time() + WAIT
        while screen.driver.program_running() and time.time() < deadline:
            time.sleep(POLL)
        killed = not screen.driver.program_running()
    finally:
        screen.close()
    screen = Checkout(restarted, printer)
    try:
        current = screen.show()
        state = screen.wait(lambda s: s["initialized"] and not s["busy"], "the restarted checkout")
        payment = state["payment"] or {}
        document_id = payment.get("documentId")
        sales = service.sales_of(order_id)
        if step in ("sale", "delivery"):
            # The sale was recorded before the end: the order is done and a new one is current.
            kept = current != order_id and order_id in state["sales"] and len(sales) == 1
        elif sends:
            # Charged but not recorded: the order comes back locked, and the check records the sale.
            screen.tap(CHECK_PAYMENT)
            after = screen.wait(paid, "the restarted checkout's sale")
            kept = current == order_id and state["locked"] and after["sale"]["orderId"] == order_id
            sales = service.sales_of(order_id)
            kept = kept and len(sales) == 1 and order_id in after["sales"]
        else:
            # Never sent: the order comes back locked with no charge.
            kept = current == order_id and state["locked"] and not sales
        charges, printed = watch(lambda: (
            service.charges(document_id) if document_id else sum(service.charges(s["documentId"]) for s in sales),
            len(printer.tickets) - tickets), lambda seen: seen[0] <= 1 and seen[1] <= 1, SETTLE, POLL)
        screen.screenshot("crash-" + step)
        check("killed after the %s step, restarted: at most one charge, the order resumes locked as it was, "
              "no sale lost, no receipt printed twice" % step,
              killed and charges <= 1 and (charges == 1) == sends and kept and printed <= 1,
              {"killed": killed, "charges": charges, "current": current, "order": order_id, "state": state,
               "sales": len(sales), "printed": printed})
    finally:
        screen.close()


def release_lacks_the_hook():
    release = OPTIONS.get("--release")
    if not release or not os.path.exists(release):
        print("skip the release program is not built; its lack of the crash hook is not checked", flush=True)
        return
    with open(release, "rb") as program:
        carried = CRASH_VARIABLE.encode() in program.read()
    check("the release program carries no crash hook", not carried)


def main():
    with terminal_world("quolvane-checkout-", ["personal"]) as world:
        env, home, printer, fake = world.env, world.home, world.printer, world.fake
        screen = None
        try:
            release_lacks_the_hook()
            service = Service(fake)
            screen = Checkout(env, printer)
            for product in screen.call(PROBE + "return probe.productIds();"):
                fake.control("/catalogue/products", {"documentId": product, "stock": STOCK})
            one_charge_one_sale_one_receipt(screen, service, printer)
            decline_then_assisted_retry(screen, service)
            lost_reply_then_tap(screen, service)
            debit_completes(screen, service)
            cancel_not_charged(screen, service)
            screen.close()
            screen = None
            for step, where, sends in CRASH_STEPS:
                crash_at(env, home, service, printer, step, where, sends)
        except Exception as error:  # the suite did not run through: one failure with its reason
            check("the checkout suite runs to its end", False, failure_text(error))
        finally:
            if screen is not None:
                screen.close()


if __name__ == "__main__":
    main()
