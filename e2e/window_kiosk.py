#!/usr/bin/env python3
"""The kiosk at its edges, in the real window of the test build with a window manager (openbox), the fake
service and a loopback printer: "Abrir Orvix" recorded frame by frame never shows the staff screen and the
products stay usable once shown; the window manager cannot minimise the kiosk; the page speaks Spanish in its
own validation; with the PIN stored every start opens terminal mode again. And the faults a customer must
survive: the program ended (SIGKILL at a chosen save) after a card sale or a counter hand-off was saved and
before its ticket, after an order's card preparation or its charge was journalled and before the charge was
sent, and right after a ticket's print-once claim (card and counter: the number comes back, nothing prints
again, staff see the order in "Pedidos para revisión"); a customer who leaves while the service holds their
ticket (it never prints, also not after a kill right after the leave, nor after kills spread over the first
100 ms after "Hacer otro pedido"); and the connection cut while the card order is
created, which the customer gets past without a restart; staff keeping a waiting card order with the PIN
while the service does not answer; and the relay cut while a paid result shows (while its ticket's branding loads,
and after it printed) with the pairing's check failing meanwhile: the result stays until the customer leaves it, then
the staff screen; and the session gone when a customer leaves a result whose ticket is owed: the staff screen, the
menu once the session is back, the ticket listed for staff. Staff leave terminal mode with the PIN (real X input)
over a paid result whose ticket is owed, and open it again with "Abrir Orvix": the menu, no earlier result,
nothing printed once the service answers, the ticket listed for staff. After each, the customer's screen, the
fake's counts and the printed tickets are read back. On the menu, a barcode reader's digits and Return typed after
a tap leave the order as it was.

Usage (inside xvfb-run and a D-Bus session with an unlocked keyring; openbox started here):
  window_kiosk.py PROGRAM OUTPUT_DIR
With QUOLVANE_KIOSK_LEAVE_KILLS=N set, only the kills after "Hacer otro pedido" run, N of them spread over the
first 100 ms (the suite itself kills at a handful of moments).
Last line: "N passed, N failed".
"""
import json
import os
import shutil
import signal
import subprocess
import threading
import time

from window_terminal import (CONTEXT_PATH, KEY_DELAY_MS, PIN, STAFF_TITLE, Terminal, _delete, add_product, choose_section,
                             enter_pin, pairing, printer_settings, screen_point, tickets_printed, to_checkout, xdotool)
from window_test import OUTPUT, check, until, watch, wm_state
from window_world import suite_failed, terminal_world

CRASH_VARIABLE = "QUOLVANE_TEST_CRASH_AT"
CLIP_PAYMENT = "/api/mobile/clip/payment"
PREPARING_TITLE = "Preparando Orvix"
PIN_RULE_TEXT = "Usa un PIN de 6 a 12 dígitos."
PREPARED_TEXT = "Tu pedido quedó listo para pagar y no se hizo ningún cargo."
RESULT = "document.querySelector('[aria-label=\"Resultado del pedido\"]')"
REVIEW_RESULT = "document.querySelector('[aria-label=\"Resultado de la cancelación\"]')"
ORDERING = "document.querySelector('.orvix-product')"
REVIEW_TITLE = "Pedidos para revisión"
ORDERS_PATH = "/api/mobile/pos/orders"
BRANDING_PATH = "/api/mobile/pos/tenant/branding"
BRANDING_LOGO_PATH = "/api/tenant/branding/logo"
# Enough failed branding calls to outlast every retry while the service is "away" for the ticket.
FAULT_TIMES = 1000
COLLECT_TEXT = "Recoge tu ticket en la impresora."
PREPARING_TICKET_TEXT = "Preparando tu ticket…"
OWED_LABEL = "Ticket pendiente"
SALE_HELP_TEXT = "Tu pago está registrado. Pide tu comprobante al personal."
COUNTER_HELP_TEXT = "Tu pedido está guardado. Si necesitas el ticket, pide ayuda al personal con este número."
PENDING_TEXT = "El resultado del pago está pendiente de confirmar."
LOCKED_FAILURE_TEXT = "Este pedido tiene una operación pendiente de comprobar."
REQUEST_HELP = "Solicitar ayuda al personal"
ASSIST_BUTTON = "Autorizar asistencia"
PARK_BUTTON = "Conservar para revisión y continuar"
PARKED_HEADING = "Pedido en revisión"
DEVICE_PATH = "/api/orvix/pos"
WAIT = 30
POLL = 0.2
# Long enough for a stray second ticket, charge or grey-out to have arrived.
SETTLE = 2
# A left result brought back by a restart printed its ticket about 2 s after the menu showed.
LEFT_WATCH_SECONDS = 4
# Kills after "Hacer otro pedido" fall from 0 to this many ms after the tap: a leave stored late was lost up to ~70 ms.
LEAVE_KILL_WINDOW_MS = 100
# The suite's kill moments; the variable runs more of them, alone.
LEAVE_KILLS = 4
LEAVE_KILLS_VARIABLE = "QUOLVANE_KIOSK_LEAVE_KILLS"
# How long after "Abrir Orvix" the screen is watched: the products were seen greyed out again ~4 s in.
WATCH_SECONDS = 10
FRAME_PAUSE = 0.15

# Records, from before a tap, every state of the screen the customer could see, with its time.
SCREEN_RECORDER = """
window.__screens = [];
const seen = () => {
  const headings = [...document.querySelectorAll('h1, h2')].map((h) => h.textContent.trim());
  const products = [...document.querySelectorAll('.orvix-product')];
  return JSON.stringify({
    staff: headings.includes(%s),
    preparing: headings.includes(%s),
    settings: !!document.querySelector('.orvix-app-settings'),
    products: products.length,
    greyed: products.filter((p) => p.disabled).length,
  });
};
let last = null;
const record = () => {
  const now = seen();
  if (now !== last) window.__screens.push([Math.round(performance.now()), now]);
  last = now;
};
record();
new MutationObserver(record).observe(document.body, {subtree: true, childList: true, attributes: true, characterData: true});
""" % (json.dumps(STAFF_TITLE), json.dumps(PREPARING_TITLE))


class Frames:
    """Grabs the whole screen over and over, as a camera on the kiosk would, until stopped."""

    def __init__(self, name):
        self.name = name
        self.count = 0
        self.running = True
        self.thread = threading.Thread(target=self.grab, daemon=True)
        self.thread.start()

    def grab(self):
        while self.running:
            path = os.path.join(OUTPUT, "kiosk-%s-%03d.png" % (self.name, self.count))
            subprocess.run(["import", "-window", "root", path], check=False, capture_output=True)
            self.count += 1
            time.sleep(FRAME_PAUSE)

    def stop(self):
        self.running = False
        self.thread.join()
        return self.count


