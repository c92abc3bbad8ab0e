#!/usr/bin/env python3
"""The customer's ordering screen in the real window of the test build, against the fake service and its
card provider: page code (/e2e-probe/ordering-probe.js) shows the real ordering screen of a paired
terminal and the test goes through a whole order by touch, the result's return and the idle reset
under the screen's clock (moved forward by the test), the banner strip's rotation under a mouse, a
touch and reduced motion, and the layout at every window shape in both orientations, with
screenshots kept.

WebKitGTK's driver turns touch pointer actions into mouse events (Xvfb has no touch device), so a tap
is the touch screen's own sequence of pointer events (pointerType "touch") sent at the middle of the
control, once the engine's hit test finds the control there, followed by the click the engine sends
after a tap. Text goes in as real keystrokes; the hover is the real pointer moved by WebDriver.
Reduced motion is the desktop's own setting (GTK's animations off), read by the engine.

Usage (inside xvfb-run with a screen of at least 1920 x 1920 and a D-Bus session with a keyring):
  window_ordering.py PROGRAM OUTPUT_DIR
Last line: "N passed, N failed".
"""
import json
import os
import re
import time
import urllib.error

import window_layout
from window_checkout import Service
from window_layout import keep_screenshot, page_value, wait_true
from window_test import OUTPUT, Driver, check, failure_text, results, until, watch
from window_world import terminal_world

# The screenshots' checks count with the suite's own.
window_layout.results = results

PROBE = "const probe = await import('/e2e-probe/ordering-probe.js');"
PAIRING_CODE = "W4TQ8MZ2KD7P"
TERMINAL_NAME = "Orvix Autoservicio"
PIN = "246810"
BANNERS = 3
WAIT = 30
POLL = 0.2
RESIZE_ATTEMPTS = 3
# The screen's timers tick once a second in real time: after the clock is moved short of a limit, this
# gives them ticks to show a limit reached too early. A late tick only lets fewer of them act.
TICK_WAIT = 2.5
SECOND = 1000
RESULT_RETURN_MS = 60 * SECOND
IDLE_DIALOG_MS = 120 * SECOND
IDLE_CLEAR_MS = 140 * SECOND
ROTATION_MS = 7 * SECOND
# How long a strip that must not turn is watched: longer than its period.
HOLD_WATCH = 1.5 * ROTATION_MS / SECOND
STILL_WATCH = 2 * ROTATION_MS / SECOND + 3
# How far into a period the strip is touched, and how many periods a busy machine may spoil for it.
TOUCH_LEAD = 4.0
TOUCH_ATTEMPTS = 3
MIN_TOUCH_PX = 44
MIN_DOT_WIDTH_PX = 28
DOCK_MAX_WIDTH = 1099
NARROW_MAX_WIDTH = 600
WIDE = (1920, 1080)
PORTRAIT = (1080, 1920)
# The terminal's window shapes, each also turned a quarter (web/src/terminal/ordering/panelLayout.ts).
WINDOWS = [(1920, 1080), (1100, 900), (1099, 900), (1080, 1920), (600, 900), (360, 740)]
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"
WINDOW_CONFIG = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "src", "lib", "app_config.json")
BACKSPACE = "\ue003"

SCREEN = "//*[@id='e2e-ordering']"
RESULT = SCREEN + "//*[@aria-label='Resultado del pedido']"
IDLE_DIALOG = "//*[@role='dialog' and .//*[normalize-space()='¿Sigues aquí?']]"
ANNOUNCEMENT = "document.querySelector('#e2e-ordering .orvix-app > [role=\"status\"]')?.textContent ?? null"
CARD_NAMES = "[...document.querySelectorAll('#e2e-ordering .orvix-product strong')].map((name) => name.textContent)"
SLIDE = "document.querySelector('#e2e-ordering .orvix-banner-image')?.getAttribute('aria-label') ?? null"
COUNTDOWN = re.compile(r"Tu pedido se limpiará en (\d+) segundos para el siguiente cliente\.")

