#!/usr/bin/env python3
"""The kiosk against its window manager, in the real window of the test build under openbox with its default
configuration and the fake service: in terminal mode the window is on every desktop and above the others, and
whatever openbox is asked (send the window to another desktop, switch desktop with Ctrl+Alt+Right, show the
desktop with Super+D, Alt+mouse wheel over the window, take away "above", put the window on one desktop) the
kiosk is shown again, full screen, on the desktop in front of the customer. Each request is made while the kiosk's
program is held still, so the manager's own properties first show that it took effect (the window hidden, sent to
another desktop or its state dropped, or the desktop switched); then the program runs on and the kiosk must undo it.
Leaving with the PIN lets the window go: no longer above, no longer on every desktop.
Whole-screen grabs of each step are kept.

Usage (inside xvfb-run and a D-Bus session with an unlocked keyring; openbox started here):
  window_hold.py PROGRAM OUTPUT_DIR
Last line: "N passed, N failed".
"""
import contextlib
import os
import signal
import subprocess

from window_terminal import PIN, Terminal, add_product, enter_pin, pairing, xdotool
from window_kiosk import set_pin
from window_test import OUTPUT, check, until
from window_world import suite_failed, terminal_world

ORDERING = "document.querySelector('.orvix-product')"
SETTINGS = "document.querySelector('.orvix-app-settings')"
ALL_DESKTOPS = 0xFFFFFFFF
# Waits allow a busy machine: the window manager's action must show within this, and the kiosk be back within
# it, however long either takes.
WAIT = 30
POLL = 0.2
# The darkest a screen with the kiosk on it can be (mean of the screen's pixels, 0 to 1); a hidden kiosk
# leaves the screen black.
SHOWN_BRIGHTNESS = 0.2


def root_property(name):
    return subprocess.run(["xprop", "-root", name], capture_output=True, text=True).stdout


def number_of(text):
    _, _, value = text.partition("=")
    value = value.strip().split(",")[0].strip()
    return int(value, 0) if value else None


def window_properties(window):
    return subprocess.run(["xprop", "-id", window, "WM_STATE", "_NET_WM_STATE", "_NET_WM_DESKTOP"],
                          capture_output=True, text=True).stdout


def viewable(window):
    """Whether the window is mapped and all its ancestors too (openbox unmaps a window it hides)."""
    info = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True).stdout
    return "IsViewable" in info