def set_pin(terminal):
    choose_section(terminal, "Autoservicio")
    terminal.wait("button('Guardar PIN')", "the PIN form")
    fields = "//section[contains(@class, 'orvix-settings')]//input[@type='password']"
    terminal.type("(%s)[1]" % fields, PIN)
    terminal.type("(%s)[2]" % fields, PIN)
    terminal.tap("Guardar PIN")
    terminal.wait("button('Abrir Orvix') && !button('Abrir Orvix').disabled", "the saved PIN")


def open_recorded(terminal):
    """Taps "Abrir Orvix" with the screen recorded from before the tap until well after the menu shows."""
    terminal.js(SCREEN_RECORDER)
    frames = Frames("abrir")
    terminal.tap("Abrir Orvix")
    terminal.wait(ORDERING, "the ordering screen")
    time.sleep(WATCH_SECONDS)
    grabbed = frames.stop()
    screens = [(at, json.loads(state)) for at, state in terminal.js("return window.__screens;")]
    with open(os.path.join(OUTPUT, "kiosk-abrir-screens.json"), "w") as out:
        json.dump(screens, out, indent=1)
    staff = [at for at, state in screens if state["staff"]]
    check("\"Abrir Orvix\", recorded change by change (%d screen grabs): the settings, a neutral wait, the menu; "
          "never the staff screen" % grabbed,
          not staff and screens[-1][1]["products"] > 0, screens)
    shown = next(at for at, state in screens if state["products"] > 0)
    # Once the products showed usable, none of them greys out again by itself.
    usable = next((at for at, state in screens if at >= shown and state["products"] > 0 and state["greyed"] == 0), None)
    again = [(at, state) for at, state in screens if usable is not None and at > usable and state["greyed"] > 0]
    check("once the menu is usable its products never grey out again by themselves (watched %d s)" % WATCH_SECONDS,
          usable is not None and not again, (usable, again))
    terminal.shot("kiosk-ordering")


def shown_full_screen(state):
    return "_NET_WM_STATE_FULLSCREEN" in state and "_NET_WM_STATE_HIDDEN" not in state and "Iconic" not in state


def minimise_refused(terminal):
    """The window manager does minimise the window; the kiosk takes it back, full screen."""
    terminal.js("""
        window.__minimised = 0;
        window.__QUOLVANE_SHELL__.listen('window-state-changed', (state) => {
          if (state?.minimized) window.__minimised += 1;
        });""")
    window = terminal.window()
    xdotool("windowminimize", str(int(window, 16)))
    terminal.wait("window.__minimised >= 1", "the minimise to reach the page")
    state = until(lambda: wm_state(window), shown_full_screen, WAIT, POLL)
    if shown_full_screen(state):
        state = watch(lambda: wm_state(window), shown_full_screen, SETTLE, POLL)
    terminal.shot("kiosk-after-minimise")
    check("a minimise request of the window manager in terminal mode leaves the kiosk full screen and shown "
          "(watched %d s after)" % SETTLE, shown_full_screen(state), state)


# What a barcode reader types: a product code, then Return.
READER_CODE = "7501234567890"
FIRST_PRODUCT = "(//button[contains(@class, 'orvix-product') and not(@disabled)])[1]"
IN_ORDER = "[...document.querySelectorAll('.orvix-product-count')].map((count) => count.getAttribute('aria-label'))"


def keys_on_the_menu(terminal):
    """A product tapped with a real click, then a barcode reader's digits and Return typed with real X keys: the
    order is unchanged (the card the tap left focused once took Return as another tap)."""
    terminal.wait("document.querySelector('.orvix-product:not([disabled])')", "a product to add")
    terminal.js("""
        window.__keyups = 0;
        window.addEventListener('keyup', (event) => { if (event.isTrusted) window.__keyups += 1; }, true);""")
    xdotool("mousemove", *screen_point(terminal, FIRST_PRODUCT), "click", "1")
    terminal.wait(IN_ORDER + ".join() === '1 en tu pedido'", "the tapped product in the order")
    focused = terminal.js("return document.activeElement?.className ?? null;")
    xdotool("type", "--delay", str(KEY_DELAY_MS), READER_CODE)
    xdotool("key", "Return")
    terminal.wait("window.__keyups >= %d" % (len(READER_CODE) + 1), "every key in the page")
    time.sleep(SETTLE)
    order = terminal.js("return %s;" % IN_ORDER)
    terminal.shot("kiosk-keys-on-menu")
    check("a product tapped, then %d digits and Return typed with X keys on the menu: the order is unchanged "
          "(focus on %r)" % (len(READER_CODE), focused), order == ["1 en tu pedido"], order)
    terminal.js("document.querySelector('.orvix-order-panel .orvix-cancel-button').click();")
    terminal.wait("text().includes('Pedido cancelado.')", "the order cancelled")


def press(terminal, xpath):
    """A real X click in the middle of the element, scrolled into the window first as a person would."""
    element = ("document.evaluate(%s, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue"
               % json.dumps(xpath))
    into_view(terminal, element, xpath)
    xdotool("mousemove", *screen_point(terminal, xpath), "click", "1")


def pin_by_hand(terminal, pin):
    """The PIN typed into the dialog with real X keys, then "Salir de Orvix" clicked, as staff do at the kiosk."""
    field = "//*[@role='dialog']//input"
    press(terminal, field)
    terminal.wait("document.activeElement === dialog()?.querySelector('input')", "the PIN field's focus")
    xdotool("type", "--delay", str(KEY_DELAY_MS), pin)
    terminal.wait("dialog()?.querySelector('input')?.value === %r && !button('Salir de Orvix')?.disabled" % pin,
                  "the typed PIN")
    press(terminal, "//*[@role='dialog']//button[normalize-space()='Salir de Orvix']")


def leave(terminal, enter=enter_pin):
    subprocess.run(["wmctrl", "-i", "-c", terminal.window()], check=False)
    terminal.wait("dialog()", "the PIN dialog")
    enter(terminal, PIN)
    terminal.wait("document.querySelector('.orvix-app-settings')", "the settings after the PIN")
    if not terminal.wait_full_screen(False):
        raise RuntimeError("waited for the window to leave full screen after the PIN")
    terminal.wait_still("the settings window after the PIN")


def scroll_into_view(terminal, selector, what):
    into_view(terminal, "document.querySelector(%s)" % json.dumps(selector), what)


def into_view(terminal, element, what):
    """Scrolls the element (a page expression) to the middle of the window and waits until it is inside it."""
    terminal.js("%s?.scrollIntoView({block: 'center', behavior: 'instant'});" % element)
    terminal.wait("((box) => box && box.top >= 0 && box.bottom <= innerHeight)(%s?.getBoundingClientRect())" % element,
                  "%s in view" % what)