# Keeps, with the page's own time, every change of what the timed checks read: the result, the idle
# dialog's text, the strip's slide and whether it rotates; and the time of every touch.
RECORDER = """
if (!window.__seen) {
  window.__seen = [];
  window.__touches = [];
  let last = null;
  const read = () => {
    const screen = document.getElementById('e2e-ordering');
    const dialog = [...document.querySelectorAll('[role=dialog]')].find((d) => d.textContent.includes('¿Sigues aquí?'));
    const image = screen?.querySelector('.orvix-banner-image');
    return [!!screen?.querySelector('[aria-label="Resultado del pedido"]'), dialog ? dialog.textContent : null,
            image?.getAttribute('aria-label') ?? null, image?.getAttribute('aria-live') ?? null];
  };
  const record = () => {
    const now = read();
    const key = JSON.stringify(now);
    if (key !== last) window.__seen.push([Date.now(), ...now]);
    last = key;
  };
  record();
  new MutationObserver(record).observe(document.body, {subtree: true, childList: true, attributes: true, characterData: true});
  window.addEventListener('pointerdown', (event) => {
    if (event.pointerType === 'touch') window.__touches.push(Date.now());
  }, true);
}
return null;
"""
# Indexes of a record after its time.
SHOWN_RESULT, IDLE_TEXT, SLIDE_LABEL, SLIDE_LIVE = 1, 2, 3, 4
NOTHING_YET = object()

# A tap as a touch screen gives it: the control must be the one the engine finds at its middle.
TAP = """
const [control] = arguments;
control.scrollIntoView({block: 'nearest', inline: 'nearest'});
const box = control.getBoundingClientRect();
const x = box.left + box.width / 2;
const y = box.top + box.height / 2;
const hit = document.elementFromPoint(x, y);
if (!hit || !(hit === control || control.contains(hit))) return 'covered by ' + (hit ? hit.outerHTML.slice(0, 160) : 'nothing');
if (control.disabled) return 'disabled';
const touch = (type, pressed, bubbles = true) => hit.dispatchEvent(new PointerEvent(type, {
  bubbles, cancelable: true, composed: true, pointerId: 7, pointerType: 'touch', isPrimary: true,
  clientX: x, clientY: y, width: 24, height: 24, pressure: pressed ? 0.5 : 0, buttons: pressed ? 1 : 0}));
touch('pointerover', false);
touch('pointerenter', false, false);
touch('pointerdown', true);
touch('pointerup', false);
touch('pointerout', false);
touch('pointerleave', false, false);
if (%(click)s) control.click();
return 'tapped';
"""
# Waits for the page's finite animations, never longer than a few seconds.
SETTLED = """
const finite = document.getAnimations().filter((animation) => animation.effect?.getComputedTiming().endTime !== Infinity);
await Promise.race([Promise.all(finite.map((animation) => animation.finished.catch(() => null))),
                    new Promise((resolve) => setTimeout(resolve, 3000))]);
await new Promise(requestAnimationFrame);
return true;
"""
# What the layout shows at this size (the checks of the chromium layout test).
LAYOUT = """
for (let i = 0; i < 20 && innerWidth !== %(width)d; i += 1) await new Promise((r) => setTimeout(r, 100));
await new Promise(requestAnimationFrame);
await new Promise(requestAnimationFrame);
const root = document.getElementById('e2e-ordering');
const box = (selector) => root.querySelector(selector).getBoundingClientRect();
const shown = (selector) => {
  const element = root.querySelector(selector);
  return element !== null && getComputedStyle(element).display !== 'none' && element.getBoundingClientRect().width > 0;
};
const workspace = box('.orvix-workspace');
const panel = box('.orvix-order-panel');
return {
  viewport: [innerWidth, innerHeight],
  panel: panel.width >= workspace.width - 1 ? 'dock' : 'column',
  gridColumns: getComputedStyle(root.querySelector('.orvix-product-grid')).gridTemplateColumns.split(' ').length,
  // A paired terminal shows no demo badge: the help button's text tells the header's texts apart.
  headerTexts: parseFloat(getComputedStyle(root.querySelector('.orvix-help-button')).fontSize) > 0,
  languageMark: shown('.orvix-language'),
  bannerStrip: shown('.orvix-banner'),
  linesShown: shown('.orvix-order-detail'),
  expandShown: shown('.orvix-expand-order'),
  overflow: root.scrollWidth - root.clientWidth,
  // The banner strip's dots are narrower by design (at least %(dot)d wide, as tall as the other controls).
  smallTargets: [...root.querySelectorAll('.orvix-app button')]
    .map((button) => [button.getAttribute('aria-label') || button.textContent, button.getBoundingClientRect(),
                      button.closest('.orvix-banner-dots') ? %(dot)d : %(least)d])
    .filter(([, rect, least]) => rect.width > 0 && (rect.width < least || rect.height < %(least)d))
    .map(([name, rect]) => name + ' ' + Math.round(rect.width) + 'x' + Math.round(rect.height)),
};
"""


