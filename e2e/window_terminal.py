#!/usr/bin/env python3
"""The whole terminal in the real window of the test build, as its operator and its customers meet it,
against the fake service, a loopback network printer and a window manager (openbox): a fresh start pairs
with a code typed in lower case, the identity goes to the keyring and never to the page's storage, the
operator sets a PIN and opens terminal mode (full screen, no context menu, a close asks for the PIN, five
wrong PINs block), customers pay by card and at the counter with one ticket each, a cancelled card order
is listed for review, a killed terminal comes back full screen with its unsent order (also when killed
the moment a tap's count shows, so right after its save returned), a terminal that
cannot reach the service at start stays on the staff screen, one closed from its settings and started with
its data on a full disk stays on the locked staff screen (full screen, above, a close asks for the PIN), an
"online" event verifies the pairing once, and the page can neither leave its origin nor open windows.
Screenshots in OUTPUT_DIR.

Usage (inside xvfb-run and a D-Bus session with an unlocked keyring; openbox started here):
  window_terminal.py PROGRAM OUTPUT_DIR
Last line: "N passed, N failed".
"""
import base64
import errno
import glob
import json
import math
import os
import re
import shutil
import signal
import subprocess
import time
import urllib.error
import urllib.request

from window_test import (OUTPUT, PAIRING_CODE, PROGRAM, Driver, check, until, watch, window_geometry, window_ids,
                         wm_state)
from window_world import suite_failed, terminal_world

TITLE = "Quolvane Orvix"
DEFAULT_NAME = "Orvix 1"
TYPED_CODE = " ".join(PAIRING_CODE[i:i + 4] for i in range(0, 12, 4)).lower()
SHOWN_CODE = "-".join(PAIRING_CODE[i:i + 4] for i in range(0, 12, 4))
PIN = "246810"
WRONG_PIN = "135790"
WRONG_PIN_TEXT = "El PIN no es correcto."
PIN_SAVED_TEXT = "PIN guardado en este equipo."
BLOCKED_TEXT = "Espera un momento antes de volver a intentar el PIN."
PIN_BLOCK_SECONDS = 60
STAFF_TITLE = "En este momento no podemos tomar tu pedido"
CONTEXT_PATH = "/api/orvix/context"
CLOSE_LABEL = "Cerrar Quolvane Orvix"
# The start's check on a full disk: the store's own sentence.
DISK_FULL_START = "El disco de este equipo está lleno"
# Room left on the small file system beside a copy of the data, before the filler takes it.
FULL_DISK_ROOM_KB = 2048
FILL_CHUNK = 64 * 1024
WAIT = 30
# Sends of one input before a check gives up on the page seeing it.
INPUT_TRIES = 3
# The start check gives up on a stalled service after 25 s; the wait ends once the staff screen shows, and
# allows for a loaded machine's start around that limit (beside a full run's other suites it took over 60 s).
STALLED_START_WAIT = 180
POLL = 0.2
# Long enough for a stray second ticket or request to have arrived.
SETTLE = 2
SHOT_ATTEMPTS = 5
# Polls in a row at one size before the window counts as still.
STILL_POLLS = 3
# Room around a pressed control's row for its focus ring.
PRESSED_MARGIN = 8

RESULT = "document.querySelector('[aria-label=\"Resultado del pedido\"]')"
PROCESSING_TEXT = "Procesando. Espera un momento…"
# What the checkout shows of an order found locked: never while the customer's own payment runs.
LOCKED_ORDER_TEXTS = [
    "Este pedido necesita comprobarse antes de continuar. Pide ayuda al personal.",
    "No vuelvas a pagar ni entregues este pedido en otra caja mientras se comprueba.",
    "Solicitar ayuda al personal",
    "Comprobar pago",
    "Cancelar pedido",
    "El pago está confirmado. Completa la recuperación del pedido.",
]

# Records every text the checkout shows, from before a tap: an observer runs after each change the page
# makes, before the window can draw it, so no state that could reach the screen is missed.
CHECKOUT_RECORDER = """
window.__checkoutTexts = [];
let last = null;
const record = () => {
  const now = document.querySelector('.orvix-checkout')?.textContent ?? '';
  if (now !== last) window.__checkoutTexts.push(now);
  last = now;
};
record();
window.__checkoutRecorder = new MutationObserver(record);
window.__checkoutRecorder.observe(document.body, {subtree: true, childList: true, attributes: true, characterData: true});
"""

# Page helpers: elements by their visible text or label, as a person finds them.
HELPERS = """
const visible = (element) => !!element && element.getClientRects().length > 0;
const named = (element) => (element.getAttribute('aria-label') ?? element.textContent).trim();
const buttons = () => [...document.querySelectorAll('button')].filter(visible);
const button = (name) => buttons().find((element) => named(element) === name || element.textContent.trim() === name);
const buttonStarting = (start) => buttons().find((element) => named(element).startsWith(start));
const text = () => document.body.innerText;
const dialog = () => document.querySelector('[role=dialog]');
const alerts = () => [...document.querySelectorAll('[role=alert]')].map((element) => element.textContent.trim());
"""