def spanish_refusals(terminal):
    choose_section(terminal, "Autoservicio")
    terminal.tap("Cambiar PIN")
    fields = "//section[contains(@class, 'orvix-settings')]//input[@type='password']"
    terminal.type("(%s)[1]" % fields, PIN)
    terminal.type("(%s)[2]" % fields, "1357")
    terminal.type("(%s)[3]" % fields, "1357")
    terminal.tap("Guardar PIN")
    terminal.wait("text().includes(%r)" % PIN_RULE_TEXT, "the PIN field's refusal")
    said = terminal.js("""
        const field = [...document.querySelectorAll('.orvix-settings input[type=password]')][1];
        return {beside: document.getElementById(field.getAttribute('aria-describedby') ?? '')?.textContent ?? null,
                ownValidation: field.form.noValidate, language: navigator.language,
                file: document.querySelector('.orvix-file-button')?.innerText ?? null};""")
    scroll_into_view(terminal, ".orvix-pin-field .field-error", "the PIN field's refusal")
    terminal.shot("kiosk-pin-refused")
    check("a short PIN is refused beside its field in Spanish, by the page and not the engine; the engine speaks "
          "es-MX", said["beside"] == PIN_RULE_TEXT and said["ownValidation"] and said["language"] == "es-MX", said)
    scroll_into_view(terminal, ".orvix-file-button", "the banner's picture field")
    terminal.shot("kiosk-banner-file")
    check("the banner's picture field is a Spanish button, without the engine's file control text",
          said["file"] == "Añadir imagen", said)
    terminal.tap("Cancelar")


def restart_reopens(env, terminal):
    terminal.kill()
    restarted = Terminal(env)
    full = restarted.wait_full_screen(True)
    restarted.wait(ORDERING, "terminal mode after the restart")
    restarted.shot("kiosk-restart-after-exit")
    check("after leaving with the PIN, the next start opens terminal mode again (the PIN is stored)", full)
    return restarted


# ---- Crashes --------------------------------------------------------------------------------------------

def charges_of(fake, document_id):
    charges = fake.control("/card-provider")["charges"]
    return sum(count for key, count in charges.items() if key.split(" ")[0] == document_id)


def sales_of(fake, order_id):
    return [s for s in fake.control("/sales") if s.get("orvixDeviceOrderId") == order_id]


def wait_for_end(terminal):
    deadline = time.time() + WAIT
    while terminal.driver.program_running() and time.time() < deadline:
        time.sleep(POLL)
    ended = not terminal.driver.program_running()
    terminal.close()
    return ended


def own_order(terminal):
    """Every copy of the data starts on the same empty order: a cancelled first try gives this customer an order
    (and a service key) of their own."""
    terminal.wait(ORDERING, "the ordering screen")
    add_product(terminal)
    terminal.js("document.querySelector('.orvix-order-panel .orvix-cancel-button').click();")
    terminal.wait("text().includes('Pedido cancelado.') && document.querySelector('.orvix-product:not([disabled])')",
                  "a new order")


def own_checkout(terminal):
    """This customer's own order, one product, at the checkout."""
    own_order(terminal)
    add_product(terminal)
    to_checkout(terminal)


class CrashRun:
    """One customer on a copy of the terminal's data, the program ending itself at `where`."""

    def __init__(self, world, base, name, where):
        self.world = world
        self.name = name
        data = os.path.join(world.home, "data-" + name)
        shutil.copytree(base, data)
        self.crashing = dict(world.env, XDG_DATA_HOME=data, **{CRASH_VARIABLE: where})
        self.restarted = dict(world.env, XDG_DATA_HOME=data)

    def customer_pays(self, button, outcome=None):
        """One product, then the way to pay, until the crash; answers whether the program ended itself."""
        if outcome:
            self.world.fake.control("/card-provider/outcomes", {"outcomes": [{"outcome": outcome}]})
        terminal = Terminal(self.crashing)
        own_checkout(terminal)
        terminal.tap(button)
        return wait_for_end(terminal)

    def restart(self):
        return Terminal(self.restarted)


def newest_sale(fake, known):
    fresh = [s for s in fake.control("/sales") if s.get("documentId") not in known]
    return fresh[-1] if fresh else None


def sale_ids(fake):
    return {s.get("documentId") for s in fake.control("/sales")}


def crash_after_card_sale(world, base):
    """Killed after the card sale was saved, before its ticket: the restart comes within the customer's return,
    so their number shows again with the text to ask staff for the ticket; nothing prints on its own, and staff
    find the ticket owed."""
    fake, printer = world.fake, world.printer
    known = sale_ids(fake)
    run = CrashRun(world, base, "sale", 'saved:"sales":[{')
    killed = run.customer_pays("Pagar con tarjeta", "approved")
    printed_before = len(printer.tickets)
    terminal = run.restart()
    try:
        terminal.wait(RESULT, "the paid customer's result after the restart")
        terminal.wait("text().includes(%r)" % SALE_HELP_TEXT, "the text to ask staff for the ticket")
        number = terminal.js("return " + RESULT + ".querySelector('.orvix-order-number strong').innerText;").lstrip("#")
        terminal.shot("kiosk-crash-sale-restarted")
        printed = watch(lambda: len(printer.tickets) - printed_before, lambda printed: printed == 0, SETTLE, POLL)
        sale = newest_sale(fake, known)
        charges = charges_of(fake, sale["documentId"]) if sale else -1
        shown = sale is not None and sale["order_number"] in number
        check("killed after the card sale was saved, before its ticket: the restart shows the customer's number with "
              "the text to ask staff, prints nothing (watched %d s); one sale, one charge" % SETTLE,
              killed and printed == 0 and sale is not None and charges == 1 and shown,
              {"killed": killed, "printed": printed, "charges": charges, "number": number, "sale": sale})
        terminal.kill()
        again = run.restart()
        again.wait(ORDERING, "the menu on the second restart")
        seen = watch(lambda: {"printed": len(printer.tickets) - printed_before,
                              "result": again.js("return !!" + RESULT + ";")},
                     lambda seen: seen == {"printed": 0, "result": False}, SETTLE, POLL)
        check("a second restart prints nothing and shows the menu (watched %d s)" % SETTLE,
              seen == {"printed": 0, "result": False}, seen)
        staff_see(again, number, "order %s, whose ticket is owed,", "kiosk-crash-sale-review")
        again.kill()
    except Exception:
        terminal.shot("kiosk-crash-sale-failure")
        raise


def crash_after_counter_handoff(world, base):
    printer = world.printer
    run = CrashRun(world, base, "counter", 'saved:"remoteHandoff":{')
    killed = run.customer_pays("Pagar en caja")
    printed_before = len(printer.tickets)
    terminal = run.restart()
    try:
        terminal.wait(RESULT, "the counter customer's result after the restart")
        terminal.wait("text().includes(%r)" % COUNTER_HELP_TEXT, "the text to ask staff for the ticket")
        shown = terminal.js("return " + RESULT + ".innerText;")
        number = terminal.js("return " + RESULT + ".querySelector('.orvix-order-number strong').innerText;").lstrip("#")
        terminal.shot("kiosk-crash-counter-restarted")
        printed = watch(lambda: len(printer.tickets) - printed_before, lambda printed: printed == 0, SETTLE, POLL)
        check("killed after the counter hand-off was saved, before its ticket: the restart shows the folio to take "
              "to the counter and prints nothing (watched %d s)" % SETTLE,
              killed and printed == 0 and "listo para caja" in shown, {"killed": killed, "printed": printed, "shown": shown})
        staff_see(terminal, number, "order %s, whose ticket is owed,", "kiosk-crash-counter-review")
        terminal.kill()
    except Exception:
        terminal.shot("kiosk-crash-counter-failure")
        raise


