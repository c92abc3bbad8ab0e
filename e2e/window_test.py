#!/usr/bin/env python3
"""The real window under Xvfb, driven through WebKitGTK's WebDriver.

Usage: window_test.py PROGRAM OUTPUT_FOLDER [--release PROGRAM] [--register PROGRAM]
(run inside xvfb-run, with a session bus and an unlocked keyring: window.sh).
The register build admits print_receipt and focus_zelto_after_auth, which the
terminal refuses. The terminal program talks to the fake service of
tools/fake-service, started first; the test build's /e2e-probe/service-probe.js
runs page code against it in the real window.
Prints one line per check and "N passed, N failed" last.
"""
import http.server
import json
import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import urllib.error
import urllib.request
import uuid

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FAKE_SERVICE = os.path.join(TOP, "tools", "fake-service", "server.mjs")
# The running version, from the description the program is built from.
with open(os.path.join(TOP, "src", "lib", "app_config.json"), encoding="utf-8") as description:
    VERSION = json.load(description)["version"]
PROGRAM = sys.argv[1]
OUTPUT = sys.argv[2]
OPTIONS = dict(zip(sys.argv[3::2], sys.argv[4::2]))
RELEASE_PROGRAM = OPTIONS.get("--release")
REGISTER_PROGRAM = OPTIONS.get("--register")
REFUSED_TEXT = "Esta operación no está disponible en esta aplicación."
DEEP_TEXT = "the message nests arrays or objects deeper than 128 levels"
STATE_LIMIT_TEXT = "Estado local fuera del límite permitido"
REQUEST_LIMIT_TEXT = "Solicitud fuera del límite permitido"
SESSION_TIMEOUT = 30
PAGE_TIMEOUT = 20
# How long a page script may run: WebKit's driver stops one after 30 s unless the session says otherwise,
# and a script that moves megabytes through the bridge took 11 s beside the other suites. The driver's
# answer comes within a call's wait, so a script stopped there fails with the driver's reason.
SCRIPT_TIMEOUT = SESSION_TIMEOUT + PAGE_TIMEOUT
CALL_TIMEOUT = SCRIPT_TIMEOUT + SESSION_TIMEOUT
# A program's start to its page's first load: beside other suites starting their own programs on a busy
# machine it can take a minute (the wait ends as soon as the page is there).
PAGE_LOAD_TIMEOUT = 120
# The terminal's page fetches its code after its first frame: it is still loading until that code has
# replaced the shell's start-up logo.
PAGE_STATE = ("return (document.querySelector('.zelto-startup-static') ? 'starting' : document.readyState)"
              " + '|' + location.href;")
# A test build answers a new WebDriver session within about a second.
REFUSED_SESSION_WAIT = 10
# In a page script: polls the test (sync or async) until it holds or PAGE_TIMEOUT has passed; its last answer.
UNTIL = ("const until = async (test) => { const end = Date.now() + %d;"
         " while (!(await test()) && Date.now() < end) await new Promise((r) => setTimeout(r, 50));"
         " return test(); };" % (PAGE_TIMEOUT * 1000))
# The fake makes its certificates with openssl before it answers.
FAKE_READY_TIMEOUT = 20
POLL = 0.2
# How long a check that something does not happen watches for it.
SETTLE = 2
PAIRING_CODE = "W4TQ8MZ2KD7P"
TERMINAL_NAME = "Orvix Ventana"
WRONG_PIN_TEXT = "El PIN no es correcto."
CHECK_PAIRING_TEXT = "Verifica la vinculación de este Orvix desde Zelto."
INVALID_PRODUCTS_TEXT = ("Quolvane devolvió datos incompatibles (GET /api/mobile/pos/products: data). No se pudo "
                         "confirmar el resultado; consulta el registro antes de repetir la operación.")

results = []


def check(name, condition, detail=""):
    results.append(bool(condition))
    print(("ok   " if condition else "FAIL ") + name + ("" if condition else "  -- " + str(detail)), flush=True)


def failure_text(error):
    """An exception as a check's detail: where in the suites it was raised (their own lines, not the
    library's), and a driver's refusal with the reason it gave."""
    text = repr(error)
    if isinstance(error, urllib.error.HTTPError):
        text += ": " + error.read().decode(errors="replace")[:500]
    here = os.path.dirname(os.path.abspath(__file__))
    own = [frame for frame in traceback.extract_tb(error.__traceback__) if frame.filename.startswith(here)]
    return text + "".join("\n    at %s:%d in %s: %s" % (os.path.basename(frame.filename), frame.lineno, frame.name,
                                                        frame.line) for frame in own)


def until(read, holds, timeout, poll=POLL):
    """Reads until the value holds or the time is up; answers the last value read."""
    deadline = time.time() + timeout
    value = read()
    while not holds(value) and time.time() < deadline:
        time.sleep(poll)
        value = read()
    return value