def ordering_layout(width, height):
    """The screen's layout rule at a window size, as panelLayout.ts gives it."""
    portrait = height >= width
    docked = portrait or width <= DOCK_MAX_WIDTH
    return {"panel": "dock" if docked else "column", "gridColumns": 2 if docked else 3, "headerTexts": not docked,
            "languageMark": width > NARROW_MAX_WIDTH, "bannerStrip": portrait}


def button(text):
    """A button of the screen whose accessible name or text starts with the text."""
    quoted = json.dumps(text, ensure_ascii=False)
    return "%s//button[starts-with(@aria-label, %s) or starts-with(normalize-space(), %s)]" % (SCREEN, quoted, quoted)


class Screen:
    """One program showing the ordering screen, and what the test does with it."""

    def __init__(self, env, printer):
        self.driver = Driver(env)
        self.path = "/session/%s" % self.driver.session
        # The screen's clock runs ahead of the page's by the sum of the moves: (page time, sum) after each.
        self.moves = [(0, 0)]
        self.call(PROBE + "probe.usePrinter(%d); await probe.open(%s, %s, %s, %d); return null;"
                  % (printer.port, json.dumps(PAIRING_CODE), json.dumps(TERMINAL_NAME), json.dumps(PIN), BANNERS))
        self.wait(lambda: self.value("return document.querySelectorAll('#e2e-ordering .orvix-product').length > 0;"),
                  "the menu's products")

    # The helpers of window_layout read the page and take screenshots through these two.
    def run(self, body):
        return self.driver.run(body)

    def session(self, method, path, body=None):
        return self.driver.call(method, self.path + path, body)

    def call(self, body):
        try:
            answer = self.driver.run(body)
        except urllib.error.HTTPError as error:  # the driver's own failure, with its reason
            raise RuntimeError("the driver failed: %s" % error.read().decode(errors="replace")[:500]) from None
        if not answer.get("ok"):
            raise RuntimeError("the page failed: %r" % (answer,))
        return answer["value"]

    def value(self, body):
        return page_value(self, body)

    def state(self):
        return self.call(PROBE + "return probe.state();")

    def advance(self, ms):
        at = self.call(PROBE + "probe.advance(%d); return Date.now();" % ms)
        self.moves.append((at, self.moves[-1][1] + ms))

    def screen_time(self, at):
        """The screen's clock at a page time."""
        return at + [moved for since, moved in self.moves if since <= at][-1]

    def record(self):
        self.call(RECORDER)

    def records(self):
        return self.call("return window.__seen;")

    def changes(self, index, since):
        """[(page time, value)] of each change of one recorded value after a page time."""
        found = []
        before = NOTHING_YET
        for record in self.records():
            if record[0] > since and before is not NOTHING_YET and record[index] != before:
                found.append((record[0], record[index]))
            before = record[index]
        return found

    def touches(self):
        return self.call("return window.__touches;")

    def now(self):
        return self.call("return Date.now();")

    def wait(self, read, what, timeout=WAIT):
        value = wait_true(lambda: read() is True, timeout, POLL)
        if value is not True:
            raise RuntimeError("waited for %s: %r" % (what, read()))

    def elements(self, xpath):
        found = self.session("POST", "/elements", {"using": "xpath", "value": xpath})["value"]
        return [element[ELEMENT] for element in found]

    def count(self, xpath):
        return len(self.elements(xpath))

    def tap(self, xpath, click=True):
        """Taps the control once it shows, is enabled and nothing covers it."""
        deadline = time.time() + WAIT
        outcome = "not found"
        while time.time() < deadline:
            for element in self.elements(xpath):
                outcome = self.session("POST", "/execute/sync", {
                    "script": TAP % {"click": "true" if click else "false"},
                    "args": [{ELEMENT: element}]})["value"]
                if outcome == "tapped":
                    return
            time.sleep(POLL)
        raise RuntimeError("could not tap %s: %s" % (xpath, outcome))

    def type(self, xpath, text):
        """Real keystrokes into the field (after taking away what it held)."""
        element = self.elements(xpath)[0]
        held = self.session("GET", "/element/%s/property/value" % element)["value"] or ""
        self.session("POST", "/element/%s/value" % element, {"text": BACKSPACE * len(held) + text})

    def names(self):
        return self.value("return %s;" % CARD_NAMES)

    def announcement(self):
        return self.value("return %s;" % ANNOUNCEMENT)

    def resize(self, width, height):
        # Asked again while it has not taken: a window just mapped can miss the first request.
        fits = lambda: self.value("return innerWidth === %d && innerHeight === %d;" % (width, height)) is True
        for _ in range(RESIZE_ATTEMPTS):
            self.session("POST", "/window/rect", {"x": 0, "y": 0, "width": width, "height": height})
            if wait_true(fits, WAIT / RESIZE_ATTEMPTS, POLL) is True:
                return
        raise RuntimeError("waited for the window at %d x %d: %r" % (
            width, height, self.value("return [innerWidth, innerHeight];")))

    def screenshot(self, name):
        """Keeps a screenshot once the page's finite animations (a dialog opening) have ended."""
        self.value(SETTLED)
        keep_screenshot(self, os.path.join(OUTPUT, "ordering-%s.png" % name), name)

    def close(self):
        return self.driver.close()


