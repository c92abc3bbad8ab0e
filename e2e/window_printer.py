#!/usr/bin/env python3
"""The printer settings section in the real window of the test build, with a
private CUPS scheduler (a raw queue whose jobs reach a loopback listener of
this script), faked USB and serial devices (umockdev) and a loopback network
printer: the listings, a test ticket to the queue and to the network printer,
the save-first rule and the last-dispatch line. Screenshots in OUTPUT_DIR.

Usage (inside xvfb-run and a D-Bus session, openbox started here):
  window_printer.py PROGRAM OUTPUT_DIR
Last line: "N passed, N failed".
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

import window_layout
from window_layout import Session, check
from window_test import SETTLE, watch

PROGRAM = sys.argv[1]
OUTPUT = sys.argv[2]
DEVICES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "printer_devices.umockdev")
SECTION = "app://localhost/e2e-probe/gallery/index.html?section=printer&theme=%s"
QUEUE = "rawq"
TEST_TEXT = b"Prueba de configuraci"
SENT_TEXT = "Prueba enviada a la impresora. Comprueba el papel antes de repetirla."
SAVED_TEXT = "Configuración de impresora guardada."
SAVE_FIRST_TEXT = "Guarda los ajustes antes de imprimir una prueba."
# Waits allow a busy machine: the scheduler and the listener may take seconds for what is quick on a quiet one.
WAIT = 30
POLL = 0.1
SPOOL_USER = "lp"

# Page helpers: a field by its label's text, and an option chosen as a person would (a change event).
HELPERS = """
const field = (label) => [...document.querySelectorAll('.printer-settings label')]
  .find((element) => element.querySelector('span')?.textContent === label)?.querySelector('select, input');
const options = (label) => [...(field(label)?.options ?? [])].map((option) => option.textContent);
const choose = (label, value) => {
  const select = field(label);
  select.value = value;
  select.dispatchEvent(new Event('change', {bubbles: true}));
};
const button = (text) => [...document.querySelectorAll('.printer-settings button')]
  .find((element) => element.textContent.trim() === text);