def watch(read, holds, seconds, poll=POLL):
    """Reads for the whole period; answers the first value that does not hold, or the last one read."""
    deadline = time.time() + seconds
    value = read()
    while holds(value) and time.time() < deadline:
        time.sleep(poll)
        value = read()
    return value


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class CountingServer:
    """A loopback HTTP server that counts every request it gets."""

    def __init__(self):
        self.requests = 0
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                outer.requests += 1
                self.send_response(200)
                self.send_header("Access-Control-Allow-Origin", "*")
                self.end_headers()
                self.wfile.write(b"reached")

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()


class FakeService:
    """The maker's fake service on loopback, with its control port."""

    def __init__(self, folder):
        os.mkdir(folder)
        self.process = subprocess.Popen(["node", FAKE_SERVICE, "--dir", folder, "--pairing-code", PAIRING_CODE],
                                        stdout=subprocess.PIPE, text=True)
        ready, _, _ = select.select([self.process.stdout], [], [], FAKE_READY_TIMEOUT)
        line = self.process.stdout.readline() if ready else ""
        if not line:
            self.stop()
            raise RuntimeError("the fake service did not start")
        self.ready = json.loads(line)

    def environment(self):
        """What points the test build's service exchange at the fake."""
        return {"QUOLVANE_TEST_SERVICE_CA": self.ready["ca"],
                "QUOLVANE_TEST_SERVICE_ADDRESS": "127.0.0.1:%d" % self.ready["port"]}

    def control(self, path, body=None):
        url = "http://127.0.0.1:%d%s" % (self.ready["controlPort"], path)
        data = None if body is None else json.dumps(body).encode()
        with urllib.request.urlopen(urllib.request.Request(url, data=data), timeout=SESSION_TIMEOUT) as reply:
            return json.loads(reply.read())

    def device_fault(self, inner_path, **fault):
        """The next device request for inner_path meets the fault."""
        self.control("/faults", dict(fault, path="/api/orvix/pos", innerPath=inner_path))

    def stop(self):
        self.process.terminate()
        self.process.wait()


def start_driver(env):
    port = free_port()
    process = subprocess.Popen(["WebKitWebDriver", "--port=%d" % port], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    deadline = time.time() + SESSION_TIMEOUT
    while True:
        try:
            urllib.request.urlopen("http://127.0.0.1:%d/status" % port, timeout=SESSION_TIMEOUT).read()
            return port, process
        except OSError:
            if time.time() > deadline:
                raise
            time.sleep(0.1)


def session_request(program):
    return json.dumps({"capabilities": {"alwaysMatch": {
        "webkitgtk:browserOptions": {"binary": program, "args": ["--automation"]},
        "timeouts": {"script": SCRIPT_TIMEOUT * 1000}}}}).encode()


def release_refuses_automation(env):
    """The release program, asked for automation, never lets a session start."""
    port, process = start_driver(env)
    request = urllib.request.Request("http://127.0.0.1:%d/session" % port, data=session_request(RELEASE_PROGRAM),
                                     method="POST", headers={"Content-Type": "application/json"})
    try:
        urllib.request.urlopen(request, timeout=REFUSED_SESSION_WAIT).read()
        started = True
    except OSError:
        started = False
    os.killpg(process.pid, signal.SIGTERM)
    process.wait()
    return not started


class Driver:
    """One WebDriver session on a freshly started program."""

    def __init__(self, env, program=PROGRAM):
        self.program = program
        self.port, self.process = start_driver(env)
        self.base = "http://127.0.0.1:%d" % self.port
        # The driver answers a new session once the program it starts has come up.
        self.session = self.call("POST", "/session", json.loads(session_request(program)),
                                 timeout=SESSION_TIMEOUT + PAGE_LOAD_TIMEOUT)["value"]["sessionId"]
        self.wait_for_page()

    def call(self, method, path, body=None, timeout=CALL_TIMEOUT):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=timeout) as reply:
            return json.loads(reply.read() or b"{}")

    def run(self, body):
        """Runs an async function body in the page; returns {ok, value|error, type}."""
        script = ("const done = arguments[arguments.length - 1];"
                  "(async () => {" + body + "})().then("
                  "(value) => done({ok: true, value: value === undefined ? null : value}),"
                  "(error) => done({ok: false, error: error instanceof Error ? error.message : error,"
                  " type: typeof error, isError: error instanceof Error}));")
        return self.call("POST", "/session/%s/execute/async" % self.session,
                         {"script": script, "args": []})["value"]

    def wait_for_page(self):
        """The document is loaded and, on the terminal's page, its code has replaced the shell's logo."""
        deadline = time.time() + PAGE_LOAD_TIMEOUT
        while time.time() < deadline:
            try:
                state = self.run(PAGE_STATE)
                if state.get("ok") and state["value"].startswith("complete|app://"):
                    return
            except OSError:
                pass
            time.sleep(0.2)
        raise RuntimeError("the page did not load")

    def close(self):
        try:
            self.call("DELETE", "/session/%s" % self.session)
        except OSError:
            pass
        # The program ends by itself when its window closes.
        deadline = time.time() + PAGE_TIMEOUT
        while time.time() < deadline and self.program_running():
            time.sleep(0.1)
        ended = not self.program_running()
        os.killpg(self.process.pid, signal.SIGTERM)
        self.process.wait()
        return ended

    def program_running(self):
        found = subprocess.run(["pgrep", "-g", str(self.process.pid), "-f", self.program],
                               capture_output=True, text=True).stdout
        return bool(found.strip())