def crash_after_preparation(world, base, name, where, then):
    fake = world.fake
    known = sale_ids(fake)
    run = CrashRun(world, base, name, where)
    killed = run.customer_pays("Pagar con tarjeta", "approved")
    terminal = run.restart()
    try:
        terminal.wait("text().includes(%r)" % PREPARED_TEXT, "the prepared order's offer after the restart")
        terminal.shot("kiosk-crash-%s-restarted" % name)
        then(terminal, killed, known)
        terminal.kill()
    except Exception:
        terminal.shot("kiosk-crash-%s-failure" % name)
        raise


def prepared_then_paid(world, what="the card preparation was journalled"):
    def then(terminal, killed, known):
        world.fake.control("/card-provider/outcomes", {"outcomes": [{"outcome": "approved"}]})
        terminal.tap("Pagar con tarjeta")
        terminal.wait(RESULT, "the paid result")
        terminal.shot("kiosk-crash-prepared-paid")
        sale = newest_sale(world.fake, known)
        charges = charges_of(world.fake, sale["documentId"]) if sale else -1
        check("killed after %s, before the charge: the customer pays on their own after the restart; one charge, "
              "one sale" % what,
              killed and sale is not None and charges == 1, {"killed": killed, "charges": charges, "sale": sale})
    return then


def prepared_then_cancelled(world):
    def then(terminal, killed, known):
        before = world.fake.control("/card-provider")["charges"]
        terminal.tap("Cancelar pedido")
        terminal.wait(REVIEW_RESULT, "the dropped order's result")
        terminal.shot("kiosk-crash-prepared-cancelled")
        after = world.fake.control("/card-provider")["charges"]
        sales = [s for s in world.fake.control("/sales") if s.get("documentId") not in known
                 and any(p.get("status") == "completed" for p in s.get("payments", []))]
        check("killed before the service order's id was kept: the customer cancels on their own, nothing is "
              "charged and the order is kept for staff",
              killed and after == before and not sales, {"killed": killed, "charges": (before, after), "sales": sales})
    return then


def staff_review_lists(terminal, number, enter=enter_pin):
    """Leaves terminal mode with the PIN and reads staff's review list in the terminal's settings."""
    leave(terminal, enter)
    choose_section(terminal, "Autoservicio")
    terminal.wait("text().includes(%r) && [...document.querySelectorAll('.orvix-staff-review strong')]"
                  ".some((n) => n.textContent.trim() === %r)" % (REVIEW_TITLE, number), "the order in staff's review list")
    terminal.js("document.querySelector('.orvix-staff-review')?.scrollIntoView({block: 'center', behavior: 'instant'});")
    # Tickets and parked orders stand in lists of their own.
    return terminal.js("return [...document.querySelectorAll('.orvix-staff-review')].map((list) => list.innerText).join('\\n');")


def staff_see(terminal, number, what, shot):
    """Staff find the order in their review list after leaving terminal mode with the PIN."""
    listed = staff_review_lists(terminal, number)
    terminal.shot(shot)
    check("staff see %s under %r" % (what % number, REVIEW_TITLE), number in listed, listed)


def crash_at_claim(world, base, name, where, button, outcome, help_text):
    """Killed right after the ticket's print-once claim was saved, before the print: the claim is the only gate,
    so nothing prints again; the customer gets their number back and staff the order to review."""
    fake, printer = world.fake, world.printer
    known = sale_ids(fake)
    run = CrashRun(world, base, name, where)
    killed = run.customer_pays(button, outcome)
    printed_before = len(printer.tickets)
    terminal = run.restart()
    try:
        terminal.wait(RESULT, "the customer's result after the restart")
        terminal.wait("text().includes(%r)" % help_text, "the text for a ticket not delivered")
        number = terminal.js("return " + RESULT + ".querySelector('.orvix-order-number strong').innerText;").lstrip("#")
        terminal.shot("kiosk-claim-%s-restarted" % name)
        printed = watch(lambda: len(printer.tickets) - printed_before, lambda printed: printed == 0, SETTLE, POLL)
        sale = newest_sale(fake, known)
        charges = charges_of(fake, sale["documentId"]) if sale else 0
        paid = outcome is not None
        check("killed at the %s's claim: after the restart the customer holds number %s with the text for a "
              "ticket not delivered; nothing printed again; %s" % (name, number, "one sale, one charge" if paid else "no charge"),
              killed and printed == 0 and (not paid or (sale is not None and charges == 1)) and (paid or charges == 0),
              {"killed": killed, "printed": printed, "charges": charges, "sale": sale})
        listed = staff_review_lists(terminal, number)
        terminal.shot("kiosk-claim-%s-review" % name)
        check("staff see order %s under %r until they mark it seen" % (number, REVIEW_TITLE),
              number in listed and "Marcar como revisado" in listed, listed)
        terminal.kill()
    except Exception:
        terminal.shot("kiosk-claim-%s-failure" % name)
        raise


def cut_at_order_creation(world, base):
    """The connection is cut while the service creates the card order (created there, its reply lost): in the
    running program the customer is offered the prepared order, and pays it alone once the service answers."""
    fake = world.fake
    known = sale_ids(fake)
    terminal = CrashRun(world, base, "cut", "saved:never-matched").restart()
    try:
        own_checkout(terminal)
        fake.control("/faults", {"path": "/api/orvix/pos", "innerPath": ORDERS_PATH, "mode": "lost-reply"})
        terminal.tap("Pagar con tarjeta")
        terminal.wait("text().includes(%r)" % PREPARED_TEXT, "the prepared order's offer after the cut")
        terminal.shot("kiosk-cut-prepared")
        fake.control("/card-provider/outcomes", {"outcomes": [{"outcome": "approved"}]})
        terminal.tap("Pagar con tarjeta")
        terminal.wait(RESULT, "the paid result without a restart")
        terminal.shot("kiosk-cut-paid")
        sale = newest_sale(fake, known)
        charges = charges_of(fake, sale["documentId"]) if sale else -1
        sales = [s for s in fake.control("/sales") if s.get("documentId") not in known]
        check("the network cut while the order is created: no restart needed, the customer pays alone once the "
              "service answers; one order, one sale, one charge",
              sale is not None and charges == 1 and len(sales) == 1, {"charges": charges, "sales": sales})
        terminal.kill()
    except Exception:
        terminal.shot("kiosk-cut-failure")
        raise