class Terminal:
    """One run of the program under WebDriver, and what the test does with it."""

    def __init__(self, env):
        self.driver = Driver(env)
        self.route = "/session/%s" % self.driver.session

    def js(self, body):
        try:
            answer = self.driver.run(HELPERS + body)
        except urllib.error.HTTPError as error:
            raise RuntimeError("the driver failed: %s" % error.read().decode(errors="replace")[:300]) from None
        if not answer.get("ok"):
            raise RuntimeError("page script failed: %r" % (answer,))
        return answer["value"]

    def wait(self, condition, what, timeout=WAIT):
        """Polls a page expression until it is true."""
        deadline = time.time() + timeout
        while True:
            try:
                value = self.js("return !!(" + condition + ");")
            except (RuntimeError, OSError):
                value = False
            if value:
                return True
            if time.time() > deadline:
                raise RuntimeError("waited for %s; the page shows: %r" % (what, self.js("return text();")[:600]))
            time.sleep(POLL)

    def find(self, xpath):
        deadline = time.time() + WAIT
        while True:
            found = self.driver.call("POST", self.route + "/elements", {"using": "xpath", "value": xpath})["value"]
            if found:
                return next(iter(found[0].values()))
            if time.time() > deadline:
                raise RuntimeError("nothing matches %s" % xpath)
            time.sleep(POLL)

    def type(self, xpath, text):
        """Types through WebDriver, key by key, as the keyboard would."""
        element = self.find(xpath)
        # A field shows before it takes input (disabled while its form loads or saves).
        editable = lambda: self.driver.call("GET", self.route + "/element/%s/enabled" % element)["value"]
        if until(editable, bool, WAIT) is not True:
            raise RuntimeError("the field %s stayed disabled; the page shows: %r" % (xpath, self.js("return text();")[:600]))
        self.driver.call("POST", self.route + "/element/%s/clear" % element, {})
        self.driver.call("POST", self.route + "/element/%s/value" % element, {"text": text})

    def tap(self, name, within="//"):
        """A real click on the enabled button of that name, once it shows."""
        # XPath has no escapes: the name goes in as it is written ("revisión", not "revisi\\u00f3n").
        literal = json.dumps(name, ensure_ascii=False)
        xpath = "%sbutton[normalize-space()=%s or @aria-label=%s]" % (within, literal, literal)
        deadline = time.time() + WAIT
        while True:
            found = self.driver.call("POST", self.route + "/elements", {"using": "xpath", "value": xpath})["value"]
            for element in found:
                element_id = next(iter(element.values()))
                if self.driver.call("GET", self.route + "/element/%s/enabled" % element_id)["value"]:
                    self.driver.call("POST", self.route + "/element/%s/click" % element_id, {})
                    return
            if time.time() > deadline:
                raise RuntimeError("no enabled button %r; the page shows: %r" % (name, self.js("return text();")[:600]))
            time.sleep(POLL)

    def shot(self, name):
        """The page as the driver sees it, and the whole screen (the window manager's view)."""
        for _ in range(SHOT_ATTEMPTS):
            try:
                shot = self.driver.call("GET", self.route + "/screenshot").get("value", "")
                break
            except urllib.error.HTTPError:
                time.sleep(0.5)
        else:
            shot = ""
        with open(os.path.join(OUTPUT, "terminal-%s.png" % name), "wb") as out:
            out.write(base64.b64decode(shot))
        subprocess.run(["import", "-window", "root", os.path.join(OUTPUT, "terminal-%s-screen.png" % name)],
                       check=False, capture_output=True)

    def window(self):
        ids = window_ids(TITLE)
        return ids[0] if ids else None

    def full_screen(self):
        window = self.window()
        return window is not None and "_NET_WM_STATE_FULLSCREEN" in wm_state(window)

    def wait_full_screen(self, wanted, timeout=WAIT):
        return until(self.full_screen, lambda full: full == wanted, timeout) == wanted

    def size(self):
        """The window's size and the page's, or None while either cannot be read."""
        window = self.window()
        if window is None:
            return None
        try:
            inner = self.js("return [innerWidth, innerHeight];")
        except (RuntimeError, OSError):
            return None
        geometry = window_geometry(window)
        return geometry.get("Width"), geometry.get("Height"), tuple(inner)

    def wait_still(self, what, timeout=WAIT):
        """Waits until the window and the page it shows keep one size over a few polls: a click computed on a
        layout the window manager is still resizing can land on a neighbouring button."""
        seen = []

        def sizes():
            seen.append(self.size())
            del seen[:-STILL_POLLS]
            return list(seen)

        def still(last):
            return len(last) == STILL_POLLS and last[0] is not None and len(set(last)) == 1

        last = until(sizes, still, timeout)
        if not still(last):
            raise RuntimeError("waited for %s to keep one size; last sizes %r" % (what, last))

    def program_pids(self):
        found = subprocess.run(["pgrep", "-g", str(self.driver.process.pid), "-f", PROGRAM],
                               capture_output=True, text=True).stdout
        return [int(pid) for pid in found.split()]

    def kill(self):
        """Ends the program at once, as a power cut would; then the driver."""
        for pid in self.program_pids():
            os.kill(pid, signal.SIGKILL)
        deadline = time.time() + WAIT
        while self.driver.program_running() and time.time() < deadline:
            time.sleep(POLL)
        self.close()

    def close(self):
        self.driver.close()


def xdotool(*arguments):
    subprocess.run(["xdotool", *arguments], check=False, capture_output=True)


# A quick typist's pace, in milliseconds per key.
KEY_DELAY_MS = 30


def typed_as_shown(terminal, xpath, text, shown):
    """Focuses the field the moment it shows and types into it with real X keys; answers what the field
    shows once it shows `shown` or the wait is over."""
    element = terminal.find(xpath)
    terminal.driver.call("POST", terminal.route + "/element/%s/click" % element, {})
    xdotool("type", "--delay", str(KEY_DELAY_MS), text)
    read = lambda: terminal.driver.call("GET", terminal.route + "/element/%s/property/value" % element)["value"]
    return until(read, lambda value: value == shown, WAIT, POLL)


def choose_section(terminal, label):
    """Opens a settings section once the window holds still, and waits until the section is the one shown."""
    terminal.wait_still("the settings window")
    terminal.tap(label, within="//nav//")
    terminal.wait("[...document.querySelectorAll('nav [aria-current=page]')].some((n) => n.textContent.trim() === %r)"
                  % label, "the section %r" % label)


