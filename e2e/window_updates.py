#!/usr/bin/env python3
"""The updates section in the real window of the test build, against the fake
service over TLS: a check finds a release, its download shows the native
progress events as a filling bar, the verified installer makes the section
offer the installation, and a page operation keeps it refused. Screenshots in
OUTPUT_DIR.

Usage (inside xvfb-run and a D-Bus session, openbox started here):
  window_updates.py PROGRAM FAKE_SERVICE OUTPUT_DIR
Last line: "N passed, N failed".
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import urllib.request

import window_layout
from window_layout import Session, check

PROGRAM = sys.argv[1]
FAKE_SERVICE = sys.argv[2]
OUTPUT = sys.argv[3]
SECTION = "app://localhost/e2e-probe/gallery/index.html?section=updates&theme=%s"
with open(os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "src", "lib", "app_config.json"),
          encoding="utf-8") as description:
    RUNNING = json.load(description)["version"].split(".")
# The release the check finds: one minor after the running version.
VERSION = "%s.%d.0" % (RUNNING[0], int(RUNNING[1]) + 1)
INSTALLER_BYTES = 192 * 1024
# Slow enough for several progress events to reach the window.
TRICKLE = {"chunkBytes": 8 * 1024, "intervalMs": 100}
IDLE_TEXT = "No hay una actualización nueva disponible."
AVAILABLE_TEXT = "Hay una actualización disponible."
DOWNLOADING_TEXT = "Descargando en segundo plano. Puedes seguir usando Orvix."
READY_TEXT = "Actualización descargada y verificada. Instálala cuando termines de trabajar."
OPERATION_RUNNING_TEXT = "Hay una operación en curso. Termínala antes de instalar la actualización."
WAIT = 20
POLL = 0.05

HELPERS = """
const section = () => document.querySelector('.zelto-updates');
const status = () => section()?.querySelector('[role=status]')?.textContent;
const button = (text) => [...section().querySelectorAll('button')].find((element) => element.textContent.trim() === text);
const bar = () => section().querySelector('progress');
"""


class FakeService:
    """The fake maker's service in a folder of its own; its control port takes the release."""

    def __init__(self, folder):
        self.process = subprocess.Popen(["node", FAKE_SERVICE, "--dir", folder], stdout=subprocess.PIPE,
                                         stderr=subprocess.DEVNULL, text=True)
        self.ready = json.loads(self.process.stdout.readline())

    def control(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request("http://127.0.0.1:%d%s" % (self.ready["controlPort"], path), data=data,
                                         method=method)
        with urllib.request.urlopen(request, timeout=WAIT) as reply:
            return json.loads(reply.read())

    def host_env(self):
        return {"QUOLVANE_TEST_SERVICE_CA": self.ready["ca"],
                "QUOLVANE_TEST_SERVICE_ADDRESS": "127.0.0.1:%d" % self.ready["port"],
                "QUOLVANE_TEST_UPDATE_PUBLIC_KEY": self.ready["updatePublicKey"]}

    def stop(self):
        self.process.terminate()
        self.process.wait()


def page(session, body):
    return window_layout.page_value(session, HELPERS + body)


def wait_page(session, condition):
    """Polls a page expression until it is true; its last value."""
    return window_layout.wait_true(lambda: page(session, "return " + condition + ";"), WAIT, POLL)


def shoot(session, name):
    window_layout.keep_screenshot(session, os.path.join(OUTPUT, "updates-%s.png" % name), name)


def update_checks(session):
    check("the section reads the installed version", wait_page(session, "status() === %r" % IDLE_TEXT) is True,
          page(session, "return status();"))
    page(session, "button('Buscar actualizaciones').click();")
    found = wait_page(session, "status() === %r" % AVAILABLE_TEXT)
    check("a check finds the release", found is True and VERSION in page(session, "return section().innerText;"),
          page(session, "return section().innerText;"))
    shoot(session, "available")

    page(session, "button('Descargar actualización').click();")
    # The bar fills from the events while the command still runs.
    partial = wait_page(session, "status() === %r && bar()?.hasAttribute('value') && bar().value > 0 && bar().value < 100"
                        % DOWNLOADING_TEXT)
    check("the download shows its progress before it ends", partial is True,
          page(session, "return [status(), bar()?.getAttribute('value')];"))
    check("the channel cannot change while it downloads",
          page(session, "return section().querySelector('select').disabled;") is True)
    shoot(session, "downloading")
    ready = wait_page(session, "status() === %r" % READY_TEXT)
    check("the verified installer is offered", ready is True and page(session, "return !button('Instalar actualización').disabled;") is True,
          page(session, "return section().innerText;"))
    shoot(session, "ready")

    page(session, "globalThis.__updatesGallery.beginOperation();")
    check("a running operation turns the install button off",
          wait_page(session, "button('Instalar actualización').disabled") is True)
    page(session, "await globalThis.__updatesGallery.install();")
    refused = wait_page(session, "section().querySelector('[role=alert]')?.textContent === %r" % OPERATION_RUNNING_TEXT)
    check("an installation asked for meanwhile is refused with the reason", refused is True,
          page(session, "return section().innerText;"))
    check("the update stays ready", page(session, "return status();") == READY_TEXT)
    shoot(session, "install-refused")
    page(session, "globalThis.__updatesGallery.endOperation();")
    check("the install button comes back once the operation ends",
          wait_page(session, "!button('Instalar actualización').disabled") is True)


def main():
    os.makedirs(OUTPUT, exist_ok=True)
    home = tempfile.mkdtemp(prefix="quolvane-updates-")
    runtime = os.path.join(home, "run")
    os.mkdir(runtime, 0o700)
    service_folder = os.path.join(home, "service")
    os.mkdir(service_folder)
    fake = None
    openbox = None
    session = None
    try:
        fake = FakeService(service_folder)
        fake.control("POST", "/updates/release", {"version": VERSION, "notes": "Cobros más rápidos.",
                                                  "size": INSTALLER_BYTES, "trickle": TRICKLE})
        window_layout.PROGRAM = PROGRAM
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                   XDG_CACHE_HOME=os.path.join(home, "cache"), XDG_CONFIG_HOME=os.path.join(home, "config"),
                   XDG_RUNTIME_DIR=runtime, ASAN_OPTIONS="detect_leaks=0:verify_asan_link_order=0",
                   **fake.host_env())
        openbox = subprocess.Popen(["openbox"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        session = Session(env)
        session.session("POST", "/window/rect", {"x": 0, "y": 0, "width": 1100, "height": 900})
        session.session("POST", "/url", {"url": SECTION % "light"})
        check("the section opens in the window", wait_page(session, "Boolean(section())") is True)
        update_checks(session)
    except Exception as error:  # the suite did not run through: one failure with its reason
        detail = error.read().decode(errors="replace") if hasattr(error, "read") else ""
        check("the updates suite runs", False, "%r %s" % (error, detail))
    finally:
        if session is not None:
            session.close()
        if openbox is not None:
            openbox.terminate()
            openbox.wait()
        if fake is not None:
            fake.stop()
        shutil.rmtree(home, ignore_errors=True)
    passed = sum(window_layout.results)
    print("%d passed, %d failed" % (passed, len(window_layout.results) - passed))


if __name__ == "__main__":
    main()
