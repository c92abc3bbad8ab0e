#!/usr/bin/env python3
"""The terminal's controls gallery in the real window at every window size of the
layout matrix and in both themes: where the order panel goes, the portrait banner,
the language mark, and a screenshot of each state.

Usage (inside xvfb-run with a screen of at least 1920 x 1920, openbox started here):
  window_layout.py PROGRAM OUTPUT_DIR
Last line: "N passed, N failed".
"""
import base64
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

from window_test import CALL_TIMEOUT, session_request

PROGRAM = sys.argv[1]
OUTPUT = sys.argv[2]
GALLERY = "app://localhost/e2e-probe/gallery/index.html?theme=%s"
SESSION_TIMEOUT = 30
PAGE_TIMEOUT = 20
WINDOWS = [("wide", 1920, 1080), ("landscape-1100", 1100, 900), ("landscape-1099", 1099, 900),
           ("portrait", 1080, 1920), ("narrow-600", 600, 900), ("narrow-360", 360, 740)]
BACKGROUND = {"light": "rgb(248, 247, 252)", "dark": "rgb(12, 10, 19)"}
BANNER_SHARE = 0.24
PANEL_SHARE = 0.375
PANEL_LEAST = 360

# Boxes of the gallery's parts as the page lays them out at this size.
MEASURE = """
const box = (selector) => {
  const element = document.querySelector(selector);
  if (!element) return null;
  const rect = element.getBoundingClientRect();
  const shown = rect.width > 0 && rect.height > 0 && getComputedStyle(element).visibility !== 'hidden';
  return {left: rect.left, top: rect.top, right: rect.right, bottom: rect.bottom, width: rect.width,
          height: rect.height, shown};
};
// The window takes its new size, the panel is drawn first, and the theme mark follows once the page's
// effects have run.
const end = Date.now() + PAGE_WAIT_MS;
const ready = () => innerWidth === WANTED_WIDTH && innerHeight === WANTED_HEIGHT
  && document.querySelector('.orvix-order-panel') && document.documentElement.hasAttribute('data-theme');
while (!ready() && Date.now() < end) {
  await new Promise((resolve) => setTimeout(resolve, 100));
}
await document.fonts.ready;
const workspace = document.querySelector('.orvix-workspace');
const style = workspace ? getComputedStyle(workspace) : null;
return {viewport: [innerWidth, innerHeight], theme: document.documentElement.getAttribute('data-theme'),
        background: getComputedStyle(document.body).backgroundColor,
        menu: box('.orvix-menu'), panel: box('.orvix-order-panel'), banner: box('.orvix-banner'),
        language: box('.orvix-language span'),
        workspace: workspace ? workspace.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight) : 0};
""".replace("PAGE_WAIT_MS", str(PAGE_TIMEOUT * 1000))

results = []


def check(name, condition, detail=""):
    results.append(bool(condition))
    print("%s %s%s" % ("ok  " if condition else "FAIL", name, "" if condition else "  -- %s" % (detail,)))


SHOT_ATTEMPTS = 5
SHOT_RETRY = 0.5


def page_value(session, script):
    """What a page script returned, or {"error": ...} when it failed."""
    answer = session.run(script)
    return answer.get("value") if answer.get("ok") else {"error": answer.get("error")}


def wait_true(read, timeout, poll):
    """Reads until the value is true or the time is up; the last value read."""
    deadline = time.time() + timeout
    while True:
        value = read()
        if value is True or time.time() > deadline:
            return value
        time.sleep(poll)


def keep_screenshot(session, path, name):
    """Keeps a screenshot; WebKit's driver now and then refuses one while the page repaints."""
    for _ in range(SHOT_ATTEMPTS):
        try:
            shot = session.session("GET", "/screenshot").get("value", "")
            break
        except urllib.error.HTTPError:
            time.sleep(SHOT_RETRY)
    else:
        shot = ""
    with open(path, "wb") as out:
        out.write(base64.b64decode(shot))
    check("a screenshot of %s is kept" % name, os.path.getsize(path) > 0)