def browse_and_search(screen):
    screen.tap(button("Panadería"))
    bakery = screen.names()
    screen.tap(button("Todo"))
    everything = screen.names()
    check("the categories filter the menu by touch, and \"Todo\" shows it whole again",
          bakery == ["Concha", "Cuernito"] and len(everything) == 5 and "Café americano" in everything,
          (bakery, everything))

    screen.tap(button("Buscar producto"))
    field = SCREEN + "//input[@type='search']"
    found = {}
    for text in ("cafe", "CAFÉ", "Café", "chocolate"):
        screen.type(field, text)
        wanted = ["Chocolate caliente"] if text == "chocolate" else ["Café americano"]
        wait_true(lambda: screen.names() == wanted, WAIT, POLL)
        found[text] = screen.names()
    check("typed with or without accents and in any case, the search finds the same products",
          found == {"cafe": ["Café americano"], "CAFÉ": ["Café americano"], "Café": ["Café americano"],
                    "chocolate": ["Chocolate caliente"]}, found)
    screen.type(field, "zzz")
    nothing = wait_true(lambda: screen.count(SCREEN + "//*[normalize-space()='Ver todos los productos']") == 1, WAIT, POLL)
    screen.screenshot("search-none")
    screen.tap(button("Ver todos los productos"))
    check("a search that finds nothing offers the whole menu again", nothing and len(screen.names()) == 5,
          screen.names())
    screen.tap(button("Cerrar búsqueda"))