def pairing(terminal):
    terminal.wait("button('Vincular Orvix')", "the pairing form")
    form = terminal.js("""return {name: [...document.querySelectorAll('input')][0].value,
                                  alerts: alerts(), disabled: button('Vincular Orvix').disabled};""")
    check("a fresh start shows the pairing form with the name \"Orvix 1\", no error and the button off",
          form == {"name": DEFAULT_NAME, "alerts": [], "disabled": True}, form)
    terminal.shot("pairing")
    terminal.type("//input[contains(@class, 'orvix-pairing-input')]", TYPED_CODE)
    shown = terminal.js("return document.querySelector('.orvix-pairing-input').value;")
    check("the code typed in lower case with spaces shows upper case in groups of four", shown == SHOWN_CODE, shown)
    terminal.shot("pairing-code")
    terminal.tap("Vincular Orvix")
    terminal.wait("document.querySelector('.orvix-app-settings header strong')?.textContent === %r" % DEFAULT_NAME,
                  "the paired terminal's settings")
    header = terminal.js("return document.querySelector('.orvix-app-settings header').innerText;")
    check("pairing opens the settings with the terminal's name, its tenant and branch",
          DEFAULT_NAME in header and " · " in header, header)
    terminal.shot("settings")


def identity_in_keyring(terminal):
    stored = subprocess.run(["secret-tool", "lookup", "user", "orvix-device"], capture_output=True, text=True).stdout
    try:
        secret = json.loads(stored)["secret"]
    except (ValueError, KeyError, TypeError):
        secret = None
    storage = terminal.js("""
        const all = [];
        for (const store of [localStorage, sessionStorage]) {
          for (let i = 0; i < store.length; i += 1) all.push(store.key(i), store.getItem(store.key(i)));
        }
        return all.join('\\n');""")
    check("the terminal's identity is in the keyring and its secret nowhere in the page's storage",
          bool(secret) and secret not in storage and PAIRING_CODE not in storage, (bool(secret), len(storage)))


def choose_connection(terminal, mode):
    terminal.js("""
        const select = [...document.querySelectorAll('.printer-settings label')]
          .find((label) => label.querySelector('span')?.textContent === 'Conexión de impresora').querySelector('select');
        select.value = %r;
        select.dispatchEvent(new Event('change', {bubbles: true}));""" % mode)


PRINTER_ADDRESS = "//label[span[normalize-space()='Dirección IP de la impresora']]//input"


def keys_as_forms_show(terminal, fake):
    """Keys typed at a quick typist's pace from the moment a field shows all arrive: the pairing code right
    after "Vincular de nuevo", the printer's address right after the network connection is chosen."""
    fake.control("/faults", {"path": CONTEXT_PATH, "mode": "reply", "status": 401, "body": ""})
    terminal.js("window.dispatchEvent(new Event('online'));")
    terminal.wait("button('Vincular de nuevo') && !button('Vincular de nuevo').disabled", "\"Vincular de nuevo\"")
    terminal.tap("Vincular de nuevo")
    code = typed_as_shown(terminal, "//input[contains(@class, 'orvix-pairing-input')]", PAIRING_CODE.lower(),
                          SHOWN_CODE)
    check("a pairing code typed at %d ms a key right after \"Vincular de nuevo\" arrives whole" % KEY_DELAY_MS,
          code == SHOWN_CODE, code)
    terminal.tap("Vincular Orvix")
    terminal.wait("document.querySelector('.orvix-app-settings nav') && !button('Vincular de nuevo')",
                  "the settings paired again")

    choose_section(terminal, "Tickets e impresora")
    terminal.wait("document.querySelector('.printer-settings')", "the printer section")
    choose_connection(terminal, "tcp")
    address = typed_as_shown(terminal, PRINTER_ADDRESS, "127.0.0.1", "127.0.0.1")
    check("a printer address typed at %d ms a key right after its field shows arrives whole" % KEY_DELAY_MS,
          address == "127.0.0.1", address)


PRINTER_PORT = "//label[span[normalize-space()='Puerto de impresión']]//input"
CLICK_TRIALS = 10
TYPED_ADDRESS = "127.0.0.1"
# Counts the trusted keys and clicks that reach the page: a trial is read once all it sent has arrived.
INPUT_COUNTER = """
window.__inputs = 0;
if (!window.__inputCounting) {
  window.__inputCounting = true;
  for (const type of ['keyup', 'mouseup']) {
    window.addEventListener(type, (event) => { if (event.isTrusted) window.__inputs += 1; }, true);
  }
}"""


def screen_point(terminal, xpath):
    """The middle of an element on the X screen."""
    box = terminal.js("""const box = document.evaluate(%s, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null)
                           .singleNodeValue.getBoundingClientRect();
                         return [box.left + box.width / 2, box.top + box.height / 2];""" % json.dumps(xpath))
    geometry = window_geometry(terminal.window())
    return (str(int(geometry["Absolute upper-left X"]) + round(box[0])),
            str(int(geometry["Absolute upper-left Y"]) + round(box[1])))


# The address and port fields, their values as the page holds them, and both emptied through the page's input events.
FIELDS = ("[%s, %s].map((path) => document.evaluate(path, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, "
          "null).singleNodeValue)" % (json.dumps(PRINTER_ADDRESS), json.dumps(PRINTER_PORT)))
FIELD_VALUES = FIELDS + ".map((field) => field.value)"
EMPTY_FIELDS = """
const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
for (const field of %s) {
  setValue.call(field, '');
  field.dispatchEvent(new Event('input', {bubbles: true}));
}""" % FIELDS