def window_ids(title):
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    return [line.split()[0] for line in tree.splitlines() if '"%s"' % title in line]


def window_geometry(window_id):
    info = subprocess.run(["xwininfo", "-id", window_id], capture_output=True, text=True).stdout
    values = {}
    for line in info.splitlines():
        key, _, value = line.strip().partition(":")
        values[key] = value.strip()
    return values


def wm_state(window_id):
    return subprocess.run(["xprop", "-id", window_id, "WM_STATE", "_NET_WM_STATE"],
                          capture_output=True, text=True).stdout


def page_checks(driver, server):
    loaded = driver.run(UNTIL + """
        const root = document.getElementById('root');
        await until(() => root === null || root.childElementCount > 0);
        const scripts = [...document.querySelectorAll('script[type=module]')].map((s) => s.src);
        return {origin: location.origin, rendered: root !== null && root.childElementCount > 0,
                scripts, title: document.title};""")
    value = loaded.get("value") or {}
    check("the page loads from the app scheme and its module script runs",
          loaded.get("ok") and value.get("origin") == "app://localhost" and value.get("rendered")
          and all(s.startswith("app://localhost/assets/") for s in value.get("scripts", [])), loaded)

    styled = driver.run("""
        const link = document.createElement('link');
        link.rel = 'stylesheet';
        link.href = '/e2e-probe/probe.css';
        await new Promise((resolve, reject) => { link.onload = resolve; link.onerror = reject;
                                                 document.head.append(link); });
        const probe = document.createElement('span');
        probe.className = 'e2e-probe';
        probe.textContent = 'Quolvane';
        document.body.append(probe);
        const faces = await document.fonts.load("16px 'QuolvaneProbe'");
        const module = await import('/e2e-probe/probe.js');
        return {color: getComputedStyle(probe).color, faces: faces.length,
                fontReady: document.fonts.check("16px 'QuolvaneProbe'"), module: module.probe};""")
    value = styled.get("value") or {}
    check("a stylesheet, a font and a module load from the app scheme",
          styled.get("ok") and value.get("color") == "rgb(1, 2, 3)" and value.get("faces") == 1
          and value.get("fontReady") and value.get("module") == "module loaded", styled)

    own = driver.run("""
        const faces = await Promise.all(['400', '500', '600', '700'].map((w) => document.fonts.load(w + ' 16px Euclid')));
        const pictures = ['/brand/orvix-color.svg', '/brand/orvix-white.svg', '/brand/quolvane-light.svg',
                          '/images/product-placeholder.svg', '/brand/zelto-app-icon.png'];
        const widths = await Promise.all(pictures.map((src) => new Promise((resolve) => {
          const picture = new Image();
          picture.onload = () => resolve(picture.naturalWidth);
          picture.onerror = () => resolve(0);
          picture.src = src;
        })));
        const body = getComputedStyle(document.body);
        return {faces: faces.map((loaded) => loaded.length), widths, family: body.fontFamily,
                accent: getComputedStyle(document.documentElement).getPropertyValue('--accent').trim()};""")
    value = own.get("value") or {}
    check("the page's stylesheet, its four Euclid faces and its pictures load from the app scheme",
          own.get("ok") and value.get("faces") == [1, 1, 1, 1] and value.get("accent") == "#7928f5"
          and value.get("family", "").startswith("Euclid")
          and all(width > 0 for width in value.get("widths", [0])), own)

    status = driver.run("return await window.__QUOLVANE_SHELL__.invoke('get_zelto_update_status', {});")
    value = status.get("value") or {}
    check("a command round trip resolves with its JSON value",
          status.get("ok") and value.get("status") == "idle" and value.get("currentVersion") == VERSION, status)

    # A crafted value nested far deeper than any record would overflow the
    # native stack if it were copied: it is refused, and the program goes on.
    deep = driver.run("""
        let deep = [];
        for (let i = 0; i < 8000; i++) deep = [deep];
        const shell = window.__QUOLVANE_SHELL__;
        let refused = null;
        try { await shell.invoke('plugin:event|emit', {event: 'probe-event', payload: deep}); }
        catch (error) { refused = error; }
        const after = await shell.invoke('get_zelto_update_status', {});
        return {refused, status: after.status};""")
    value = deep.get("value") or {}
    check("arguments nested 8,000 deep are refused with their text and the program goes on",
          deep.get("ok") and value.get("refused") == DEEP_TEXT and value.get("status") == "idle", deep)

    # A message of more values than the reader takes is one the page can send in earnest (a batch grown
    # too large): refused in Spanish, in the words of its command where it has its own.
    many = driver.run("""
        const shell = window.__QUOLVANE_SHELL__;
        const refusal = async (command, args) => {
          try { await shell.invoke(command, args); return null; } catch (error) { return error; }
        };
        const writes = Array.from({length: 130000}, (_, i) => ({key: 'k' + i, payload: null, expectedRevision: 0}));
        const batch = await refusal('save_scoped_states', {writes});
        const ticket = await refusal('print_thermal_tcp', {host: '127.0.0.1', port: 9, data: new Array(600000).fill(0)});
        const after = await shell.invoke('get_zelto_update_status', {});
        return {batch, ticket, status: after.status};""")
    value = many.get("value") or {}
    check("messages over the value limit are refused in Spanish and the program goes on",
          many.get("ok") and value.get("batch") == STATE_LIMIT_TEXT and value.get("ticket") == REQUEST_LIMIT_TEXT
          and value.get("status") == "idle", many)

    cases = [("load_demo_state", {}, REFUSED_TEXT),
             ("no_such_command", {}, REFUSED_TEXT),
             ("plugin:window|set_size", {"width": 10, "height": 10},
              "plugin:window|set_size not allowed on window main"),
             ("plugin:updater|check", {}, "plugin:updater|check not allowed on window main")]
    for command, args, text in cases:
        refused = driver.run("return await window.__QUOLVANE_SHELL__.invoke(%s, %s);"
                             % (json.dumps(command), json.dumps(args)))
        check("%s rejects with the bare text as a string" % command,
              not refused.get("ok") and refused.get("type") == "string" and refused.get("error") == text, refused)

    for name, message in [("no key", "{command: 'get_zelto_update_status', args: {}}"),
                          ("a wrong key", "{key: '00'.repeat(32), command: 'get_zelto_update_status', args: {}}")]:
        forged = driver.run("return await window.webkit.messageHandlers.quolvane.postMessage(%s);" % message)
        check("a message with %s is refused" % name,
              not forged.get("ok") and "invalid invoke key" in str(forged.get("error")), forged)

    # Long texts travel beside the message's JSON: a stored document of every kind of character comes
    # back as it went, a text the program could not read as it is goes inside the JSON as before, and a
    # forged message of that shape meets the same key check.
    lifted = driver.run("""
        const shell = window.__QUOLVANE_SHELL__;
        const text = '"q\\\\ñ€𝄞\\n'.repeat(300000);
        const payload = JSON.stringify({revision: 1, data: {text}});
        await shell.invoke('save_scoped_state', {key: 'bridge-long', payload, expectedRevision: 0});
        const loaded = await shell.invoke('load_scoped_state', {key: 'bridge-long'});
        const refusal = async (args) => {
          try { await shell.invoke('save_scoped_state', args); return null; } catch (error) { return error; }
        };
        const lone = (length) => refusal({key: 'bridge-lone', payload: 'x\\uD800'.repeat(length), expectedRevision: 0});
        const channel = window.webkit.messageHandlers.quolvane;
        const forged = (head, texts) => channel.postMessage([JSON.stringify(head), ...texts])
          .then(() => null, (e) => (e instanceof Error ? e.message : String(e)));
        return {same: loaded === payload, bytes: payload.length, loneLong: await lone(10000), loneShort: await lone(1),
                wrongKey: await forged({key: '00'.repeat(32), command: 'get_zelto_update_status',
                                        args: {a: null}, raw: ['a']}, ['x']),
                misshapen: await forged({key: '00'.repeat(32), command: 'get_zelto_update_status',
                                         args: {a: 1}, raw: ['a']}, ['x'])};""")
    value = lifted.get("value") or {}
    check("a long document of quotes, backslashes, accents and astral characters is saved and loaded as it went; "
          "a long text with a lone surrogate is refused as a short one is; a forged long message meets the key check",
          lifted.get("ok") and value.get("same") is True and value.get("bytes", 0) > 1000000
          and value.get("loneLong") == value.get("loneShort") and value.get("loneLong")
          and "invalid invoke key" in str(value.get("wrongKey"))
          and value.get("misshapen") == "the bridge message is not {key, command, args}",
          {key: (str(item)[:200] if key != "value" else {k: str(v)[:120] for k, v in item.items()})
           for key, item in lifted.items()})

    fixed = driver.run("""
        const before = window.__QUOLVANE_SHELL__;
        try { window.__QUOLVANE_SHELL__ = {}; } catch (e) {}
        try { delete window.__QUOLVANE_SHELL__; } catch (e) {}
        try { before.invoke = null; } catch (e) {}
        return window.__QUOLVANE_SHELL__ === before && typeof before.invoke === 'function'
               && Object.isFrozen(before);""")
    check("the bridge object cannot be replaced", fixed.get("ok") and fixed.get("value") is True, fixed)

    events = driver.run("""
        const shell = window.__QUOLVANE_SHELL__;
        const seen = [];
        const arrived = new Promise((resolve) => {
          const stop = shell.listen('probe-event', (payload) => { seen.push(payload); stop(); resolve(); });
        });
        await shell.invoke('plugin:event|emit', {event: 'probe-event', payload: {text: 'ñ\u2028', n: 1}});
        await arrived;
        // Events arrive in order: once a later one has reached its listener, the unheard one had its turn.
        const later = new Promise((resolve) => {
          const stop = shell.listen('probe-later', () => { stop(); resolve(true); });
        });
        await shell.invoke('plugin:event|emit', {event: 'probe-event', payload: {n: 2}});
        await shell.invoke('plugin:event|emit', {event: 'probe-later', payload: {}});
        const after = await Promise.race([later, new Promise((r) => setTimeout(() => r(false), %d))]);
        return {seen, after};""" % (PAGE_TIMEOUT * 1000))
    check("native events reach listeners until they unlisten",
          events.get("value") == {"seen": [{"text": "ñ\u2028", "n": 1}], "after": True}, events)

    blocked = driver.run(UNTIL + """
        const violations = [];
        document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
        const script = document.createElement('script');
        script.textContent = 'window.__inlineRan = true;';
        document.body.append(script);
        let fetched = 'resolved';
        try { await fetch('http://127.0.0.1:%d/'); } catch (e) { fetched = 'rejected'; }
        await until(() => violations.some((directive) => directive.startsWith('script-src')));
        return {inlineRan: window.__inlineRan === true, fetched, violations};""" % server.port)
    value = blocked.get("value") or {}
    check("the policy blocks an inline script",
          blocked.get("ok") and not value.get("inlineRan")
          and any(v.startswith("script-src") for v in value.get("violations", [])), blocked)
    check("the policy blocks a fetch to another origin",
          value.get("fetched") == "rejected" and server.requests == 0
          and any(v.startswith("connect-src") for v in value.get("violations", [])), (blocked, server.requests))

    crypto = driver.run("""
        const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode('abc'));
        return {secure: isSecureContext, uuid: crypto.randomUUID(), digest: digest.byteLength};""")
    value = crypto.get("value") or {}
    check("crypto.subtle and crypto.randomUUID exist",
          crypto.get("ok") and value.get("secure") and len(value.get("uuid", "")) == 36
          and value.get("digest") == 32, crypto)

    driver.run("location.href = 'http://127.0.0.1:%d/elsewhere'; return null;" % server.port)

    def where():
        try:
            return driver.run("return location.origin;").get("value"), server.requests
        except OSError as error:
            return repr(error), server.requests

    stayed = watch(where, lambda seen: seen == ("app://localhost", 0), SETTLE)
    check("navigation off the app origin is refused (watched %d s)" % SETTLE,
          stayed == ("app://localhost", 0), stayed)