def build_order(screen):
    screen.tap(button("Agregar Café americano"))
    screen.wait(lambda: screen.count(SCREEN + "//*[@aria-label='1 en tu pedido']") == 1, "the card's count")
    announced = wait_true(lambda: screen.announcement() == "Café americano agregado a tu pedido", WAIT, POLL)
    screen.tap(button("Sumar Café americano"))
    screen.wait(lambda: screen.state()["lines"] == [["Café americano", 2]], "two americanos")
    screen.tap(button("Agregar Latte"))
    screen.wait(lambda: screen.count(button("Restar Latte")) == 1, "the latte's line")
    screen.tap(button("Sumar Latte"))
    screen.wait(lambda: ["Latte", 2] in screen.state()["lines"], "two lattes")
    screen.tap(button("Restar Latte"))
    screen.wait(lambda: ["Latte", 1] in screen.state()["lines"], "one latte")
    one_latte = screen.state()["lines"]
    # The last unit's minus takes the line away.
    screen.tap(button("Restar Latte"))
    screen.wait(lambda: screen.count(button("Restar Latte")) == 0, "the latte's line gone")
    check("tapped cards, plus and minus build the order; the last unit's minus removes the line",
          announced is True and one_latte == [["Café americano", 2], ["Latte", 1]]
          and screen.state()["lines"] == [["Café americano", 2]], (one_latte, screen.state()))

    screen.tap(button("Comer aquí"))
    screen.wait(lambda: screen.state()["fulfillment"] == "dine-in", "dine-in")
    screen.tap(button("Agregar una nota"))
    screen.type("//*[@role='dialog']//textarea", "Sin azúcar, por favor")
    screen.screenshot("note-dialog")
    screen.tap("//*[@role='dialog']//button[normalize-space()='Guardar nota']")
    screen.wait(lambda: screen.state()["note"] == "Sin azúcar, por favor", "the saved note")
    heading = screen.value("return document.querySelector('#e2e-ordering .orvix-order-heading p').textContent;")
    check("the order eats in and carries the typed note, with accents, as the panel shows",
          screen.state()["fulfillment"] == "dine-in" and heading == "2 productos · Comer aquí"
          and screen.value("return document.querySelector('#e2e-ordering .orvix-order-note')?.textContent;")
          == "Sin azúcar, por favor", (screen.state(), heading))
    screen.screenshot("order-wide")


def pay_and_return(screen, service):
    service.outcomes("approved")
    order_id = screen.state()["orderId"]
    screen.record()
    screen.tap(button("Continuar al pago"))
    screen.tap(button("Pagar con tarjeta"))
    screen.wait(lambda: screen.count(RESULT) == 1, "the result", timeout=2 * WAIT)
    heading = screen.value("return document.querySelector('#e2e-ordering h1').textContent;")
    eyebrow = screen.value("return document.querySelector('#e2e-ordering .orvix-eyebrow').textContent;")
    sales = service.sales_of(order_id)
    screen.screenshot("result-paid")
    check("\"Pagar con tarjeta\" charges the card terminal once and shows the paid result",
          heading == "¡Gracias por tu compra!" and eyebrow == "Pago confirmado" and len(sales) == 1
          and service.charges(sales[0]["documentId"]) == 1
          and order_id in [sale["orderId"] for sale in screen.state()["sales"]],
          (heading, eyebrow, sales, screen.state()))

    # The screen's clock also moves with real time: how long the result stayed is read on the screen's
    # clock from the times the page recorded, whatever the machine's pace.
    screen.advance(50 * SECOND)
    time.sleep(TICK_WAIT)
    screen.advance(11 * SECOND)
    back = wait_true(lambda: screen.count(RESULT) == 0, WAIT, POLL)
    announced = wait_true(lambda: screen.announcement() == "Listo para un nuevo pedido.", WAIT, POLL)
    state = screen.state()
    shown = screen.changes(SHOWN_RESULT, 0)
    came = next((at for at, value in shown if value), None)
    went = next((at for at, value in shown if not value and came is not None and at > came), None)
    stayed = screen.screen_time(went) - screen.screen_time(came) if came and went else None
    check("the result stays its minute (%s ms on the screen's clock) and then gives way to a new, empty order"
          % stayed,
          stayed is not None and stayed >= RESULT_RETURN_MS and back is True and announced is True
          and state["lines"] == [] and state["orderId"] != order_id, (shown, screen.moves, screen.announcement(), state))