def orders_away(fake, away):
    """Every order, payment and review request of the terminal has its connection dropped, or answers again.
    The pairing check keeps answering: when it fails too, the kiosk shows its staff screen within a minute
    and staff leave terminal mode instead, another road."""
    if not away:
        _delete(fake, "/faults")
        return
    fake.control("/faults", {"path": DEVICE_PATH, "mode": "drop", "times": FAULT_TIMES})


def authorize_assistance(terminal):
    """Staff answer the customer's call for help with the PIN."""
    terminal.tap(REQUEST_HELP)
    terminal.type("//*[@role='dialog']//input", PIN)
    terminal.tap(ASSIST_BUTTON, "//*[@role='dialog']//")
    terminal.wait("button(%r)" % PARK_BUTTON, "the staff's buttons after the PIN")


def parked_while_service_down(world, base):
    """The service stops answering while a card charge waits for its confirmation: staff keep the order with the
    PIN, which needs neither the service nor the journal. The order is parked untouched, listed for review and
    shown as in review with its number; once the service is back nothing of it is charged or sold again."""
    fake = world.fake
    known = sale_ids(fake)
    terminal = CrashRun(world, base, "parked", "saved:never-matched").restart()
    try:
        own_checkout(terminal)
        # Outcomes queued by the customers before and never used (their program ended first) go.
        _delete(fake, "/card-provider/outcomes")
        fake.control("/card-provider/outcomes", {"outcomes": [{"outcome": "pending"}]})
        before = fake.control("/card-provider")["charges"]
        terminal.tap("Pagar con tarjeta")
        terminal.wait("text().includes(%r)" % PENDING_TEXT, "the charge waiting for its confirmation")
        charged = {key: count for key, count in fake.control("/card-provider")["charges"].items()
                   if before.get(key) != count}
        orders_away(fake, True)
        terminal.wait("text().includes(%r)" % LOCKED_FAILURE_TEXT, "the failed check with the service away")
        terminal.shot("kiosk-parked-service-down")
        authorize_assistance(terminal)
        terminal.tap(PARK_BUTTON)
        terminal.wait(REVIEW_RESULT + " && text().includes(%r)" % PARKED_HEADING, "the order in review")
        number = terminal.js("return " + REVIEW_RESULT + ".querySelector('.orvix-order-number strong').innerText;")
        number = number.lstrip("#")
        terminal.shot("kiosk-parked-result")
        check("the service away, staff keep the waiting card order with the PIN: %r with number %s, no restart"
              % (PARKED_HEADING, number), len(charged) == 1 and number.isdigit(), {"charged": charged, "number": number})

        terminal.tap("Volver al inicio")
        terminal.wait(ORDERING + " && !" + REVIEW_RESULT, "the next customer's menu")
        empty = terminal.js("return !document.querySelector('.orvix-order-lines li');")
        orders_away(fake, False)
        following = customer_pays_by_card(terminal, fake)
        terminal.shot("kiosk-parked-next-customer")
        charges = watch(lambda: {key: count for key, count in fake.control("/card-provider")["charges"].items()
                                 if key in charged}, lambda now: now == charged, SETTLE, POLL)
        parked_document = next(iter(charged)).split(" ")[0]
        orders = [s for s in fake.control("/sales") if s.get("documentId") not in known]
        paid = [o["documentId"] for o in orders if any(p.get("status") == "completed" for p in o.get("payments", []))]
        check("the service back: the parked order was charged once, kept one service order and never sold; the next "
              "customer (%s) starts empty and pays their own: one sale" % following,
              empty and charges == charged and len(orders) == 2 and len(paid) == 1 and paid[0] != parked_document,
              {"empty": empty, "charges": charges, "paid": paid, "orders": [o["documentId"] for o in orders]})
        staff_see(terminal, number, "the parked order %s", "kiosk-parked-review")
        terminal.kill()
    except Exception:
        terminal.shot("kiosk-parked-failure")
        raise


def tickets_away(fake, away):
    """The ticket's branding calls fail (the service is away for the ticket alone), or answer again."""
    if not away:
        _delete(fake, "/faults")
        return
    for inner in (BRANDING_PATH, BRANDING_LOGO_PATH):
        # A 5xx answer: the connection itself stays up, so only the ticket is held back.
        fake.control("/faults", {"path": "/api/orvix/pos", "innerPath": inner, "mode": "reply", "status": 503,
                                 "body": {"message": "Servicio no disponible"}, "times": FAULT_TIMES})


def customer_pays_by_card(terminal, fake, ticket_held=False):
    """One customer on the running terminal, paid by card; answers the number on their result. With
    `ticket_held` the service freezes on their ticket from the moment they pay, and this answers once it holds
    the ticket's call."""
    terminal.wait("document.querySelector('.orvix-product:not([disabled])') && !" + RESULT, "the next customer's menu")
    add_product(terminal)
    to_checkout(terminal)
    fake.control("/card-provider/outcomes", {"outcomes": [{"outcome": "approved"}]})
    if ticket_held:
        hold_ticket(fake)
    terminal.tap("Pagar con tarjeta")
    terminal.wait(RESULT, "the paid result")
    if ticket_held:
        ticket_frozen(fake)
    return terminal.js("return " + RESULT + ".querySelector('.orvix-order-number strong').innerText;").lstrip("#")


def owed_ticket_after_the_sale(world, base):
    """The ticket cannot be made just after the sale: it prints by itself once the service answers while its
    result still shows; a ticket whose customer has left never prints into the next customer's hands, also not
    after a restart, and staff find it in the review list."""
    fake, printer = world.fake, world.printer
    run = CrashRun(world, base, "owed", "saved:never-matched")
    terminal = run.restart()
    try:
        own_order(terminal)
        tickets_away(fake, True)
        before = len(printer.tickets)
        first = customer_pays_by_card(terminal, fake)
        terminal.wait("text().includes(%r)" % SALE_HELP_TEXT, "the text for a ticket not delivered")
        terminal.shot("kiosk-owed-not-yet")
        tickets_away(fake, False)
        terminal.wait("text().includes(%r)" % COLLECT_TEXT, "the ticket printed while its result shows")
        terminal.shot("kiosk-owed-printed")
        printed = tickets_printed(printer, before)
        check("a ticket that could not be made after the sale prints by itself, once, when the service answers "
              "while the customer's result (number %s) still shows" % first, printed == 1, printed)
        terminal.tap("Hacer otro pedido")

        tickets_away(fake, True)
        before = len(printer.tickets)
        gone = customer_pays_by_card(terminal, fake)
        terminal.wait("text().includes(%r)" % SALE_HELP_TEXT, "the text for a ticket not delivered")
        terminal.tap("Hacer otro pedido")
        tickets_away(fake, False)
        following = customer_pays_by_card(terminal, fake)
        terminal.wait("text().includes(%r)" % COLLECT_TEXT, "the next customer's own ticket")
        printed = tickets_printed(printer, before)
        terminal.shot("kiosk-owed-next-customer")
        terminal.kill()
        terminal = run.restart()
        terminal.wait(ORDERING + " || " + RESULT, "the screen after the restart")
        printed_after = watch(lambda: len(printer.tickets) - before, lambda printed: printed == 1, SETTLE, POLL)
        check("the ticket of customer %s, who left without it, never prints: the next customer (%s) gets only "
              "their own, and a restart prints nothing" % (gone, following),
              printed == 1 and printed_after == 1, {"printed": printed, "after restart": printed_after})
        if terminal.js("return !!" + RESULT + ";"):
            terminal.tap("Hacer otro pedido")
        staff_see(terminal, gone, "order %s, whose ticket is owed,", "kiosk-owed-review")
        terminal.kill()
    except Exception:
        terminal.shot("kiosk-owed-failure")
        raise