def close_request_checks(driver, env):
    """A close request goes to the page, whose own close guard then lets the idle pairing screen close.
    The listener keeps its count in local storage, read back after a restart. Answers the new driver."""
    driver.run("""
        const shell = window.__QUOLVANE_SHELL__;
        let requests = 0;
        shell.listen('window-close-requested', () => {
          requests += 1;
          localStorage.setItem('quolvane-zelto:e2e-close-requests', String(requests));
        });
        setTimeout(() => shell.invoke('plugin:window|close', {}), 100);
        return null;""")
    deadline = time.time() + PAGE_TIMEOUT
    while time.time() < deadline and driver.program_running():
        time.sleep(0.1)
    ended = driver.close()
    driver = Driver(env)
    seen = driver.run("""
        const seen = localStorage.getItem('quolvane-zelto:e2e-close-requests');
        localStorage.removeItem('quolvane-zelto:e2e-close-requests');
        return seen;""")
    check("a close request reaches the page's listener, and the page's guard lets an idle window close",
          ended and seen.get("value") == "1", (ended, seen))
    return driver


def service_checks(driver, fake):
    """Page code pairs the terminal, reads its context and a product page through the bridge and the fake."""
    scenario = driver.run("""
        const probe = await import('/e2e-probe/service-probe.js');
        const shell = window.__QUOLVANE_SHELL__;
        const before = await shell.invoke('orvix_device_status', {});
        await probe.pair(%s, %s);
        const after = await shell.invoke('orvix_device_status', {});
        const context = await probe.context();
        const products = await probe.readProducts(context.device.documentId);
        return {before, after, device: context.device, registerId: context.registerId, status: products.status,
                names: products.body.data.map((product) => product.name),
                total: products.body.meta.pagination.total};""" % (json.dumps(PAIRING_CODE), json.dumps(TERMINAL_NAME)))
    value = scenario.get("value") or {}
    device = value.get("device") or {}
    installation = (value.get("after") or {}).get("installationId")
    listed = fake.control("/devices")
    check("pairing from the page stores the terminal's identity and the service knows it",
          scenario.get("ok") and value.get("before") == {"configured": False, "installationId": None}
          and (value.get("after") or {}).get("configured") and device.get("installationId") == installation
          and device.get("name") == TERMINAL_NAME
          and [entry.get("installationId") for entry in listed] == [installation], (scenario, listed))
    check("the paired terminal reads its context and a product page through its device path",
          value.get("registerId") == "register-caja-1" and value.get("status") == 200
          and value.get("total") == 5 and len(value.get("names", [])) == 5
          and "Café americano" in value.get("names", []), scenario)
    counts = fake.control("/counts")
    check("the service got one activation, one context read and one device request",
          counts == {"paths": {"/api/orvix/activate": 1, "/api/orvix/context": 1, "/api/orvix/pos": 1},
                     "inner": {"GET /api/mobile/pos/products": 1}, "keys": {}}, counts)