def keys_before_a_click(terminal):
    """An address typed with real X keys at a quick typist's pace, the next field clicked the moment the last
    key is out: every key stays in the field it was typed into, in order (the printer section is open on its
    network connection)."""
    address, port = screen_point(terminal, PRINTER_ADDRESS), screen_point(terminal, PRINTER_PORT)
    misplaced = []
    for _ in range(CLICK_TRIALS):
        terminal.js(EMPTY_FIELDS)
        terminal.wait(FIELD_VALUES + ".join('') === ''", "the emptied fields")
        xdotool("mousemove", *address, "click", "1")
        terminal.wait("document.activeElement === %s[0]" % FIELDS, "the address field's focus")
        terminal.js(INPUT_COUNTER)
        xdotool("type", "--delay", str(KEY_DELAY_MS), TYPED_ADDRESS)
        xdotool("mousemove", *port, "click", "1")
        # Read once the page has had every key's release and the click's, or the wait is over.
        until(lambda: terminal.js("return window.__inputs;"), lambda count: count > len(TYPED_ADDRESS), WAIT)
        values = terminal.js("return %s;" % FIELD_VALUES)
        if values != [TYPED_ADDRESS, ""]:
            misplaced.append(values)
    check("an address typed at %d ms a key, the next field clicked at once: every key in its field (%d trials)"
          % (KEY_DELAY_MS, CLICK_TRIALS), not misplaced, "%d misplaced: %r" % (len(misplaced), misplaced))


def printer_settings(terminal, printer):
    choose_section(terminal, "Tickets e impresora")
    terminal.wait("document.querySelector('.printer-settings')", "the printer section")
    choose_connection(terminal, "tcp")
    terminal.type(PRINTER_ADDRESS, "127.0.0.1")
    terminal.type("//label[span[normalize-space()='Puerto de impresión']]//input", str(printer.port))
    if not terminal.js("return [...document.querySelectorAll('.printer-settings-check input')][0].checked;"):
        terminal.js("[...document.querySelectorAll('.printer-settings-check input')][0].click();")
    terminal.tap("Guardar impresora")
    terminal.wait("document.querySelector('.printer-settings-status')", "the saved printer")


def context_menu_counts(terminal):
    """How many context-menu and Shift+F10 events reached the document since the counters were set."""
    return terminal.js("return [window.__menus ?? -1, window.__menuKeys ?? -1];")


def set_menu_counters(terminal):
    """Counts what opens a menu, and the releases that follow it: the right button's and F10's release reach
    the document in terminal mode too, and come after the menu's own event."""
    terminal.js("""
        window.__menus = 0; window.__menuKeys = 0; window.__rightReleases = 0; window.__f10Releases = 0;
        if (!window.__menuCounting) {
          window.__menuCounting = true;
          document.addEventListener('contextmenu', (event) => { window.__menus += 1; event.preventDefault(); });
          document.addEventListener('keydown', (event) => {
            if (event.key === 'ContextMenu' || (event.key === 'F10' && event.shiftKey)) window.__menuKeys += 1;
          });
          document.addEventListener('mouseup', (event) => { if (event.button === 2) window.__rightReleases += 1; });
          document.addEventListener('keyup', (event) => { if (event.key === 'F10') window.__f10Releases += 1; });
        }""")


def sent_until_seen(terminal, send, seen, what):
    """Sends input until the page has seen it: on a busy machine a window just shown or made full screen may
    not take the first one (it goes to the screen behind it). Every one sent counts for what it may open."""
    for _ in range(INPUT_TRIES - 1):
        send()
        try:
            terminal.wait(seen, what, timeout=WAIT / INPUT_TRIES)
            return
        except RuntimeError:
            pass
    send()
    terminal.wait(seen, what)


def right_click_and_menu_key(terminal):
    """A right click, then Shift+F10, each sent once the page has had the one before."""
    xdotool("mousemove", "960", "540")
    sent_until_seen(terminal, lambda: xdotool("click", "3"), "window.__rightReleases >= 1",
                    "the right click's release in the page")
    xdotool("key", "Escape")
    sent_until_seen(terminal, lambda: xdotool("key", "shift+F10"), "window.__f10Releases >= 1",
                    "the release of Shift+F10 in the page")
    xdotool("key", "Escape")


# The suite's screen (window_terminal.sh) and the recorder it builds.
SCREEN = (1920, 1080)
FRAME_RECORDER = os.environ.get("QUOLVANE_FRAME_RECORDER", "")


def screen_colour(x, y):
    """The colour of one pixel of the X screen, as "#rrggbb"."""
    shown = subprocess.run(["import", "-window", "root", "-crop", "1x1+%d+%d" % (x, y), "-depth", "8", "txt:-"],
                           capture_output=True, text=True).stdout
    found = re.search(r"#[0-9A-Fa-f]{6}", shown)
    return found.group(0).lower() if found else None


def css_hex(colour):
    """A computed CSS colour ("rgb(248, 247, 252)") as "#rrggbb"."""
    return "#" + "".join("%02x" % int(channel) for channel in re.findall(r"\d+", colour)[:3])