def hold_ticket(fake):
    """The service freezes on the next ticket's branding call (its sale is recorded by then) until released."""
    fake.control("/faults", {"path": DEVICE_PATH, "innerPath": BRANDING_PATH, "mode": "hold"})


def ticket_frozen(fake):
    """Waits until the service holds the ticket's branding call. The result says the ticket is being made before
    that call has reached the service: a cut or a release sent before it arrives would find nothing held."""
    held = until(lambda: fake.control("/faults/held")["held"], lambda held: held > 0, WAIT, POLL)
    if held != 1:
        raise RuntimeError("waited for the service to hold the ticket's branding call; it holds %d calls" % held)


def release_ticket(fake):
    released = fake.control("/faults/release", {})["released"]
    if released != 1:
        raise RuntimeError("the service released %d held calls instead of the ticket's" % released)


def paid_then_left_while_held(terminal, fake):
    """A customer pays while the service freezes on their ticket, and leaves while it says it is being made;
    answers their number."""
    number = customer_pays_by_card(terminal, fake, ticket_held=True)
    terminal.wait("text().includes(%r)" % PREPARING_TICKET_TEXT, "the ticket being made")
    terminal.tap("Hacer otro pedido")
    terminal.wait(ORDERING + " && !" + RESULT, "the next customer's menu")
    return number


def review_entries(terminal, number):
    """Staff's review entries of an order, as text, once the review list shows."""
    return terminal.js("return [...document.querySelectorAll('.orvix-staff-review li')].filter((entry) => "
                       "[...entry.querySelectorAll('strong')].some((n) => n.textContent.trim() === %r))"
                       ".map((entry) => entry.innerText);" % number)


def left_while_ticket_held(world, base):
    """The service freezes on the ticket just after the sale: the customer leaves while the result says
    "Preparando tu ticket…". Once the service answers, that ticket never prints, not into the next customer's
    checkout; killed right after such a leave, the restart brings no result back and prints nothing. Staff
    find both tickets as owed."""
    fake, printer = world.fake, world.printer
    run = CrashRun(world, base, "held", "saved:never-matched")
    terminal = run.restart()
    try:
        own_order(terminal)
        before = len(printer.tickets)
        first = paid_then_left_while_held(terminal, fake)
        release_ticket(fake)
        terminal.shot("kiosk-held-left")
        following = customer_pays_by_card(terminal, fake)
        terminal.wait("text().includes(%r)" % COLLECT_TEXT, "the next customer's own ticket")
        printed = watch(lambda: len(printer.tickets) - before, lambda printed: printed == 1, SETTLE, POLL)
        terminal.shot("kiosk-held-next-customer")
        check("customer %s left while the service held their ticket: once it answers, only the next customer's "
              "(%s) ticket prints (watched %d s)" % (first, following, SETTLE), printed == 1, printed)
        terminal.tap("Hacer otro pedido")

        second = paid_then_left_while_held(terminal, fake)
        terminal.kill()
        release_ticket(fake)
        terminal = run.restart()
        terminal.wait(ORDERING + " || " + RESULT, "the screen after the restart")
        seen = watch(lambda: {"printed": len(printer.tickets) - before, "result": terminal.js("return !!" + RESULT + ";")},
                     lambda seen: seen == {"printed": 1, "result": False}, SETTLE, POLL)
        terminal.shot("kiosk-held-restarted")
        check("killed right after customer %s left a held ticket: the restart shows the menu, no result, and "
              "prints nothing (watched %d s)" % (second, SETTLE), seen == {"printed": 1, "result": False}, seen)
        if seen["result"]:
            terminal.tap("Hacer otro pedido")
        staff_review_lists(terminal, second)
        entries = {number: review_entries(terminal, number) for number in (first, second)}
        terminal.shot("kiosk-held-review")
        check("staff see orders %s and %s as %r" % (first, second, OWED_LABEL),
              all(any(OWED_LABEL in entry for entry in found) for found in entries.values()), entries)
        terminal.kill()
    except Exception:
        terminal.shot("kiosk-held-failure")
        raise


# An owed ticket is tried again every 5 s while its result shows: the watch outlasts one try.
REOPEN_WATCH_SECONDS = 8
# Set before "Abrir Orvix": whether a customer's result showed at any moment since, also between two polls.
RESULT_RECORDER = """
window.__resultSeen = false;
const look = () => { if (%s) window.__resultSeen = true; };
look();
window.__resultWatch?.disconnect();
window.__resultWatch = new MutationObserver(look);
window.__resultWatch.observe(document.body, {subtree: true, childList: true});
""" % RESULT


def open_by_hand(terminal):
    """"Abrir Orvix" clicked with a real X click in the self-service settings; answers whether the window went
    full screen."""
    choose_section(terminal, "Autoservicio")
    terminal.wait("button('Abrir Orvix') && !button('Abrir Orvix').disabled", "the \"Abrir Orvix\" button")
    terminal.wait_still("the settings window")
    terminal.js(RESULT_RECORDER)
    press(terminal, "//button[normalize-space()='Abrir Orvix']")
    full = terminal.wait_full_screen(True)
    terminal.wait(ORDERING, "the menu after \"Abrir Orvix\"")
    return full