def shown_top_windows():
    """How many windows on the root are shown: openbox's menus are windows of their own there."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--maxdepth", "1", "--name", ".*"],
                           capture_output=True, text=True).stdout
    return len(found.split())


def brightness(name):
    path = os.path.join(OUTPUT, "hold-%s.png" % name)
    subprocess.run(["import", "-window", "root", path], check=False, capture_output=True)
    mean = subprocess.run(["convert", path, "-colorspace", "Gray", "-format", "%[fx:mean]", "info:"],
                          capture_output=True, text=True).stdout.strip()
    try:
        return float(mean)
    except ValueError:
        return 0.0


def held_state(terminal):
    """What the window manager says of the kiosk and of the screen, for a check."""
    window = terminal.window()
    if window is None:
        return {"window": None}
    props = window_properties(window)
    desktop = number_of(next((line for line in props.splitlines() if line.startswith("_NET_WM_DESKTOP")), ""))
    return {
        "window": window,
        "normal": "Normal" in props,
        "viewable": viewable(window),
        "window_desktop": desktop,
        "full_screen": "_NET_WM_STATE_FULLSCREEN" in props,
        "above": "_NET_WM_STATE_ABOVE" in props,
        "every_desktop": desktop == ALL_DESKTOPS or "_NET_WM_STATE_STICKY" in props,
        "hidden": "_NET_WM_STATE_HIDDEN" in props,
        "showing_desktop": number_of(root_property("_NET_SHOWING_DESKTOP")) == 1,
        "desktop": number_of(root_property("_NET_CURRENT_DESKTOP")),
    }


def is_held(state):
    return (state.get("normal") and state["viewable"] and state["full_screen"] and state["above"]
            and state["every_desktop"] and not state["hidden"] and not state["showing_desktop"])


def wait_held(terminal):
    """Waits until the kiosk is shown, full screen, above and on every desktop again; the last state seen."""
    return until(lambda: held_state(terminal), is_held, WAIT, POLL)


# What each request to the window manager does to the kiosk when nothing answers it, read from the manager's
# own properties (the state before the request beside the state now).
def hidden(before, now):
    return not now["viewable"] and (
        now["hidden"] or now["showing_desktop"] or not now["normal"])


def sent_away(before, now):
    return (now["window_desktop"] not in (None, ALL_DESKTOPS, now["desktop"]) and not now["every_desktop"]
            and not now["viewable"])


def switched(before, now):
    return now["desktop"] is not None and now["desktop"] != before["desktop"]


def not_above(before, now):
    return now["above"] is False


def on_one_desktop(before, now):
    return now["every_desktop"] is False and now["window_desktop"] == now["desktop"]


@contextlib.contextmanager
def kiosk_held_still(terminal):
    """Stops the kiosk's program until the block ends: what the window manager did stays as it left it, for the
    test to read, and the program answers it once it runs on (its window's events wait for it)."""
    pids = terminal.program_pids()
    if not pids:
        raise RuntimeError("the kiosk's program is not running")
    for pid in pids:
        os.kill(pid, signal.SIGSTOP)
    try:
        yield
    finally:
        for pid in pids:
            os.kill(pid, signal.SIGCONT)


def set_pin_and_open(terminal):
    set_pin(terminal)
    terminal.tap("Abrir Orvix")
    terminal.wait(ORDERING, "the ordering screen")


def after(terminal, name, what, action, took_effect, effect):
    """Runs one request to the window manager with the kiosk held still and checks, from the manager's own
    properties, that it took effect; then that the kiosk, running on, is in front of the customer again."""
    before = held_state(terminal)
    with kiosk_held_still(terminal):
        action()
        done = until(lambda: held_state(terminal), lambda now: now.get("window") is not None and took_effect(
            before, now), WAIT, POLL)
        brightness(name + "-done")
    check("%s in terminal mode takes effect while the kiosk does not answer: %s" % (what, effect),
          done.get("window") is not None and took_effect(before, done), (before, done))
    state = wait_held(terminal)
    shown = until(lambda: brightness(name), lambda mean: mean > SHOWN_BRIGHTNESS, WAIT, POLL)
    on_screen = until(lambda: terminal.js("return !!(%s) && document.visibilityState;" % ORDERING),
                      lambda seen: seen == "visible", WAIT, POLL)
    check("%s in terminal mode is undone: the kiosk is shown again, full screen, above the others and on every "
          "desktop (screen brightness %.2f)" % (what, shown),
          is_held(state) and shown > SHOWN_BRIGHTNESS and on_screen == "visible", (state, shown, on_screen))


def pointer_to_middle():
    xdotool("mousemove", "960", "540")


def current_desktop():
    return number_of(root_property("_NET_CURRENT_DESKTOP"))


def alt_wheel():
    """Two turns down and one up, each once openbox has switched the desktop for the one before."""
    pointer_to_middle()
    for button in ("5", "5", "4"):
        desktop = current_desktop()
        xdotool("keydown", "alt")
        xdotool("click", button)
        xdotool("keyup", "alt")
        until(current_desktop, lambda now: now != desktop, WAIT, POLL)


def window_menu_send_to_desktop(terminal):
    """The window menu (Alt+Space in openbox's default keys) and its first entry, "Send to desktop", whose
    submenu's second entry is desktop 2: each key once the menu it goes to is shown."""
    shown = shown_top_windows()
    xdotool("key", "alt+space")
    until(shown_top_windows, lambda now: now > shown, WAIT, POLL)
    xdotool("key", "Down", "Return")
    until(shown_top_windows, lambda now: now > shown + 1, WAIT, POLL)
    xdotool("key", "Down", "Return")


def let_go_by_the_manager(terminal, hold):
    """The window manager itself lets go of the window's place (as its window menu's layer or a pager do):
    "above" removed, or the window put on the current desktop alone, where it stays shown."""
    window = terminal.window()
    if hold == "above":
        subprocess.run(["wmctrl", "-i", "-r", window, "-b", "remove,above"], check=False)
    else:
        desktop = current_desktop() or 0
        subprocess.run(["wmctrl", "-i", "-r", window, "-t", str(desktop)], check=False)


def line_without_picture(terminal):
    """An order line of a product without a picture: its label stays inside the small picture box."""
    add_product(terminal)
    box = terminal.js("""
        const box = document.querySelector('.orvix-order-lines .product-thumbnail-placeholder');
        if (!box) return null;
        const inside = [...box.children].every((child) => {
          const a = child.getBoundingClientRect(), b = box.getBoundingClientRect();
          return a.left >= b.left - 0.5 && a.right <= b.right + 0.5 && a.top >= b.top - 0.5 && a.bottom <= b.bottom + 0.5;
        });
        return {label: box.textContent, inside, width: box.clientWidth, height: box.clientHeight};""")
    terminal.shot("hold-order-line")
    check("an order line without a picture shows \"Sin fotografía\" inside its picture box",
          box is not None and box["label"] == "Sin fotografía" and box["inside"], box)


def leave_lets_go(terminal):
    subprocess.run(["wmctrl", "-i", "-c", terminal.window()], check=False)
    terminal.wait("dialog()", "the PIN dialog")
    enter_pin(terminal, PIN)
    terminal.wait(SETTINGS, "the settings after the PIN")
    state = until(lambda: held_state(terminal), lambda now: not (now.get("above") or now.get("every_desktop")),
                  WAIT, POLL)
    brightness("left")
    check("after leaving with the PIN the window is no longer held above the others nor on every desktop",
          state.get("above") is False and state.get("every_desktop") is False, state)


def main():
    with terminal_world("quolvane-hold-", ["branch"]) as world:
        terminal = None
        try:
            terminal = Terminal(world.env)
            pairing(terminal)
            set_pin_and_open(terminal)
            state = wait_held(terminal)
            brightness("opened")
            check("\"Abrir Orvix\" puts the window full screen, above the others and on every desktop",
                  is_held(state), state)
            line_without_picture(terminal)
            after(terminal, "send-to-desktop", "the window menu's \"Send to desktop\"",
                  lambda: window_menu_send_to_desktop(terminal), sent_away, "the window is on desktop 2 alone")
            after(terminal, "switch-desktop", "Ctrl+Alt+Right (switch desktop)",
                  lambda: xdotool("key", "ctrl+alt+Right"), switched, "another desktop is in front")
            after(terminal, "show-desktop", "Super+D (show desktop)", lambda: xdotool("key", "super+d"), hidden,
                  "the window is hidden")
            after(terminal, "show-desktop-wmctrl", "\"show desktop\" asked through wmctrl -k on",
                  lambda: subprocess.run(["wmctrl", "-k", "on"], check=False), hidden, "the window is hidden")
            after(terminal, "not-above", "the window manager letting go of \"above\"",
                  lambda: let_go_by_the_manager(terminal, "above"), not_above, "the window is no longer above")
            after(terminal, "one-desktop", "the window put on the current desktop alone",
                  lambda: let_go_by_the_manager(terminal, "desktop"), on_one_desktop,
                  "the window is on the current desktop alone")
            after(terminal, "alt-wheel", "Alt+mouse wheel over the window", alt_wheel, switched,
                  "another desktop is in front")
            after(terminal, "minimise", "a minimise request",
                  lambda: xdotool("windowminimize", str(int(terminal.window(), 16))), hidden, "the window is hidden")
            leave_lets_go(terminal)
        except Exception as error:  # the suite did not run through
            suite_failed("hold", terminal, error, "hold-failure")
        finally:
            if terminal is not None:
                terminal.kill()


if __name__ == "__main__":
    main()