def client_checks(driver, fake):
    """The page's service client on the paired terminal: device transport, schema checks, claims, blocking."""
    probe = "const probe = await import('/e2e-probe/service-probe.js');"
    read = driver.run(probe + """
        const connected = await probe.connect();
        return {connected, products: await probe.clientProducts()};""")
    value = read.get("value") or {}
    names = ((value.get("products") or {}).get("names") or {}).get("value") or []
    inner = fake.control("/counts")["inner"]
    check("the service client takes the pairing and reads products through the device transport",
          read.get("ok") and (value.get("connected") or {}).get("status") == "connected"
          and (value.get("connected") or {}).get("mutationsEnabled") is True
          and "Café americano" in names and inner.get("GET /api/mobile/pos/products") == 2, (read, inner))

    fake.device_fault("/api/mobile/pos/products", mode="reply", status=200, body={"data": "sin productos"})
    broken = driver.run(probe + "return await probe.clientProducts();")
    names = (broken.get("value") or {}).get("names") or {}
    check("a reply off its schema fails with the incompatible-data text naming its path",
          names.get("code") == "INVALID_RESPONSE" and names.get("status") == 502
          and names.get("message") == INVALID_PRODUCTS_TEXT, broken)

    order_id = str(uuid.uuid4())
    submitted = driver.run(probe + "return await probe.submitOrder(%s, ['prod-americano', 'prod-latte']);"
                           % json.dumps(order_id))
    order = (submitted.get("value") or {}).get("value") or {}
    check("a terminal order is submitted and matches what was sent",
          (submitted.get("value") or {}).get("ok") and order.get("status") == "pending"
          and order.get("localOrderId") == order_id, submitted)

    fake.device_fault("/api/mobile/pos/orvix/claim", mode="lost-reply")
    claims = driver.run(probe + """
        const lost = await probe.claimOrder(%s);
        const repeated = await probe.claimOrder(%s);
        return {lost, repeated, read: await probe.readOrder(%s)};""" % ((json.dumps(order.get("documentId")),) * 3))
    value = claims.get("value") or {}
    claim = ((value.get("repeated") or {}).get("value") or {}).get("data", {}).get("claim") or {}
    stored = (((value.get("read") or {}).get("value") or {}).get("data") or {}).get("claim") or {}
    device_requests = [json.loads(r["body"]) for r in fake.control("/requests") if r["url"] == "/api/orvix/pos"]
    sent = [r.get("body", {}).get("claimId") for r in device_requests if r.get("path") == "/api/mobile/pos/orvix/claim"]
    keys = fake.control("/counts")["keys"]
    check("a claim after a lost reply sends the same claim id and the service keeps one claim",
          claims.get("ok") and not (value.get("lost") or {}).get("ok") and (value.get("repeated") or {}).get("ok")
          and len(sent) == 2 and sent[0] == sent[1] == claim.get("claimId") == stored.get("claimId")
          and keys.get(claim.get("claimId")) == 2 and stored.get("actorId") == "7", (claims, sent, keys))

    fake.device_fault("/api/mobile/pos/products", mode="reply", status=401, body="")
    before = fake.control("/counts")["inner"]
    blocked = driver.run(probe + """
        const refused = await probe.clientProducts();
        const write = await probe.submitOrder(crypto.randomUUID(), ['prod-americano']);
        return {refused, write};""")
    value = blocked.get("value") or {}
    after = fake.control("/counts")["inner"]
    refused = value.get("refused") or {}
    check("a 401 with no body blocks the terminal with the pairing text and no write is sent after it",
          (refused.get("names") or {}).get("status") == 401
          and refused.get("session") == {"status": "connected", "mutationsEnabled": False, "pending": 0,
                                         "error": CHECK_PAIRING_TEXT, "registerId": "register-caja-1"}
          and (value.get("write") or {}).get("code") == "REAL_OPERATIONS_DISABLED"
          and after.get("POST /api/mobile/pos/orvix/submit") == before.get("POST /api/mobile/pos/orvix/submit"),
          (blocked, before, after))


