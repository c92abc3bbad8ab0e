#!/usr/bin/env python3
"""The window's context menu outside terminal mode, and the start of a terminal whose business is not in pesos,
in the real window of the test build (Xvfb, openbox, WebKitGTK's WebDriver) against the fake service: a right
click or Shift+F10 in a text field opens the edit menu, whose last command selects the field's text; a right click
on the page itself opens nothing; once paired, a business in dollars stops the start with the currency text and
no ordering screen. Screenshots in OUTPUT_DIR.

Usage (inside xvfb-run and a D-Bus session with an unlocked keyring; openbox started here):
  window_menu.py PROGRAM OUTPUT_DIR
Last line: "N passed, N failed".
"""
import subprocess
import time

from window_terminal import Terminal, pairing, xdotool
from window_test import check, watch
from window_world import suite_failed, terminal_world

CURRENCY_TEXT = ("Esta versión de Zelto requiere una empresa configurada en MXN. No se convertirán precios "
                 "automáticamente.")
NAME_FIELD = "document.querySelectorAll('input')[0]"
WAIT = 30
POLL = 0.2
# How long a right click that must open nothing is watched for a menu.
SETTLE = 1


def popup_menus():
    """The viewable popup-menu windows on the screen (GTK marks its menus with that window type)."""
    tree = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True).stdout
    found = []
    for line in tree.splitlines():
        window = line.strip().split(" ")[0]
        if not window.startswith("0x"):
            continue
        kind = subprocess.run(["xprop", "-id", window, "_NET_WM_WINDOW_TYPE"], capture_output=True, text=True).stdout
        if "POPUP_MENU" not in kind:
            continue
        state = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True).stdout
        if "IsViewable" in state:
            found.append(window)
    return found


def wait_menus(wanted):
    deadline = time.time() + WAIT
    while bool(popup_menus()) != wanted and time.time() < deadline:
        time.sleep(POLL)
    return bool(popup_menus()) == wanted


def screen_point(terminal, element):
    """Where an element's centre is on the screen: the window's origin plus its place in the page."""
    window = terminal.window()
    geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], capture_output=True, text=True).stdout
    values = dict(line.split("=", 1) for line in geometry.split())
    box = terminal.js("const r = (%s).getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];"
                      % element)
    return int(values["X"]) + int(box[0]), int(values["Y"]) + int(box[1])


def field_selection(terminal):
    return terminal.js("const f = %s; return [f.selectionStart, f.selectionEnd, f.value.length];" % NAME_FIELD)


def edit_menu_in_text_field(terminal):
    terminal.wait("button('Vincular Orvix')", "the pairing form")
    x, y = screen_point(terminal, NAME_FIELD)
    xdotool("mousemove", str(x), str(y))
    xdotool("click", "1")
    terminal.js("const f = %s; f.focus(); f.setSelectionRange(f.value.length, f.value.length);" % NAME_FIELD)
    xdotool("click", "3")
    opened = wait_menus(True)
    terminal.shot("menu-text-field")
    # The last command of the edit menu is "Select All".
    xdotool("key", "Up")
    xdotool("key", "Return")
    closed = wait_menus(False)
    selection = field_selection(terminal)
    check("a right click in a text field outside terminal mode opens the edit menu, whose last command selects "
          "the field's text", opened and closed and selection[0] == 0 and selection[1] == selection[2] > 0,
          (opened, closed, selection))

    terminal.js("const f = %s; f.focus(); f.setSelectionRange(0, 0);" % NAME_FIELD)
    xdotool("key", "shift+F10")
    by_key = wait_menus(True)
    terminal.shot("menu-shift-f10")
    xdotool("key", "Escape")
    check("Shift+F10 in a text field opens the same menu, and Escape closes it", by_key and wait_menus(False), by_key)


def nothing_on_the_page(terminal):
    x, y = screen_point(terminal, "document.querySelector('h1, h2') ?? document.body")
    xdotool("mousemove", str(x), str(y))
    xdotool("click", "3")
    menus = watch(popup_menus, lambda seen: seen == [], SETTLE, POLL)
    terminal.shot("menu-page")
    xdotool("key", "Escape")
    check("a right click on the page itself opens no menu: nothing there navigates, reloads or inspects",
          menus == [], menus)


def business_in_dollars(env, terminal, fake):
    """Paired, then the business changes to dollars: the next start stops with the currency text."""
    pairing(terminal)
    fake.control("/tenant", {"currencyCode": "USD"})
    terminal.kill()
    restarted = Terminal(env)
    restarted.wait("text().includes(%r)" % CURRENCY_TEXT, "the currency text")
    shown = restarted.js("return {ordering: !!document.querySelector('.orvix-product, .orvix-order-panel'),"
                         " alerts: alerts()};")
    restarted.shot("currency-refused")
    check("a paired terminal of a business in dollars starts on the currency text, with no ordering screen",
          not shown["ordering"] and CURRENCY_TEXT in " ".join(shown["alerts"]), shown)
    return restarted


def main():
    with terminal_world("quolvane-menu-", ["branch"]) as world:
        terminal = None
        try:
            terminal = Terminal(world.env)
            edit_menu_in_text_field(terminal)
            nothing_on_the_page(terminal)
            terminal = business_in_dollars(world.env, terminal, world.fake)
        except Exception as error:  # the suite did not run through
            suite_failed("menu", terminal, error, "menu-failure")
        finally:
            if terminal is not None:
                terminal.kill()


if __name__ == "__main__":
    main()