def pressed_area(terminal, window, name):
    """The screen area of the row of actions that holds the named button, with room for a focus ring: a tap
    shows the button pressed and greys the row's actions while terminal mode opens, and nothing else. Scrolls
    the row into view and answers once the screen shows the button there."""
    row = terminal.js("""
        const pressed = button(%s);
        pressed.scrollIntoView({block: 'nearest', behavior: 'instant'});
        const boxes = [...pressed.parentElement.querySelectorAll('button')].map((b) => b.getBoundingClientRect());
        const face = pressed.getBoundingClientRect();
        return {left: Math.min(...boxes.map((b) => b.left)), top: Math.min(...boxes.map((b) => b.top)),
                right: Math.max(...boxes.map((b) => b.right)), bottom: Math.max(...boxes.map((b) => b.bottom)),
                faceX: face.left + 6, faceY: face.top + face.height / 2,
                colour: getComputedStyle(pressed).backgroundColor};""" % json.dumps(name))
    geometry = window_geometry(window)
    x, y = int(geometry.get("Absolute upper-left X", "0")), int(geometry.get("Absolute upper-left Y", "0"))
    # The scrolled frame reaches the screen later than the page says it drew it.
    face = (x + round(row["faceX"]), y + round(row["faceY"]))
    shown = until(lambda: screen_colour(*face), lambda colour: colour == css_hex(row["colour"]), WAIT)
    if shown != css_hex(row["colour"]):
        raise RuntimeError("the screen never showed %r at %r: %r" % (name, face, shown))
    left, top = math.floor(row["left"]) - PRESSED_MARGIN, math.floor(row["top"]) - PRESSED_MARGIN
    return [x + left, y + top, math.ceil(row["right"]) + PRESSED_MARGIN - left,
            math.ceil(row["bottom"]) + PRESSED_MARGIN - top]