class Session:
    def __init__(self, env):
        probe = socket.socket()
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
        probe.close()
        self.driver = subprocess.Popen(["WebKitWebDriver", "--port=%d" % port], env=env, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL, start_new_session=True)
        self.base = "http://127.0.0.1:%d" % port
        deadline = time.time() + SESSION_TIMEOUT
        while True:
            try:
                self.call("GET", "/status")
                break
            except OSError:
                if time.time() > deadline:
                    raise
                time.sleep(0.1)
        self.id = self.call("POST", "/session", json.loads(session_request(PROGRAM)))["value"]["sessionId"]

    def call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=CALL_TIMEOUT) as reply:
            return json.loads(reply.read() or b"{}")

    def session(self, method, path, body=None):
        return self.call(method, "/session/%s%s" % (self.id, path), body)

    def run(self, body):
        script = ("const done = arguments[arguments.length - 1];"
                  "(async () => {" + body + "})().then((value) => done({ok: true, value}),"
                  "(error) => done({ok: false, error: String(error)}));")
        return self.session("POST", "/execute/async", {"script": script, "args": []})["value"]

    def close(self):
        try:
            self.session("DELETE", "")
        except OSError:
            pass
        os.killpg(self.driver.pid, signal.SIGTERM)
        self.driver.wait()


def layout_checks(session, theme, name, width, height):
    session.session("POST", "/window/rect", {"x": 0, "y": 0, "width": width, "height": height})
    session.session("POST", "/url", {"url": GALLERY % theme})
    measured = session.run(MEASURE.replace("WANTED_WIDTH", str(width)).replace("WANTED_HEIGHT", str(height)))
    value = measured.get("value") or {}
    shot = session.session("GET", "/screenshot").get("value", "")
    path = os.path.join(OUTPUT, "window-%s-%s.png" % (name, theme))
    with open(path, "wb") as out:
        out.write(base64.b64decode(shot))
    label = "%s, %d x %d" % (theme, width, height)
    menu, panel, banner, language = (value.get(part) or {} for part in ("menu", "panel", "banner", "language"))
    portrait = height > width
    docked = width <= 1099 or portrait
    check("%s: the window shows the page at that size in its theme" % label,
          measured.get("ok") and value.get("viewport") == [width, height] and value.get("theme") == theme
          and value.get("background") == BACKGROUND[theme], measured)
    if docked:
        placed = panel.get("top", 0) >= menu.get("bottom", 1) - 1
    else:
        expected = max(PANEL_LEAST, value.get("workspace", 0) * PANEL_SHARE)
        placed = panel.get("left", 0) >= menu.get("right", 1) and abs(panel.get("width", 0) - expected) <= 1
    check("%s: the order panel is %s" % (label, "docked below the menu" if docked else "beside the menu"), placed,
          (menu, panel))
    banner_ok = banner.get("shown") is portrait and (
        not portrait or abs(banner.get("height", 0) - height * BANNER_SHARE) <= 1 and round(banner.get("width", 0)) == width)
    check("%s: the banner strip %s" % (label, "spans the top" if portrait else "is hidden"), banner_ok, banner)
    check("%s: the language mark %s" % (label, "is hidden" if width <= 600 else "shows"),
          language.get("shown") is (width > 600), language)
    check("%s: a screenshot is kept" % label, os.path.getsize(path) > 0)


def main():
    os.makedirs(OUTPUT, exist_ok=True)
    home = tempfile.mkdtemp(prefix="quolvane-layout-")
    runtime = os.path.join(home, "run")
    os.mkdir(runtime, 0o700)
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_CACHE_HOME=os.path.join(home, "cache"), XDG_CONFIG_HOME=os.path.join(home, "config"),
               XDG_RUNTIME_DIR=runtime, ASAN_OPTIONS="detect_leaks=0")
    openbox = subprocess.Popen(["openbox"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    session = None
    try:
        session = Session(env)
        for theme in ("light", "dark"):
            for name, width, height in WINDOWS:
                layout_checks(session, theme, name, width, height)
    except Exception as error:  # the suite did not run through: one failure with its reason
        check("the layout suite runs", False, repr(error))
    finally:
        if session is not None:
            session.close()
        openbox.terminate()
        openbox.wait()
    passed = sum(results)
    print("%d passed, %d failed" % (passed, len(results) - passed))


if __name__ == "__main__":
    main()