def seconds_shown(text):
    shown = COUNTDOWN.search(text or "")
    return int(shown.group(1)) if shown else None


def idle_reset(screen):
    screen.resize(*PORTRAIT)
    screen.record()
    screen.tap(button("Agregar Cuernito"))
    screen.wait(lambda: screen.state()["lines"] == [["Cuernito", 1]], "the croissant in the order")
    # The screen's clock also moves with real time: each countdown is judged against the screen's clock at
    # the moment the page showed it, from the times the page recorded.
    touched = screen.screen_time(screen.touches()[-1])
    screen.advance(112 * SECOND)
    time.sleep(TICK_WAIT)
    screen.advance(8 * SECOND)
    screen.wait(lambda: screen.count(IDLE_DIALOG) == 1, "\"¿Sigues aquí?\"")
    first = seconds_shown(screen.value("return document.querySelector('[role=dialog]').textContent;"))
    screen.advance(5 * SECOND)
    counted = lambda: seconds_shown(screen.value("return document.querySelector('[role=dialog]').textContent;"))
    # Until the dialog shows the five seconds gone: a busy machine may redraw it late.
    if first is not None:
        wait_true(lambda: (counted() or first) <= first - 5, WAIT, POLL)
    screen.screenshot("idle-portrait")
    # Each shown count against the screen's clock: the least it may be then, and at most 20.
    shown = [(screen.screen_time(at) - touched, seconds_shown(text)) for at, text in screen.changes(IDLE_TEXT, 0)
             if text is not None]
    fits = [-(-(IDLE_CLEAR_MS - elapsed) // SECOND) <= left <= 20 for elapsed, left in shown]
    lefts = [left for _, left in shown]
    check("\"¿Sigues aquí?\" shows 120 s after the last touch, counting down from 20 seconds",
          shown and shown[0][0] >= IDLE_DIALOG_MS and all(fits) and lefts == sorted(lefts, reverse=True)
          and min(lefts) <= lefts[0] - 5, (shown, screen.moves))
    screen.advance(20 * SECOND)
    cleared = wait_true(lambda: screen.announcement() == "Pedido cancelado. Puedes empezar uno nuevo.", WAIT, POLL)
    gone = next((screen.screen_time(at) - touched for at, text in screen.changes(IDLE_TEXT, 0) if text is None), None)
    check("140 s after the last touch the order is cleared for the next customer (at %s ms)" % gone,
          cleared is True and gone is not None and gone >= IDLE_CLEAR_MS and screen.count(IDLE_DIALOG) == 0
          and screen.state()["lines"] == [], (screen.announcement(), screen.state()))


def slide(screen):
    return screen.value("return %s;" % SLIDE)


def turns(screen, since):
    """[(page time, slide)] of each turn of the strip the page recorded after a page time."""
    return [(at, label) for at, label in screen.changes(SLIDE_LABEL, since) if label is not None]


def rotating(screen, since, value):
    """The page time the strip's rotation last changed to on ("off": it turns by itself) or off ("polite")
    after a page time, once it has; None if it did not within the wait."""
    changed = until(lambda: [at for at, live in screen.changes(SLIDE_LIVE, since) if live == value], bool, WAIT, POLL)
    return changed[-1] if changed else None


def mouse_to(screen, origin, x=0, y=0):
    screen.session("POST", "/actions", {"actions": [{
        "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
        "actions": [{"type": "pointerMove", "duration": 0, "origin": origin, "x": x, "y": y}]}]})


def carousel(screen):
    screen.resize(*PORTRAIT)
    # The real pointer rests below the strip.
    mouse_to(screen, "viewport", PORTRAIT[0] // 2, PORTRAIT[1] - 10)
    screen.wait(lambda: screen.count(SCREEN + "//*[@aria-roledescription='carrusel']") == 1, "the banner strip")
    screen.record()
    screen.screenshot("banners-portrait")
    # Every turn is judged by the page's own times: its timers never fire early, however late they come.
    start = screen.now()
    turned = until(lambda: turns(screen, start), bool, WAIT, POLL)
    check("the banner strip turns by itself", bool(turned), screen.records()[-3:])

    # A real mouse over the strip holds it; moved away, the strip turns again a period later.
    picture = screen.elements(SCREEN + "//*[@aria-roledescription='diapositiva']")[0]
    mouse_to(screen, {ELEMENT: picture})
    held = rotating(screen, start, "polite")
    watch(lambda: turns(screen, held or start), lambda seen: not seen, HOLD_WATCH, POLL)
    mouse_to(screen, "viewport", PORTRAIT[0] // 2, PORTRAIT[1] - 10)
    resumed = rotating(screen, held or start, "off")
    during = [turn for turn in turns(screen, held or start) if resumed is None or turn[0] < resumed]
    check("a mouse over the strip pauses it (watched %.1f s)" % HOLD_WATCH,
          held is not None and resumed is not None and not during, (held, resumed, during))
    again = until(lambda: turns(screen, resumed or start), lambda seen: len(seen) >= 2, WAIT, POLL)
    after = [at - (resumed or start) for at, _ in again]
    check("moved away, the strip turns again a full 7 s later, and every 7 s from then",
          resumed is not None and len(after) >= 2 and after[0] >= ROTATION_MS and after[1] >= 2 * ROTATION_MS, after)

    # Touched part-way through a period: had the touch counted as hovering, the period would start again
    # and the next turn would come a whole period after the touch.
    slide_area = SCREEN + "//*[@aria-roledescription='diapositiva']"
    outcome = None
    for _ in range(TOUCH_ATTEMPTS):
        since = screen.now()
        begun = until(lambda: turns(screen, since), bool, WAIT, POLL)
        if not begun:
            break
        time.sleep(TOUCH_LEAD)
        screen.tap(slide_area, click=False)
        touched = screen.touches()[-1]
        ended = until(lambda: turns(screen, begun[0][0]), bool, WAIT, POLL)
        outcome = (begun[0][0], touched, ended[0][0] if ended else None)
        # A busy machine can spend the whole period before the touch lands: then the next one is used.
        if ended and ended[0][0] > touched:
            break
    began, touched, ended = outcome or (None, None, None)
    check("a touch on the strip does not hold it: it turns when the period started before the touch ends",
          ended is not None and touched < ended < touched + ROTATION_MS, outcome)


def reduced_motion(screen):
    # Terminal mode was left recorded: the restart comes back full screen and the terminal holds it, as
    # a kiosk does. The virtual screen is square, which the layout rule takes as portrait.
    screen.wait(lambda: screen.value("return innerHeight >= innerWidth;") is True, "a full-screen portrait window")
    screen.wait(lambda: screen.count(SCREEN + "//*[@aria-roledescription='carrusel']") == 1, "the banner strip")
    screen.record()
    asked = screen.value("return matchMedia('(prefers-reduced-motion: reduce)').matches;")
    shown = slide(screen)
    start = screen.now()
    turned = watch(lambda: turns(screen, start), lambda seen: not seen, STILL_WATCH, POLL)
    pause = screen.count(button("Pausar banners"))
    screen.tap(button("Ver banner 3: Promoción 3"))
    chosen = wait_true(lambda: slide(screen) == "3 de 3", WAIT, POLL)
    screen.screenshot("banners-reduced-motion")
    check("with the desktop's animations off the strip stays still (watched %d s), has no pause button, and a dot "
          "still chooses" % STILL_WATCH,
          asked is True and shown == "1 de 3" and not turned and pause == 0 and chosen is True,
          (asked, shown, turned, pause, slide(screen)))


def layouts(screen):
    screen.resize(*WIDE)
    for name in ("Agregar Latte", "Agregar Concha"):
        screen.tap(button(name))
    screen.wait(lambda: len(screen.state()["lines"]) == 2, "two lines in the order")
    with open(WINDOW_CONFIG) as config:
        window = json.load(config)["windows"][0]
    for width, height in WINDOWS:
        for shape in ((width, height), (height, width)):
            if shape[0] < window["minWidth"] or shape[1] < window["minHeight"]:
                print("skip %d x %d: under the window's least size, %d x %d"
                      % (shape + (window["minWidth"], window["minHeight"])), flush=True)
                continue
            screen.resize(*shape)
            seen = screen.value(LAYOUT % {"width": shape[0], "least": MIN_TOUCH_PX, "dot": MIN_DOT_WIDTH_PX})
            screen.screenshot("layout-%dx%d" % shape)
            rule = ordering_layout(*shape)
            label = "%d x %d" % shape
            if not isinstance(seen, dict) or "error" in seen:
                check("%s: the layout is read" % label, False, seen)
                continue
            shown = {key: seen[key] for key in rule}
            check("%s: the order panel, grid, header, language mark and banner strip follow the layout rule" % label,
                  shown == rule, (shown, rule))
            check("%s: the lines show in the column, the dock opens them; nothing overflows; no button under %d px "
                  "(the banner dots %d px wide)" % (label, MIN_TOUCH_PX, MIN_DOT_WIDTH_PX),
                  seen["linesShown"] == (rule["panel"] == "column") and seen["expandShown"] == (rule["panel"] == "dock")
                  and seen["overflow"] <= 0 and seen["smallTargets"] == [], seen)
    screen.resize(*PORTRAIT)
    screen.tap(button("Ver pedido"))
    opened = wait_true(lambda: screen.count("//*[@role='dialog']//*[normalize-space()='Seguir eligiendo']") == 1,
                       WAIT, POLL)
    screen.screenshot("order-dialog-portrait")
    screen.tap("//*[@role='dialog']//button[normalize-space()='Seguir eligiendo']")
    screen.tap(button("Cancelar pedido"))
    emptied = wait_true(lambda: screen.state()["lines"] == [], WAIT, POLL)
    check("in the dock \"Ver pedido\" opens the order's lines, and \"Cancelar pedido\" empties it",
          opened is True and emptied is True, screen.state())


def main():
    with terminal_world("quolvane-ordering-", ["personal"]) as world:
        env, printer = world.env, world.printer
        screen = None
        try:
            service = Service(world.fake)
            screen = Screen(env, printer)
            screen.resize(*WIDE)
            screen.screenshot("menu-wide")
            for section in (browse_and_search, build_order, lambda s: pay_and_return(s, service), idle_reset,
                            carousel, layouts):
                try:
                    section(screen)
                except Exception as error:  # this part did not run through: one failure with its reason
                    check("the part %s runs to its end" % getattr(section, "__name__", "payment"), False,
                          failure_text(error))
            screen.close()
            screen = None
            # The same terminal again, with the desktop asking for reduced motion.
            settings = os.path.join(env["XDG_CONFIG_HOME"], "gtk-3.0")
            os.makedirs(settings, exist_ok=True)
            with open(os.path.join(settings, "settings.ini"), "w") as out:
                out.write("[Settings]\ngtk-enable-animations=false\n")
            screen = Screen(env, printer)
            reduced_motion(screen)
        except Exception as error:  # the suite did not run through: one failure with its reason
            check("the ordering suite runs to its end", False, failure_text(error))
        finally:
            if screen is not None:
                screen.close()


if __name__ == "__main__":
    main()