class FrameRecording:
    """The screen recorded frame by frame from now, each frame told by what it shows; the operator's screen may
    change in the pressed area alone, and a plain frame must be the page's own background."""

    def __init__(self, window, pressed, background):
        self.background = background
        geometry = window_geometry(window)
        place = [geometry.get(key, "0") for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height")]
        frames = os.path.join(OUTPUT, "terminal-open-frames")
        os.makedirs(frames, exist_ok=True)
        # Frames kept by an earlier run would read as this one's.
        for kept in glob.glob(os.path.join(frames, "frame-*.ppm")):
            os.remove(kept)
        self.process = subprocess.Popen([FRAME_RECORDER, *map(str, SCREEN), *place, frames, *map(str, pressed)],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        started = self.process.stdout.readline().strip()
        if started != "recording":
            self.process.kill()
            raise RuntimeError("the frame recorder did not start: %r" % started)

    def stop_once_full(self):
        """Stops the settle period after a frame drawn over the full screen was recorded, or once the wait
        is over without one."""
        answer, _ = self.process.communicate("full %d %d\n" % (WAIT * 1000, SETTLE * 1000), timeout=2 * WAIT)
        return json.loads(answer.strip().splitlines()[-1])


def open_terminal_mode(terminal):
    choose_section(terminal, "Autoservicio")
    terminal.wait("button('Guardar PIN') || button('Abrir Orvix')", "the self-service section")
    if terminal.js("return !!button('Guardar PIN');"):
        fields = "//section[contains(@class, 'orvix-settings')]//input[@type='password']"
        terminal.type("(%s)[1]" % fields, PIN)
        terminal.type("(%s)[2]" % fields, PIN)
        terminal.tap("Guardar PIN")
        terminal.wait("button('Abrir Orvix') && !button('Abrir Orvix').disabled && text().includes(%r)"
                      % PIN_SAVED_TEXT, "the saved PIN")
    # A right click and Shift+F10 still reach the page while terminal mode is off.
    set_menu_counters(terminal)
    right_click_and_menu_key(terminal)
    before = context_menu_counts(terminal)
    window = terminal.window()
    background = css_hex(terminal.js("return getComputedStyle(document.body).backgroundColor;"))
    recording = FrameRecording(window, pressed_area(terminal, window, "Abrir Orvix"), background)
    terminal.tap("Abrir Orvix")
    return before, recording


def terminal_mode_checks(terminal, menus_before, recording):
    full = terminal.wait_full_screen(True)
    terminal.wait("document.querySelector('.orvix-product')", "the ordering screen")
    # The window uncovers the menu a few frames after the page drew it: the recorder waits for it on screen.
    recorded = recording.stop_once_full()
    with open(os.path.join(OUTPUT, "terminal-open-frames", "frames.json"), "w") as out:
        json.dump(recorded, out)
    kinds = [frame["kind"] for frame in recorded.get("frames", [])]
    changed = next((index for index, kind in enumerate(kinds) if kind != "start"), len(kinds))
    plain = {frame.get("colour") for frame in recorded.get("frames", []) if frame["kind"] == "plain"}
    check("\"Abrir Orvix\" shows, frame by frame, only the operator's screen, then the full-screen menu (or the "
          "page's own bare background %s between them)" % recording.background,
          "error" not in recorded and not recorded.get("overflow") and changed < len(kinds) and kinds[-1] == "full"
          and all(kind in ("plain", "full") for kind in kinds[changed:]) and plain <= {recording.background},
          recorded)
    terminal.shot("ordering")
    check("\"Abrir Orvix\" turns the window full screen and shows the ordering screen", full,
          wm_state(terminal.window() or "0"))
    set_menu_counters(terminal)
    right_click_and_menu_key(terminal)
    after = context_menu_counts(terminal)
    check("a right click and Shift+F10 reach nothing in terminal mode, and reach the page outside it",
          after == [0, 0] and menus_before[0] >= 1 and menus_before[1] >= 1, (menus_before, after))
    terminal.shot("no-context-menu")

    subprocess.run(["wmctrl", "-i", "-c", terminal.window()], check=False)
    terminal.wait("dialog() && dialog().innerText.includes('Acceso del operador')", "the PIN dialog")
    stays = lambda: {"running": terminal.driver.program_running(), "window": terminal.window() is not None,
                     "full screen": terminal.full_screen()}
    stayed = watch(stays, lambda seen: all(seen.values()), SETTLE)
    check("a window-manager close opens the PIN dialog and the window stays, full screen (watched %d s)" % SETTLE,
          all(stayed.values()), stayed)
    terminal.shot("close-asks-pin")


def enter_pin(terminal, pin):
    terminal.type("//*[@role='dialog']//input", pin)
    terminal.tap("Salir de Orvix", "//*[@role='dialog']//")


def wrong_pins_block(terminal):
    """Five wrong PINs: the fifth blocks, so even the right one is refused. Answers when the block began."""
    seen = []
    for attempt in range(5):
        enter_pin(terminal, WRONG_PIN)
        terminal.wait("dialog() && dialog().innerText.includes(%r) && !dialog().getAttribute('aria-busy')?.includes('true')"
                      % WRONG_PIN_TEXT, "wrong PIN %d" % (attempt + 1))
        terminal.wait("!document.querySelector('[role=dialog] [aria-busy=true]') && "
                      "[...dialog().querySelectorAll('button')].every((b) => !b.textContent.includes('Verificando'))",
                      "the dialog at rest")
        seen.append(terminal.js("return alerts();"))
    blocked_at = time.time()
    enter_pin(terminal, PIN)
    terminal.wait("dialog() && dialog().innerText.includes(%r)" % BLOCKED_TEXT, "the block")
    terminal.shot("pin-blocked")
    check("five wrong PINs block: the right PIN is refused for a minute and the window stays full screen",
          terminal.full_screen() and all(WRONG_PIN_TEXT in alert for alert in seen[-1]), seen)
    terminal.tap("Cerrar ventana", "//*[@role='dialog']//")
    terminal.wait("!dialog()", "the closed dialog")
    return blocked_at


def add_product(terminal):
    terminal.wait("document.querySelector('.orvix-product:not([disabled])')", "a product to add")
    terminal.js("document.querySelector('.orvix-product:not([disabled])').click();")
    terminal.wait("buttonStarting('Continuar al pago') && !buttonStarting('Continuar al pago').disabled",
                  "the order's total")


def to_checkout(terminal):
    terminal.js("buttonStarting('Continuar al pago').click();")
    terminal.wait("button('Pagar con tarjeta') || button('Pagar en caja')", "the checkout")


def tickets_printed(printer, before, count=1):
    """Waits for `count` tickets more than `before`, then watches the settle period for another; answers how
    many more were printed."""
    more = lambda: len(printer.tickets) - before
    until(more, lambda printed: printed >= count, WAIT, POLL)
    return watch(more, lambda printed: printed <= count, SETTLE, POLL)


def recorded_payment(terminal, button, what):
    """Taps the way to pay with every text of the checkout recorded, change by change, until the result shows;
    checks that the customer saw the payment's progress and never the texts of a locked order."""
    terminal.js(CHECKOUT_RECORDER)
    terminal.tap(button)
    terminal.wait(RESULT, "the %s's result" % what)
    texts = terminal.js("window.__checkoutRecorder.disconnect(); return window.__checkoutTexts;")
    locked = [text for text in LOCKED_ORDER_TEXTS if any(text in shown for shown in texts)]
    check("%s, recorded change by change (%d states): \"%s\" and never a locked order's text"
          % (what, len(texts), PROCESSING_TEXT), not locked and any(PROCESSING_TEXT in shown for shown in texts),
          {"locked texts": locked, "states": texts})


def card_and_counter_sales(terminal, fake, printer):
    fake.control("/card-provider/outcomes", {"outcomes": [{"outcome": "approved"}]})
    before = len(printer.tickets)
    add_product(terminal)
    to_checkout(terminal)
    recorded_payment(terminal, "Pagar con tarjeta", "an approved card payment")
    terminal.shot("card-paid")
    sales = [s for s in fake.control("/sales") if any(p.get("status") == "completed" for p in s.get("payments", []))]
    printed = tickets_printed(printer, before)
    check("a customer pays by card: one sale with its completed payment, one ticket printed",
          len(sales) == 1 and printed == 1, (len(sales), printed))

    terminal.js("buttonStarting('Hacer otro pedido').click();")
    terminal.wait("document.querySelector('.orvix-product:not([disabled])') && !document.querySelector('[aria-label=\"Resultado del pedido\"]')",
                  "a new order")
    before = len(printer.tickets)
    add_product(terminal)
    to_checkout(terminal)
    recorded_payment(terminal, "Pagar en caja", "a counter payment")
    terminal.shot("counter")
    printed = tickets_printed(printer, before)
    check("a customer orders for the counter: one ticket printed, never a second", printed == 1, printed)
    terminal.js("buttonStarting('Hacer otro pedido').click();")
    terminal.wait("!document.querySelector('[aria-label=\"Resultado del pedido\"]')", "a new order")


def click_once_enabled(terminal, name):
    """Clicks the button once it is enabled, looking and clicking in one script of the page. The pending
    payment's check every 2 s greys its buttons out while it runs: a click sent apart from the look can land
    on the greyed-out button, where it does nothing."""
    clicked = until(lambda: terminal.js("const found = button(%s); if (!found || found.disabled) return false; "
                                        "found.click(); return true;" % json.dumps(name)), bool, WAIT, POLL)
    if not clicked:
        raise RuntimeError("no enabled button %r; the page shows: %r" % (name, terminal.js("return text();")[:600]))


def cancelled_card_order(terminal, fake):
    fake.control("/card-provider/outcomes", {"outcomes": [{"outcome": "pending"}]})
    add_product(terminal)
    to_checkout(terminal)
    terminal.tap("Pagar con tarjeta")
    click_once_enabled(terminal, "Cancelar pedido")
    terminal.wait("document.querySelector('[aria-label=\"Resultado de la cancelación\"]')", "the cancellation")
    terminal.shot("cancelled")


def leave_with_pin(terminal, blocked_at):
    wait = blocked_at + PIN_BLOCK_SECONDS + 2 - time.time()
    if wait > 0:
        time.sleep(wait)
    subprocess.run(["wmctrl", "-i", "-c", terminal.window()], check=False)
    terminal.wait("dialog()", "the PIN dialog")
    enter_pin(terminal, PIN)
    terminal.wait("document.querySelector('.orvix-app-settings')", "the settings after the PIN")
    windowed = terminal.wait_full_screen(False)
    terminal.shot("left-terminal-mode")
    check("after the block the right PIN leaves terminal mode: settings in a window that is not full screen",
          windowed, wm_state(terminal.window() or "0"))
    listed = terminal.wait("text().includes('Pedidos para revisión')", "the review list")
    terminal.js("document.querySelector('.orvix-recovery-cases')?.scrollIntoView();")
    terminal.shot("review-list")
    check("the cancelled card order is listed for review", listed, terminal.js("return text();")[-800:])


def online_verifies_once(terminal, fake):
    _delete(fake, "/requests")
    terminal.js("window.dispatchEvent(new Event('online'));")
    # Until the first request arrives (late on a busy machine), then the settle period for a second.
    sent = lambda: fake.control("/counts")["paths"]
    until(sent, lambda counts: counts.get(CONTEXT_PATH), WAIT, POLL)
    counts = watch(sent, lambda counts: counts.get(CONTEXT_PATH) == 1, SETTLE, POLL)
    check("an \"online\" event sends exactly one context request", counts.get(CONTEXT_PATH) == 1, counts)


def _delete(fake, path):
    request = urllib.request.Request("http://127.0.0.1:%d%s" % (fake.ready["controlPort"], path), method="DELETE")
    urllib.request.urlopen(request, timeout=WAIT).read()


def navigation_refused(terminal):
    before = len(window_ids(TITLE))
    opened = terminal.js("""
        const other = window.open('https://example.com/', '_blank');
        const link = Object.assign(document.createElement('a'), {href: 'https://example.com/', target: '_blank'});
        document.body.append(link); link.click(); link.remove();
        setTimeout(() => { window.__leaving = true; location.href = 'https://example.com/'; }, 50);
        return other === null;""")
    terminal.wait("window.__leaving", "the page's attempt to leave")

    def where():
        try:
            shown = terminal.js("return location.origin + '|' + !!document.querySelector('.orvix-app-settings');")
        except (RuntimeError, OSError) as error:
            shown = repr(error)
        return shown, len(window_ids(TITLE))

    stayed = watch(where, lambda seen: seen == ("app://localhost|true", before), SETTLE, POLL)
    check("navigation off the page and new windows are refused (watched %d s)" % SETTLE,
          opened is True and stayed == ("app://localhost|true", before), (opened, stayed, before))


def killed_in_terminal_mode(env, terminal):
    """Opens terminal mode with a line in the order, kills the program and starts it again."""
    terminal.tap("Abrir Orvix")
    terminal.wait("document.querySelector('.orvix-product:not([disabled])')", "the ordering screen")
    add_product(terminal)
    lines = terminal.js("return document.querySelector('.orvix-order-panel').innerText;")
    terminal.kill()
    restarted = Terminal(env)
    full = restarted.wait_full_screen(True, timeout=WAIT)
    restarted.wait("document.querySelector('.orvix-order-panel')", "the ordering screen after the restart")
    restarted.wait("buttonStarting('Continuar al pago') && !buttonStarting('Continuar al pago').disabled", "the kept order")
    kept = restarted.js("return document.querySelector('.orvix-order-panel').innerText;")
    restarted.shot("restarted")
    check("killed in terminal mode and started again: full screen at once, the unsent order found again",
          full and kept == lines, (full, lines, kept))
    return restarted


# Taps two products' cards (the first one again) and answers their labels and counts once both counts show:
# the order is published only after its save has returned.
TAP_TWO_UNTIL_SHOWN = """
const done = arguments[arguments.length - 1];
const cards = [...document.querySelectorAll('.orvix-product:not([disabled])')].slice(0, 2);
const count = (card) => Number(card.querySelector('.orvix-product-count')?.textContent ?? 0);
const wanted = cards.map((card) => [card.getAttribute('aria-label'), count(card) + 1]);
const card = (label) => [...document.querySelectorAll('.orvix-product')].find((c) => c.getAttribute('aria-label') === label);
// Each card is tapped once it takes taps, and watched until its new count shows.
const tap = (index, then) => {
  const [label, n] = wanted[index];
  if (!card(label) || card(label).disabled) return setTimeout(() => tap(index, then), 5);
  card(label).click();
  const watch = () => (card(label) && count(card(label)) === n ? then() : setTimeout(watch, 1));
  watch();
};
setTimeout(() => done(null), %d);
tap(0, () => tap(1, () => done(wanted)));
"""
CARD_COUNTS = """
return %s.map(([label]) => {
  const card = [...document.querySelectorAll('.orvix-product')].find((c) => c.getAttribute('aria-label') === label);
  return [label, Number(card?.querySelector('.orvix-product-count')?.textContent ?? 0)];
});
"""


def killed_right_after_a_tap(env, terminal):
    """Kills the program the moment a tap's count shows, and finds the tapped lines after the restart."""
    terminal.wait("document.querySelectorAll('.orvix-product:not([disabled])').length >= 2", "two products to tap")
    wanted = terminal.driver.call("POST", terminal.route + "/execute/async",
                                  {"script": TAP_TWO_UNTIL_SHOWN % (WAIT * 1000), "args": []})["value"]
    terminal.kill()
    restarted = Terminal(env)
    restarted.wait("document.querySelector('.orvix-order-panel') && document.querySelector('.orvix-product-count')",
                   "the ordering screen after the restart")
    kept = restarted.js(CARD_COUNTS % json.dumps(wanted or []))
    restarted.shot("restarted-after-tap")
    check("killed with SIGKILL the moment a tap's count shows: both tapped lines are there after the restart",
          wanted is not None and kept == wanted, (wanted, kept))
    return restarted


def service_down_at_start(env, terminal, fake):
    """Terminal mode stays recorded; the service does not answer at start."""
    terminal.kill()
    fake.control("/faults", {"path": CONTEXT_PATH, "mode": "stall"})
    restarted = Terminal(env)
    full = restarted.wait_full_screen(True)
    restarted.wait("document.querySelector('.zelto-startup.is-slow')", "the slow start's loader")
    restarted.shot("splash-slow")
    restarted.wait("text().includes(%r)" % STAFF_TITLE, "the staff screen", timeout=STALLED_START_WAIT)
    shown = restarted.js("return {pairing: !!document.querySelector('.orvix-activation'), retry: !!button('Volver a intentar')};")
    set_menu_counters(restarted)
    right_click_and_menu_key(restarted)
    menus = context_menu_counts(restarted)
    restarted.shot("staff-screen")
    check("without the service at start, terminal mode recorded: the staff screen full screen with a retry and "
          "no context menu, never the pairing form",
          full and restarted.full_screen() and shown == {"pairing": False, "retry": True} and menus == [0, 0],
          (full, shown, menus))
    restarted.tap("Volver a intentar")
    back = restarted.wait("document.querySelector('.orvix-order-panel')", "the ordering screen after the retry")
    check("the retry reaches the ordering screen once the service answers", back)
    return restarted


def fill_disk(folder):
    """Writes a file into the folder until its file system refuses more."""
    with open(os.path.join(folder, "filler"), "wb") as filler:
        try:
            while True:
                filler.write(b"\0" * FILL_CHUNK)
                filler.flush()
        except OSError as error:
            if error.errno != errno.ENOSPC:
                raise


def full_disk_after_a_clean_close(env, terminal):
    """Leaves terminal mode with the PIN, closes the program from its settings, and starts it again with its
    data on a file system that is full: the locked staff screen, full screen and above, never the pairing
    form. Ends both runs."""
    try:
        subprocess.run(["wmctrl", "-i", "-c", terminal.window()], check=False)
        terminal.wait("dialog()", "the PIN dialog")
        enter_pin(terminal, PIN)
        terminal.wait("document.querySelector('.orvix-app-settings')", "the settings after the PIN")
        terminal.wait_full_screen(False)
        try:
            terminal.tap(CLOSE_LABEL)
        except urllib.error.HTTPError:
            pass  # the click's answer is lost with the window it closed
        ended = until(terminal.driver.program_running, lambda running: not running, WAIT) is False
    finally:
        terminal.close()
    data = env["XDG_DATA_HOME"]
    used = int(subprocess.run(["du", "-sk", data], capture_output=True, text=True, check=True).stdout.split()[0])
    mount = os.path.join(os.path.dirname(data), "full-disk")
    os.makedirs(mount)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%dk" % (used + FULL_DISK_ROOM_KB), "tmpfs", mount], check=True)
    full_data = os.path.join(mount, "data")
    shutil.copytree(data, full_data)
    fill_disk(mount)
    restarted = Terminal(dict(env, XDG_DATA_HOME=full_data))
    try:
        restarted.wait("text().includes(%r)" % STAFF_TITLE, "the staff screen", timeout=STALLED_START_WAIT)
        full = restarted.wait_full_screen(True)
        shown = restarted.js("return {pairing: !!document.querySelector('.orvix-activation'), "
                             "reason: alerts().some((alert) => alert.includes(%r)), retry: !!button('Volver a intentar')};"
                             % DISK_FULL_START)
        above = "_NET_WM_STATE_ABOVE" in wm_state(restarted.window() or "0")
        restarted.shot("full-disk-start")
        check("closed cleanly from the settings and started on a full disk: the staff screen with the reason, full "
              "screen and above, never the pairing form",
              ended and full and above and shown == {"pairing": False, "reason": True, "retry": True},
              (ended, full, above, shown))
        subprocess.run(["wmctrl", "-i", "-c", restarted.window()], check=False)
        asked = restarted.wait("dialog()", "the PIN dialog")
        stays = watch(lambda: (restarted.window() is not None, restarted.full_screen()), lambda seen: seen == (True, True),
                      SETTLE, POLL)
        restarted.shot("full-disk-close")
        check("on that screen a window-manager close asks for the PIN and the window stays, full screen "
              "(watched %d s)" % SETTLE, asked and stays == (True, True), stays)
    finally:
        restarted.kill()
        subprocess.run(["umount", mount], check=False)


def main():
    with terminal_world("quolvane-terminal-", ["branch"]) as world:
        env, printer, fake = world.env, world.printer, world.fake
        terminal = None
        try:
            terminal = Terminal(env)
            pairing(terminal)
            identity_in_keyring(terminal)
            keys_as_forms_show(terminal, fake)
            keys_before_a_click(terminal)
            printer_settings(terminal, printer)
            menus_before, recording = open_terminal_mode(terminal)
            terminal_mode_checks(terminal, menus_before, recording)
            blocked_at = wrong_pins_block(terminal)
            card_and_counter_sales(terminal, fake, printer)
            cancelled_card_order(terminal, fake)
            leave_with_pin(terminal, blocked_at)
            online_verifies_once(terminal, fake)
            navigation_refused(terminal)
            terminal = killed_in_terminal_mode(env, terminal)
            terminal = killed_right_after_a_tap(env, terminal)
            terminal = service_down_at_start(env, terminal, fake)
            closing, terminal = terminal, None
            full_disk_after_a_clean_close(env, closing)
        except Exception as error:  # the suite did not run through
            suite_failed("terminal", terminal, error, "failure")
        finally:
            if terminal is not None:
                terminal.kill()


if __name__ == "__main__":
    main()