def reopened_over_an_owed_result(world, base):
    """Staff leave terminal mode with the PIN over a paid result whose ticket is owed (its branding failed), the
    service answers again, and staff open terminal mode again with "Abrir Orvix", all by real X input: the menu
    shows, never that result, its ticket never prints, and staff find it owed in their review list."""
    fake, printer = world.fake, world.printer
    terminal = CrashRun(world, base, "reopen", "saved:never-matched").restart()
    try:
        own_order(terminal)
        before = len(printer.tickets)
        tickets_away(fake, True)
        number = customer_pays_by_card(terminal, fake)
        terminal.wait("text().includes(%r)" % SALE_HELP_TEXT, "the result with its ticket owed")
        terminal.shot("kiosk-reopen-result")
        leave(terminal, pin_by_hand)
        terminal.shot("kiosk-reopen-settings")
        tickets_away(fake, False)
        full = open_by_hand(terminal)
        seen = watch(lambda: {"printed": len(printer.tickets) - before, "result": terminal.js("return window.__resultSeen;")},
                     lambda seen: seen == {"printed": 0, "result": False}, REOPEN_WATCH_SECONDS, POLL)
        terminal.shot("kiosk-reopen-menu")
        staff_review_lists(terminal, number, pin_by_hand)
        entries = review_entries(terminal, number)
        terminal.shot("kiosk-reopen-review")
        check("staff leave terminal mode with the PIN (X keys and clicks) over customer %s's paid result whose ticket "
              "is owed, the service answers, \"Abrir Orvix\": full screen, the menu, never that result, nothing "
              "printed (watched %d s); staff see the ticket as %r" % (number, REOPEN_WATCH_SECONDS, OWED_LABEL),
              full and seen == {"printed": 0, "result": False} and any(OWED_LABEL in entry for entry in entries),
              {"full screen": full, "seen": seen, "entries": entries})
        terminal.kill()
    except Exception:
        terminal.shot("kiosk-reopen-failure")
        tickets_away(fake, False)
        raise


def kill_moments(count):
    """`count` moments spread evenly over the kill window, in ms."""
    if count < 2:
        return [0]
    return [round(LEAVE_KILL_WINDOW_MS * index / (count - 1)) for index in range(count)]


def tap_then_kill(terminal, name, after_ms):
    """A real click on the button, then SIGKILL `after_ms` ms after the driver's click returned; the program's
    pids are read before, so the moment is not stretched by looking them up."""
    terminal.wait("button(%r) && !button(%r).disabled" % (name, name), "the %r button" % name)
    pids = terminal.program_pids()
    literal = json.dumps(name, ensure_ascii=False)
    element = terminal.find("//button[normalize-space()=%s or @aria-label=%s]" % (literal, literal))
    terminal.driver.call("POST", terminal.route + "/element/%s/click" % element, {})
    time.sleep(after_ms / 1000)
    for pid in pids:
        os.kill(pid, signal.SIGKILL)
    return wait_for_end(terminal)


def killed_right_after_leaving(world, base, count):
    """Customers leave their result while the service holds their ticket, and the program is killed 0-100 ms
    after "Hacer otro pedido": after each restart nothing prints, and a result comes back only where its leave
    was not yet stored, with its number and the text to ask staff; staff find every one of those tickets as owed."""
    fake, printer = world.fake, world.printer
    run = CrashRun(world, base, "leave-kills", "saved:never-matched")
    terminal = run.restart()
    runs = []
    try:
        own_order(terminal)
        for moment in kill_moments(count):
            before = len(printer.tickets)
            number = customer_pays_by_card(terminal, fake, ticket_held=True)
            terminal.wait("text().includes(%r)" % PREPARING_TICKET_TEXT, "the ticket being made")
            killed = tap_then_kill(terminal, "Hacer otro pedido", moment)
            release_ticket(fake)
            terminal = run.restart()
            terminal.wait(ORDERING + " || " + RESULT, "the screen after the restart")
            # A kill before the leave was stored may bring the result back, but only as one shown again: its
            # number with the text to ask staff, its ticket never printed.
            seen = watch(lambda: {"printed": len(printer.tickets) - before,
                                  "result": terminal.js("return !!%s && !text().includes(%r);" % (RESULT, SALE_HELP_TEXT))},
                         lambda seen: seen == {"printed": 0, "result": False}, LEFT_WATCH_SECONDS, POLL)
            back = terminal.js("return !!" + RESULT + ";")
            runs.append(dict(seen, ms=moment, number=number, killed=killed, back=back))
            if back:
                terminal.tap("Hacer otro pedido")
        staff_review_lists(terminal, runs[-1]["number"])
        for entry in runs:
            entry["owed"] = any(OWED_LABEL in found for found in review_entries(terminal, entry["number"]))
        terminal.shot("kiosk-leave-kills-review")
        failed = [entry for entry in runs if not entry["killed"] or entry["result"] or entry["printed"] or not entry["owed"]]
        check("killed %d times 0-%d ms after \"Hacer otro pedido\" (at %s ms): after every restart nothing printed and "
              "no result came back but with the text to ask staff (watched %d s), and staff see every ticket as %r; %d of %d runs failed"
              % (len(runs), LEAVE_KILL_WINDOW_MS, ", ".join(str(entry["ms"]) for entry in runs), LEFT_WATCH_SECONDS,
                 OWED_LABEL, len(failed), len(runs)),
              not failed, failed)
        terminal.kill()
    except Exception:
        terminal.shot("kiosk-leave-kills-failure")
        raise


def base_copy(world, terminal):
    """Ends the program in terminal mode, before any customer: each crash starts from a copy of its data."""
    terminal.kill()
    base = os.path.join(world.home, "data-base")
    shutil.copytree(world.env["XDG_DATA_HOME"], base)
    return base


CUT_MOMENTS = {
    "owed": "before the ticket is claimed (its branding failed)",
    "held": "while the ticket's branding loads",
    "printed": "after the ticket printed",
}


def relay_cut(fake, cut):
    """The terminal's way to the service is cut (every device request and the pairing's check lose their
    connection), or answers again."""
    if not cut:
        _delete(fake, "/faults")
        return
    for path in (DEVICE_PATH, CONTEXT_PATH):
        fake.control("/faults", {"path": path, "mode": "drop", "times": FAULT_TIMES})


def pairing_checked(terminal, fake):
    """The pairing's check runs now, as it does each minute and when the network comes back; answers once it
    was sent."""
    sent = lambda: fake.control("/counts")["paths"].get(CONTEXT_PATH, 0)
    before = sent()
    terminal.js("window.dispatchEvent(new Event('online'));")
    until(sent, lambda count: count > before, WAIT, POLL)


def result_shown(terminal):
    """What the customer sees: the staff screen or not, their result's number and its ticket notice."""
    return terminal.js("const shown = " + RESULT + "; const number = shown && shown.querySelector('.orvix-order-number strong');"
                       "const ticket = shown && shown.querySelector('.orvix-receipt');"
                       "return {staff: text().includes(%r), number: number && number.innerText.replace('#', ''),"
                       "ticket: ticket && ticket.innerText.trim()};" % STAFF_TITLE)