const text = () => document.querySelector('.printer-settings').innerText;
"""


class Listener:
    """A loopback printer: the bytes of every connection, once it ends."""

    def __init__(self):
        self.server = socket.socket()
        self.server.bind(("127.0.0.1", 0))
        self.server.listen()
        self.port = self.server.getsockname()[1]
        self.jobs = []
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while True:
            try:
                connection, _ = self.server.accept()
            except OSError:
                return
            with connection:
                chunks = []
                while True:
                    chunk = connection.recv(65536)
                    if not chunk:
                        break
                    chunks.append(chunk)
                self.jobs.append(b"".join(chunks))

    def wait_for(self, count):
        deadline = time.time() + WAIT
        while len(self.jobs) < count and time.time() < deadline:
            time.sleep(POLL)
        return self.jobs

    def stop(self):
        self.server.close()


class Cups:
    """A CUPS scheduler of this run's own, on a socket in a temporary folder."""

    def __init__(self, root):
        self.root = root
        os.chmod(root, 0o755)
        for folder in ("etc", "spool", "tmp", "cache", "state", "log"):
            os.mkdir(os.path.join(root, folder))
        for folder in ("spool", "tmp", "cache", "state"):
            shutil.chown(os.path.join(root, folder), SPOOL_USER, SPOOL_USER)
        self.socket = os.path.join(root, "cups.sock")
        with open(os.path.join(root, "etc", "cups-files.conf"), "w") as out:
            out.write("ServerRoot {0}/etc\nRequestRoot {0}/spool\nTempDir {0}/tmp\nCacheDir {0}/cache\n"
                      "StateDir {0}/state\nAccessLog {0}/log/access_log\nErrorLog {0}/log/error_log\n"
                      "PageLog {0}/log/page_log\nPrintcap {0}/printcap\nServerKeychain {0}/etc/ssl\n"
                      "SystemGroup root\nUser {1}\nGroup {1}\n".format(root, SPOOL_USER))
        with open(os.path.join(root, "etc", "cupsd.conf"), "w") as out:
            out.write("Listen %s\nBrowsing No\nWebInterface No\nErrorPolicy abort-job\n"
                      "<Policy default>\n  <Limit All>\n    Order allow,deny\n    Allow all\n  </Limit>\n</Policy>\n"
                      % self.socket)
        self.env = {key: value for key, value in os.environ.items() if key not in ("PRINTER", "LPDEST")}
        self.env["CUPS_SERVER"] = self.socket
        self.process = subprocess.Popen(["cupsd", "-f", "-c", os.path.join(root, "etc", "cupsd.conf"),
                                         "-s", os.path.join(root, "etc", "cups-files.conf")],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + WAIT
        while b"scheduler is running" not in subprocess.run(["lpstat", "-r"], env=self.env, capture_output=True).stdout:
            if time.time() > deadline:
                raise RuntimeError("the private CUPS scheduler did not start")
            time.sleep(POLL)

    def add_raw_queue(self, name, port):
        uri = "socket://127.0.0.1:%d/?snmp=false&contimeout=3" % port
        subprocess.run(["lpadmin", "-p", name, "-E", "-v", uri], env=self.env, check=True)
        subprocess.run(["lpadmin", "-d", name], env=self.env, check=True)

    def stop(self):
        self.process.terminate()
        self.process.wait()


def page(session, body):
    return window_layout.page_value(session, HELPERS + body)


def wait_page(session, condition):
    """Polls a page expression until it is true; its last value."""
    return window_layout.wait_true(lambda: page(session, "return " + condition + ";"), WAIT, POLL)


def click(session, text):
    page(session, "button(%r).click();" % text)


def shoot(session, name):
    window_layout.keep_screenshot(session, os.path.join(OUTPUT, "printer-%s.png" % name), name)


def type_into(session, label, value):
    """Types into a field through WebDriver, as the keyboard would."""
    found = session.session("POST", "/element", {
        "using": "xpath",
        "value": "//label[span[normalize-space()=%r]]//input" % label})["value"]
    element = next(iter(found.values()))
    session.session("POST", "/element/%s/clear" % element, {})
    session.session("POST", "/element/%s/value" % element, {"text": value})


def listing_checks(session):
    page(session, "choose('Conexión de impresora', 'windows');")
    click(session, "Actualizar impresoras de Windows")
    installed = wait_page(session, "options('Impresora instalada').includes(%r)" % (QUEUE + " · predeterminada"))
    check("the installed-printer listing shows the CUPS queue as the default", installed is True,
          page(session, "return options('Impresora instalada');"))

    page(session, "choose('Conexión de impresora', 'serial');")
    click(session, "Actualizar puertos COM")
    ports = wait_page(session, "options('Puerto COM de la impresora').length > 1")
    listed = page(session, "return options('Puerto COM de la impresora');")
    check("the serial listing shows the USB adapter and the Bluetooth link",
          ports is True and "ttyUSB0 · USB-Serial Controller" in listed and "rfcomm0 · Bluetooth SPP" in listed, listed)

    page(session, "choose('Conexión de impresora', 'usb');")
    click(session, "Actualizar impresoras USB")
    usb = wait_page(session, "options('Impresora USB conectada').includes('TM-T20III · X5C1000123')")
    check("the USB listing shows the usbmisc printer", usb is True, page(session, "return options('Impresora USB conectada');"))
    page(session, "choose('Impresora USB conectada', field('Impresora USB conectada').options[1].value);")
    check("the chosen USB printer shows its ids", wait_page(session, "text().includes('USB 04B8:0E28')") is True)
    shoot(session, "usb-listing")


def save_and_test(session):
    click(session, "Guardar impresora")
    saved = wait_page(session, "text().includes(%r)" % SAVED_TEXT)
    click(session, "Imprimir prueba")
    sent = wait_page(session, "text().includes(%r)" % SENT_TEXT)
    return saved is True, sent is True


def queue_checks(session, queue_printer):
    page(session, "choose('Conexión de impresora', 'windows');")
    click(session, "Actualizar impresoras de Windows")
    wait_page(session, "options('Impresora instalada').length > 1")
    page(session, "choose('Impresora instalada', %r);" % QUEUE)
    saved, sent = save_and_test(session)
    check("the CUPS queue is saved and the test is sent", saved and sent, page(session, "return text();"))
    jobs = queue_printer.wait_for(1)
    check("one job reaches the queue's device with the test ticket", len(jobs) == 1 and TEST_TEXT in jobs[0],
          [job[:80] for job in jobs])


def network_checks(session, network_printer):
    page(session, "choose('Conexión de impresora', 'tcp');")
    type_into(session, "Dirección IP de la impresora", "127.0.0.1")
    type_into(session, "Puerto de impresión", str(network_printer.port))
    waiting = wait_page(session, "button('Imprimir prueba').disabled && text().includes(%r)" % SAVE_FIRST_TEXT)
    check("an unsaved edit disables the test and asks for a save", waiting is True)
    shoot(session, "tcp-unsaved")
    saved, sent = save_and_test(session)
    check("the network printer is saved and the test is sent", saved and sent, page(session, "return text();"))
    jobs = network_printer.wait_for(1)
    # Watched for a while: a second ticket would arrive within it.
    count = watch(lambda: len(network_printer.jobs), lambda seen: seen == 1, SETTLE, POLL)
    check("exactly one ticket reaches the listener, holding the test text",
          count == 1 and TEST_TEXT in jobs[0], [job[:80] for job in network_printer.jobs])
    line = wait_page(session, "text().includes('Último envío a 127.0.0.1:%d: ')" % network_printer.port)
    check("the last-dispatch line names the printer", line is True, page(session, "return text();"))
    shoot(session, "tcp-sent")


def main():
    os.makedirs(OUTPUT, exist_ok=True)
    home = tempfile.mkdtemp(prefix="quolvane-printer-")
    runtime = os.path.join(home, "run")
    os.mkdir(runtime, 0o700)
    # The scheduler's backends run as the spool user: its folder must be reachable by that user.
    cups_root = tempfile.mkdtemp(prefix="quolvane-cups-")
    queue_printer, network_printer = Listener(), Listener()
    cups = None
    openbox = None
    session = None
    try:
        cups = Cups(cups_root)
        cups.add_raw_queue(QUEUE, queue_printer.port)
        # The program runs among the faked devices; its sanitizer accepts umockdev's library ahead of its own.
        launcher = os.path.join(home, "quolvane-orvix")
        with open(launcher, "w") as out:
            out.write('#!/bin/sh\nexec umockdev-run -d "%s" -- "%s" "$@"\n' % (DEVICES, PROGRAM))
        os.chmod(launcher, 0o755)
        window_layout.PROGRAM = launcher
        env = dict(cups.env, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                   XDG_CACHE_HOME=os.path.join(home, "cache"), XDG_CONFIG_HOME=os.path.join(home, "config"),
                   XDG_RUNTIME_DIR=runtime, ASAN_OPTIONS="detect_leaks=0:verify_asan_link_order=0")
        openbox = subprocess.Popen(["openbox"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # The listings, then the printing in a window of its own, so each part starts from a fresh program.
        for theme, checks in (("light", [listing_checks]),
                              ("dark", [lambda s: queue_checks(s, queue_printer),
                                        lambda s: network_checks(s, network_printer)])):
            session = Session(env)
            session.session("POST", "/window/rect", {"x": 0, "y": 0, "width": 1100, "height": 900})
            session.session("POST", "/url", {"url": SECTION % theme})
            check("the section opens in the %s window" % theme,
                  wait_page(session, "Boolean(field('Conexión de impresora'))") is True)
            for part in checks:
                part(session)
            session.close()
            session = None
    except Exception as error:  # the suite did not run through: one failure with its reason
        detail = error.read().decode(errors="replace") if hasattr(error, "read") else ""
        check("the printer suite runs", False, "%r %s" % (error, detail))
    finally:
        if session is not None:
            session.close()
        if openbox is not None:
            openbox.terminate()
            openbox.wait()
        if cups is not None:
            cups.stop()
        queue_printer.stop()
        network_printer.stop()
        shutil.rmtree(home, ignore_errors=True)
        shutil.rmtree(cups_root, ignore_errors=True)
    passed = sum(window_layout.results)
    print("%d passed, %d failed" % (passed, len(window_layout.results) - passed))


if __name__ == "__main__":
    main()