def register_checks(env):
    """print_receipt and focus_zelto_after_auth on the real window of the register build."""
    driver = Driver(env, REGISTER_PROGRAM)
    try:
        focused = driver.run(UNTIL + """
            const shell = window.__QUOLVANE_SHELL__;
            await shell.invoke('plugin:window|minimize', {});
            const minimized = await until(() => shell.invoke('plugin:window|is_minimized', {}));
            const answer = await shell.invoke('focus_zelto_after_auth', {});
            await until(async () => !(await shell.invoke('plugin:window|is_minimized', {}))
                                    && await shell.invoke('plugin:window|is_focused', {}));
            return {minimized, answer, after: await shell.invoke('plugin:window|is_minimized', {}),
                    focused: await shell.invoke('plugin:window|is_focused', {})};""")
        check("focus_zelto_after_auth restores and focuses the window",
              focused.get("value") == {"minimized": True, "answer": None, "after": False, "focused": True}, focused)
        printed = driver.run("return await window.__QUOLVANE_SHELL__.invoke('print_receipt', {});")
        deadline = time.time() + PAGE_TIMEOUT
        while time.time() < deadline and not window_ids("Print"):
            time.sleep(0.2)
        subprocess.run(["import", "-window", "root", os.path.join(OUTPUT, "print-dialog.png")], check=False)
        check("print_receipt answers at once and opens the print dialog",
              printed == {"ok": True, "value": None} and len(window_ids("Print")) == 1, printed)
    finally:
        driver.close()