def cut_while_result_shows(terminal, fake, moment):
    """The relay is cut while a paid customer's result shows, and the pairing's check fails meanwhile: the
    result, its number and its ticket state stay until the customer leaves it; then the staff screen shows, and
    the ordering screen once the service answers again."""
    if moment == "owed":
        # The ticket's branding calls fail from the payment on: the ticket is owed when the relay is cut.
        for inner in (BRANDING_PATH, BRANDING_LOGO_PATH):
            fake.control("/faults", {"path": DEVICE_PATH, "innerPath": inner, "mode": "drop", "times": FAULT_TIMES})
    number = customer_pays_by_card(terminal, fake, ticket_held=moment == "held")
    if moment == "owed":
        terminal.wait("text().includes(%r)" % SALE_HELP_TEXT, "the owed ticket")
        relay_cut(fake, True)
        # Its retry every few seconds shows it being made again for a moment.
        ticket_states = (SALE_HELP_TEXT, PREPARING_TICKET_TEXT)
    elif moment == "held":
        terminal.wait("text().includes(%r)" % PREPARING_TICKET_TEXT, "the ticket being made")
        relay_cut(fake, True)
        release_ticket(fake)
        terminal.wait("text().includes(%r)" % COLLECT_TEXT, "the ticket printed once its branding answered")
        ticket_states = (COLLECT_TEXT,)
    else:
        terminal.wait("text().includes(%r)" % COLLECT_TEXT, "the printed ticket")
        relay_cut(fake, True)
        ticket_states = (COLLECT_TEXT,)
    kept = lambda now: not now["staff"] and now["number"] == number and now["ticket"] in ticket_states
    before = result_shown(terminal)
    pairing_checked(terminal, fake)
    seen = watch(lambda: result_shown(terminal), kept, SETTLE * 2, POLL)
    terminal.shot("kiosk-relay-cut-%s" % moment)
    left = False
    if terminal.js("return !!" + RESULT + ";"):
        terminal.tap("Hacer otro pedido")
        left = terminal.wait("text().includes(%r) && !%s" % (STAFF_TITLE, RESULT), "the staff screen once the customer left")
    relay_cut(fake, False)
    pairing_checked(terminal, fake)
    terminal.wait("(%s || %s) && !text().includes(%r)" % (ORDERING, RESULT, STAFF_TITLE), "the customer's screen once the service answers")
    if terminal.js("return !!" + RESULT + ";"):
        terminal.tap("Hacer otro pedido")
    check("the relay cut %s and the pairing's check failing: customer %s keeps the result, its number and its "
          "ticket state until they leave it; then the staff screen, and the ordering screen once the service "
          "answers" % (CUT_MOMENTS[moment], number), kept(before) and kept(seen) and left, {"before": before, "seen": seen})


SERVICE_PROBE = "const probe = await import('/e2e-probe/service-probe.js');"


def session_gone_while_result_shows(terminal, fake, printer):
    """The live session goes while a paid customer's result shows with its ticket owed, and the customer leaves
    it: the staff screen, never a refusal on the customer's screen; the menu once the session is back; the
    ticket never prints, and staff find it owed."""
    tickets_away(fake, True)
    before = len(printer.tickets)
    number = customer_pays_by_card(terminal, fake)
    terminal.wait("text().includes(%r)" % SALE_HELP_TEXT, "the owed ticket")
    terminal.js(SERVICE_PROBE + "probe.sessionGone();")
    terminal.tap("Hacer otro pedido")
    staff = terminal.wait("text().includes(%r) && !%s && !document.querySelector('.orvix-app')" % (STAFF_TITLE, RESULT),
                          "the staff screen once the customer left")
    terminal.shot("kiosk-session-gone")
    terminal.js(SERVICE_PROBE + "probe.sessionBack();")
    tickets_away(fake, False)
    menu = terminal.wait(ORDERING + " && !" + RESULT + " && !text().includes(%r)" % STAFF_TITLE, "the menu once the session is back")
    printed = watch(lambda: len(printer.tickets) - before, lambda printed: printed == 0, SETTLE, POLL)
    terminal.shot("kiosk-session-back")
    staff_review_lists(terminal, number)
    entries = review_entries(terminal, number)
    scroll_into_view(terminal, ".orvix-staff-review li", "the review list's newest entry")
    terminal.shot("kiosk-session-review")
    check("the session gone while customer %s's result shows, then \"Hacer otro pedido\": the staff screen, the menu "
          "once the session is back, the ticket never printed and listed %r" % (number, OWED_LABEL),
          staff and menu and printed == 0 and any(OWED_LABEL in entry for entry in entries),
          {"printed": printed, "entries": entries})


def relay_cut_while_results_show(world, base):
    fake = world.fake
    terminal = CrashRun(world, base, "relay", "saved:never-matched").restart()
    try:
        own_order(terminal)
        for moment in CUT_MOMENTS:
            cut_while_result_shows(terminal, fake, moment)
        session_gone_while_result_shows(terminal, fake, world.printer)
        terminal.kill()
    except Exception:
        terminal.shot("kiosk-relay-failure")
        relay_cut(fake, False)
        raise


def main():
    leave_kills = os.environ.get(LEAVE_KILLS_VARIABLE)
    with terminal_world("quolvane-kiosk-", ["branch"]) as world:
        env, printer = world.env, world.printer
        terminal = None
        try:
            terminal = Terminal(env)
            pairing(terminal)
            printer_settings(terminal, printer)
            set_pin(terminal)
            if leave_kills:
                terminal.tap("Abrir Orvix")
                terminal.wait(ORDERING, "the ordering screen")
                base, terminal = base_copy(world, terminal), None
                killed_right_after_leaving(world, base, int(leave_kills))
                return
            open_recorded(terminal)
            minimise_refused(terminal)
            keys_on_the_menu(terminal)
            leave(terminal)
            spanish_refusals(terminal)
            terminal = restart_reopens(env, terminal)
            base, terminal = base_copy(world, terminal), None
            crash_after_card_sale(world, base)
            crash_after_counter_handoff(world, base)
            crash_after_preparation(world, base, "prepared", 'saved:"CREATE_SALE"', prepared_then_paid(world))
            crash_after_preparation(world, base, "unsent", "saved:terminal-checkout:", prepared_then_cancelled(world))
            crash_after_preparation(world, base, "intent", 'saved:"kind":"CARD_INTENT"',
                                    prepared_then_paid(world, "the charge was journalled and never claimed as sent"))
            cut_at_order_creation(world, base)
            parked_while_service_down(world, base)
            owed_ticket_after_the_sale(world, base)
            left_while_ticket_held(world, base)
            killed_right_after_leaving(world, base, LEAVE_KILLS)
            relay_cut_while_results_show(world, base)
            crash_at_claim(world, base, "claim-card", "saved:receipt-delivery-v1|", "Pagar con tarjeta", "approved",
                           SALE_HELP_TEXT)
            crash_at_claim(world, base, "claim-counter", "saved:orvix-counter-delivery-v1|", "Pagar en caja", None,
                           COUNTER_HELP_TEXT)
            reopened_over_an_owed_result(world, base)
        except Exception as error:  # the suite did not run through
            suite_failed("kiosk", terminal, error, "kiosk-failure")
        finally:
            if terminal is not None:
                terminal.kill()


if __name__ == "__main__":
    main()