def private_environment(prefix):
    """A throwaway home with its own data, cache, configuration and runtime folders; answers it and the
    environment that points the program there."""
    home = tempfile.mkdtemp(prefix=prefix)
    runtime = os.path.join(home, "run")
    os.mkdir(runtime, 0o700)
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_CACHE_HOME=os.path.join(home, "cache"), XDG_CONFIG_HOME=os.path.join(home, "config"),
               XDG_RUNTIME_DIR=runtime, ASAN_OPTIONS="detect_leaks=0")
    return home, env


def main():
    os.makedirs(OUTPUT, exist_ok=True)
    home, env = private_environment("quolvane-window-")
    openbox = subprocess.Popen(["openbox"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    server = CountingServer()
    fake = None
    driver = None
    try:
        fake = FakeService(os.path.join(home, "service"))
        env.update(fake.environment())
        driver = Driver(env)
        page_checks(driver, server)
        driver = close_request_checks(driver, env)
        service_checks(driver, fake)
        client_checks(driver, fake)

        ids = window_ids("Quolvane Orvix")
        geometry = window_geometry(ids[0]) if ids else {}
        check("one window 1080 x 900, centred", len(ids) == 1 and geometry.get("Width") == "1080"
              and geometry.get("Height") == "900" and geometry.get("Absolute upper-left X") == "420"
              and geometry.get("Absolute upper-left Y") == "90", geometry)
        screenshot = os.path.join(OUTPUT, "window.png")
        subprocess.run(["import", "-window", "root", screenshot], check=False)
        check("a screenshot is produced", os.path.exists(screenshot) and os.path.getsize(screenshot) > 0)

        stored = driver.run("localStorage.setItem('quolvane-zelto:e2e', 'kept'); return null;")
        locked = driver.run("const probe = await import('/e2e-probe/service-probe.js');"
                            "return await probe.lockTerminal('246810');")
        check("the program ends when its window closes", driver.close())
        driver = Driver(env)
        kept = driver.run("return localStorage.getItem('quolvane-zelto:e2e');")
        check("local storage survives a restart", stored.get("ok") and kept.get("value") == "kept", kept)
        unlocked = driver.run("const probe = await import('/e2e-probe/service-probe.js');"
                              "return await probe.unlockTerminal('135790', '246810');")
        check("the operator lock survives a restart of the program and opens only with its PIN",
              (locked.get("value") or {}).get("active") is True
              and unlocked.get("value") == {"before": True, "wrong": WRONG_PIN_TEXT, "after": False},
              (locked, unlocked))

        # The probe unlocked through a lock of its own: a new start reads terminal mode as left, as the page
        # would have known it (while it is on, the terminal takes a minimised window back).
        driver.close()
        driver = Driver(env)
        driver.run("await window.__QUOLVANE_SHELL__.invoke('plugin:window|minimize', {}); return null;")
        ids = window_ids("Quolvane Orvix")
        window_state = lambda: wm_state(ids[0]) if ids else ""
        minimised = until(window_state, lambda state: "Iconic" in state, PAGE_TIMEOUT)
        # A start beside other suites' programs can take as long as a page's first load; this one ends at once after.
        second = subprocess.run([PROGRAM, "ignored", "--arguments"], env=env, capture_output=True,
                                timeout=PAGE_LOAD_TIMEOUT)
        raised = until(window_state, lambda state: "Normal" in state, PAGE_TIMEOUT)
        state = until(lambda: driver.run("""
            const shell = window.__QUOLVANE_SHELL__;
            return {minimized: await shell.invoke('plugin:window|is_minimized', {}),
                    focused: await shell.invoke('plugin:window|is_focused', {})};"""),
                      lambda state: state.get("value") == {"minimized": False, "focused": True}, PAGE_TIMEOUT)
        check("a second start exits 0 and opens no window",
              second.returncode == 0 and len(window_ids("Quolvane Orvix")) == 1, (second.returncode, second.stderr))
        check("the second start raises the first window",
              "Iconic" in minimised and "Normal" in raised and state.get("value") == {"minimized": False,
                                                                                      "focused": True},
              (minimised, raised, state))
        subprocess.run(["import", "-window", "root", os.path.join(OUTPUT, "window-raised.png")], check=False)

        # The probe left terminal mode behind the page's back: a reload lets the page's own close guard read
        # the lock again, and with terminal mode off and nothing saving it lets the close through.
        try:
            driver.run("window.__beforeReload = true; setTimeout(() => location.reload(), 50); return null;")
        except OSError:
            pass

        def reloaded():
            try:
                return driver.run("return !window.__beforeReload && document.readyState === 'complete';").get("value")
            except OSError:
                return False

        if until(reloaded, bool, PAGE_TIMEOUT) is not True:
            raise RuntimeError("waited for the page to load again after its reload")
        driver.wait_for_page()
        driver.run("""
            for (let i = 0; i < 300 && !document.querySelector('.orvix-app-settings, .orvix-activation'); i += 1) {
              await new Promise((resolve) => setTimeout(resolve, 100));
            }
            return null;""")
        try:  # the window may go before the driver's answer
            driver.run("setTimeout(() => window.__QUOLVANE_SHELL__.invoke('plugin:window|close', {}), 100);"
                       " return null;")
        except OSError:
            pass
        deadline = time.time() + PAGE_TIMEOUT
        while time.time() < deadline and driver.program_running():
            time.sleep(0.1)
        check("with terminal mode off and nothing saving, the page's guard lets a close end the program",
              not driver.program_running())

        # A data folder that cannot be made: start-up ends with its text.
        blocked_home = os.path.join(home, "not-a-folder")
        open(blocked_home, "w").close()
        # Its start beside other suites' programs can take as long as a page's first load.
        failed = subprocess.run([PROGRAM], env=dict(env, XDG_DATA_HOME=blocked_home), capture_output=True,
                                text=True, timeout=PAGE_LOAD_TIMEOUT)
        # Libraries may warn first (an accessibility bus of another session, seen when suites run side by side).
        said = failed.stderr.strip().splitlines()
        check("a failing start-up ends the program with its text",
              failed.returncode == 1 and bool(said) and said[-1].startswith("No se pudo crear la carpeta de datos"),
              (failed.returncode, failed.stderr[-300:]))

        if RELEASE_PROGRAM and os.path.exists(RELEASE_PROGRAM):
            check("the release build refuses WebDriver automation", release_refuses_automation(env))
        if REGISTER_PROGRAM:
            register_checks(env)
    except Exception as error:  # a set-up failure counts as one failed check
        check("the window suite ran to its end", False, failure_text(error))
    finally:
        if driver is not None:
            driver.close()
        if fake is not None:
            fake.stop()
        server.stop()
        openbox.terminate()
        openbox.wait()
        shutil.rmtree(home, ignore_errors=True)
    passed = sum(results)
    print("%d passed, %d failed" % (passed, len(results) - passed))


if __name__ == "__main__":
    main()
