#!/usr/bin/env python3
"""Figures of the real window, run inside one Xvfb display with openbox.

Usage (inside xvfb-run, with a session bus):
  window_bench.py OUTPUT.json --probe PAINT_PROBE --tap-probe TAP_PROBE --ours RELEASE_PROGRAM
                  --reference BARE_WINDOW --automated DEMO_PROGRAM --warm-ups N --runs N --rounds N --settle-ms MS
                  [--previous-automated DEMO_PROGRAM] [--idle-rounds N] [--long-idle-s S] [--longest-idle-s S]
                  [--bursts N] [--burst-idle-s S] [--trickle-ms GAP,...] [--trickle-s S] [--settle-held-s S]
                  [--sales N,...] [--sections NAME,...]

- start-up: PAINT_PROBE starts each program RUNS times (after WARM_UPS
  unrecorded starts, taking turns) and reports the medians of spawn -> first
  paint and of the memory of the process tree once settled, with compositing
  forced on and off, the bare window in the same mode; the mode the program
  picks by itself (the display's GL renderer) is named;
- scoped state: the automated program's page, driven through WebKitGTK's
  WebDriver, times ROUNDS calls of each command with performance.now() around
  the shell bridge and answers the medians;
- PIN: the same page times the operator lock's PIN derivation and answers the
  median;
- counter ticket: the same page times the preparation of a branded counter
  ticket with its logo (the logo drawn and thresholded by the window's engine,
  then the ticket built) and answers the median;
- paired terminal: the automated program pairs with the fake service
  (--fake-service) whose branch sells 5,000 products, its operator opens
  terminal mode, and the program is started again RUNS times: the median of
  spawn -> ordering screen shown, and the memory of the process tree then
  (RSS sum and PSS, each process's smaps_rollup); then once with compositing
  forced on and once off: the same memory beside a bare window of the
  screen's size in the same mode, and taps on its products at 0, 500 and
  2,000 settled card sales (--sales), written into the terminal's own workspace by the
  page's repository before a start (needs an unlocked keyring in the session,
  started here);
- bursts: the automated program's page saves small records, then loads them all at once in bursts
  through the shell bridge, waits idle, and for each trickle gap loads them all once more and then one
  every GAP ms; the threads (by name), resident memory, heap and stacks and private memory of the
  program's own process and of its web process are read from /proc at the start, after the bursts,
  after the idle wait, while each trickle lasts and after it (at the start and after each wait once
  their thread counts have held still for --settle-held-s);
- ordering: the controls gallery's ordering screen on a live workspace of
  5,000 products saved through the real native commands, at 0, 500 and 2,000
  sales (--sales; with their tombstones), with compositing forced on and off (Xvfb's
  GL is software, where the program turns it off by itself);
- idle taps: on the same workspace with no sales, taps after 3 s, after
  --long-idle-s and after --longest-idle-s of idle beside taps in a series,
  each step of their way beside a tap's in the series, in --idle-rounds fresh starts,
  taking turns with the previous build's automated program when
  --previous-automated names one.
Taps are real clicks on the X screen (TAP_PROBE), each timed from the click
to the card's count in the document, to the start of the next frame, to the
count painted on the screen and to the screen settled (median and slowest);
at the most sales also the first render and search keystrokes to the grid
rendered.
Writes what it measured, and any failure as {"error": TEXT} per section; a
section that fails runs once more before its failure counts.
"""
import argparse
import functools
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

PROBE_TIMEOUT_MS = 30000
SESSION_TIMEOUT = 30
PAGE_TIMEOUT = 30
# The terminal's page fetches its code after its first frame: it is still loading until that code has
# replaced the shell's start-up logo.
PAGE_STATE = ("return (document.querySelector('.zelto-startup-static') ? 'starting' : document.readyState)"
              " + '|' + location.href;")
# A 1 MB save through the window may take seconds when slow; never cut it short.
SCRIPT_TIMEOUT_MS = 600000
WINDOW_MANAGER_START = 0.5
DOCUMENT_BYTES = 1000000
INLINE_BATCH = 200


def retried_once(section):
    """A section that measured nothing runs once more (a busy machine may starve one attempt); when the
    second attempt fails too, its error says what each attempt met."""
    @functools.wraps(section)
    def measure(args):
        errors = []
        for _ in range(2):
            try:
                measured = section(args)
            except Exception as error:  # reported in the table as a benchmark that did not run
                measured = {"error": repr(error)}
            if "error" not in measured:
                return measured
            errors.append(str(measured["error"]))
            print("%s did not measure: %s" % (section.__name__, errors[-1]), file=sys.stderr)
        return {"error": "twice: " + (errors[0] if errors[0] == errors[1] else "; then: ".join(errors))}
    return measure


def private_environment(root):
    """The folders of one run: each start gets its own lock folder and data."""
    runtime = os.path.join(root, "run")
    os.mkdir(runtime, 0o700)
    return dict(os.environ, HOME=root, XDG_RUNTIME_DIR=runtime, XDG_DATA_HOME=os.path.join(root, "data"),
                XDG_CACHE_HOME=os.path.join(root, "cache"), XDG_CONFIG_HOME=os.path.join(root, "config"))


def probe_once(probe, program, settle_ms, arguments=(), variables=None):
    root = tempfile.mkdtemp(prefix="quolvane-bench-window-")
    try:
        done = subprocess.run([probe, str(settle_ms), str(PROBE_TIMEOUT_MS), program, *arguments],
                              env=dict(private_environment(root), **(variables or {})),
                              capture_output=True, text=True, timeout=PROBE_TIMEOUT_MS / 1000 + settle_ms / 1000 + 30)
        lines = done.stdout.strip().splitlines()
        result = json.loads(lines[-1]) if lines else {"error": "no output: " + done.stderr[-300:]}
        if done.returncode != 0 and "error" not in result:
            result["error"] = "probe exited %d" % done.returncode
        return result
    finally:
        shutil.rmtree(root, ignore_errors=True)


# The program's switch that forces a compositing mode.
COMPOSITING_VARIABLE = "QUOLVANE_COMPOSITING"


def picked_compositing(reference):
    """The compositing mode the program picks on this display by itself (the bare window shares its choice)."""
    env = {name: value for name, value in os.environ.items() if name != COMPOSITING_VARIABLE}
    done = subprocess.run([reference, "--compositing"], env=env, capture_output=True, text=True, timeout=SESSION_TIMEOUT)
    picked = done.stdout.strip()
    if picked not in ("on", "off"):
        raise RuntimeError("the bare window names no compositing mode: %r %s" % (picked, done.stderr[-300:]))
    return picked


def start_up_in_mode(args, variables):
    """Each program started RUNS times in one compositing mode, taking turns: medians of each figure."""
    programs = {"ours": args.ours, "reference": args.reference}
    runs = {name: [] for name in programs}
    # Unrecorded starts, so neither program pays alone for cold caches.
    for _ in range(args.warm_ups):
        for program in programs.values():
            warm = probe_once(args.probe, program, args.settle_ms, variables=variables)
            if "error" in warm:
                return {"error": "%s: %s" % (os.path.basename(program), warm["error"])}
    for _ in range(args.runs):
        for name, program in programs.items():
            run = probe_once(args.probe, program, args.settle_ms, variables=variables)
            if "error" in run:
                return {"error": "%s: %s" % (os.path.basename(program), run["error"])}
            runs[name].append(run)
    summary = {}
    for name, measured in runs.items():
        summary[name] = {
            "first_paint_ms": statistics.median(r["first_paint_ms"] for r in measured),
            "window_ms": statistics.median(r["window_ms"] for r in measured),
            "pss_kib": statistics.median(r["pss_kib"] for r in measured),
            "rss_kib": statistics.median(r["rss_kib"] for r in measured),
            "processes": measured[-1]["processes"],
            "runs": measured,
        }
    return summary


@retried_once
def start_up(args):
    """Start-up in both compositing modes, each beside the bare window in the same mode; the figures of the
    mode the program picks on this display also stand at the top ("ours", "reference")."""
    picked = picked_compositing(args.reference)
    modes = {}
    for mode, variables in COMPOSITING_MODES:
        modes[mode] = start_up_in_mode(args, variables)
        if "error" in modes[mode]:
            return {"error": "compositing %s: %s" % (mode, modes[mode]["error"])}
    return dict(modes[picked], picked=picked, modes=modes)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# WebKit composites with GL; under Xvfb that is software GL (llvmpipe), where the program turns
# compositing off by itself. Both modes are forced here, the bare window in the same one.
COMPOSITING_MODES = [("on", {"QUOLVANE_COMPOSITING": "on"}), ("off", {"QUOLVANE_COMPOSITING": "off"})]
# The terminal's screen: the bare window is measured at this size beside it.
SCREEN_SIZE = (1920, 1080)


class Session:
    """One WebDriver session on a freshly started program with automation on."""

    def __init__(self, program, env):
        self.port = free_port()
        self.driver = subprocess.Popen(["WebKitWebDriver", "--port=%d" % self.port], env=env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        self.base = "http://127.0.0.1:%d" % self.port
        self.id = None
        try:
            self.open(program)
        except BaseException:
            self.close()
            raise

    def open(self, program):
        deadline = time.time() + SESSION_TIMEOUT
        while True:
            try:
                self.call("GET", "/status")
                break
            except OSError:
                if time.time() > deadline:
                    raise
                time.sleep(0.1)
        capabilities = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
            "binary": program, "args": ["--automation"]}}}}
        self.id = self.call("POST", "/session", capabilities)["value"]["sessionId"]
        self.call("POST", "/session/%s/timeouts" % self.id, {"script": SCRIPT_TIMEOUT_MS})
        self.wait_for_page()

    def call(self, method, path, body=None, timeout=SESSION_TIMEOUT + PAGE_TIMEOUT):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=timeout) as reply:
            return json.loads(reply.read() or b"{}")

    def run(self, body):
        """Runs an async function body in the page; answers {ok, value|error}."""
        script = ("const done = arguments[arguments.length - 1];"
                  "(async () => {" + body + "})().then("
                  "(value) => done({ok: true, value: value === undefined ? null : value}),"
                  "(error) => done({ok: false, error: error instanceof Error ? error.message : String(error)}));")
        return self.call("POST", "/session/%s/execute/async" % self.id, {"script": script, "args": []},
                         timeout=SCRIPT_TIMEOUT_MS / 1000 + SESSION_TIMEOUT)["value"]

    def wait_for_page(self):
        deadline = time.time() + PAGE_TIMEOUT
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
        if self.id is not None:
            try:
                self.call("DELETE", "/session/%s" % self.id)
            except OSError:
                pass
        os.killpg(self.driver.pid, signal.SIGTERM)
        self.driver.wait()


# Times each command through the bridge the page uses; the envelope of the
# next save is built before its timing starts.
SCOPED_STATE_SCRIPT = """
const shell = window.__QUOLVANE_SHELL__;
const rounds = %(rounds)d;
const key = 'bench-1mb';
const filler = 'Quolvane Orvix 0123456789 ';
const envelope = (revision, text) => JSON.stringify({revision, data: {text}});
const bare = envelope(0, '').length;
const text = filler.repeat(Math.ceil(%(bytes)d / filler.length)).slice(0, %(bytes)d - bare);
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length %% 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const stored = await shell.invoke('load_scoped_state', {key});
let revision = stored === null ? 0 : JSON.parse(stored).revision;
const saves = [], loads = [];
let payload = '';
for (let i = 0; i < rounds; i += 1) {
  payload = envelope(revision + 1, text);
  const start = performance.now();
  await shell.invoke('save_scoped_state', {key, payload, expectedRevision: revision});
  saves.push(performance.now() - start);
  revision += 1;
}
for (let i = 0; i < rounds; i += 1) {
  const start = performance.now();
  const loaded = await shell.invoke('load_scoped_state', {key});
  loads.push(performance.now() - start);
  if (loaded !== payload) throw new Error('the load answered another document');
}
// performance.now() may count whole milliseconds here: small calls are timed as a batch.
const batchStart = performance.now();
for (let i = 0; i < %(batch)d; i += 1) await shell.invoke('get_zelto_update_status', {});
const inline = (performance.now() - batchStart) / %(batch)d;
return {save_ms: median(saves), load_ms: median(loads), inline_ms: inline, payload_bytes: payload.length,
        saves, loads};
"""


def measure_in_page(args, script):
    """Runs the script in a fresh automated program's page; its value, or {"error": TEXT}."""
    def run(session):
        measured = session.run(script)
        if not measured.get("ok"):
            return {"error": "in the page: %s" % measured.get("error")}
        return measured["value"]
    return with_fresh_page(args, run)


def with_fresh_page(args, measure):
    """measure(session) on a fresh automated program; its value, or {"error": TEXT}."""
    root = tempfile.mkdtemp(prefix="quolvane-bench-session-")
    session = None
    try:
        session = Session(args.automated, private_environment(root))
        return measure(session)
    except Exception as error:  # reported in the table as a benchmark that did not run
        return {"error": repr(error)}
    finally:
        if session is not None:
            session.close()
        shutil.rmtree(root, ignore_errors=True)


@retried_once
def scoped_state(args):
    return measure_in_page(args, SCOPED_STATE_SCRIPT % {"rounds": args.rounds, "bytes": DOCUMENT_BYTES,
                                                       "batch": INLINE_BATCH})


# The operator lock's PIN derivation, the page's own code from the test probe the automated build carries.
PIN_SCRIPT = """
const probe = await import('/e2e-probe/service-probe.js');
const times = await probe.pinDerivationTimes(%(rounds)d);
const sorted = [...times].sort((a, b) => a - b);
return {pin_ms: sorted[Math.floor(sorted.length / 2)], times};
"""


@retried_once
def pin_derivation(args):
    return measure_in_page(args, PIN_SCRIPT % {"rounds": max(3, args.rounds // 3)})


# A branded counter ticket with its logo, prepared by the page's own code from the test probe.
COUNTER_TICKET_SCRIPT = """
const probe = await import('/e2e-probe/service-probe.js');
const {times, bytes} = await probe.counterTicketTimes(%(rounds)d);
const sorted = [...times].sort((a, b) => a - b);
return {ticket_ms: sorted[Math.floor(sorted.length / 2)], ticket_bytes: bytes, times};
"""


@retried_once
def counter_ticket(args):
    return measure_in_page(args, COUNTER_TICKET_SCRIPT % {"rounds": max(3, args.rounds)})


# The window program's own process under bursts of loads from its page, as the host's bench does with
# the headless host: ~80 small records, BURSTS bursts of a load of each at once, an idle wait, then for
# each trickle gap a burst and a load every GAP ms for TRICKLE_S seconds.
BURST_RECORD = json.dumps({"revision": 1, "data": {"printed": True, "copies": 1}})
BURSTS_SAVE = """
const shell = window.__QUOLVANE_SHELL__;
for (const key of %(keys)s) {
  await shell.invoke('save_scoped_state', {key, payload: %(payload)s, expectedRevision: 0});
}
return true;
"""
BURSTS_LOAD = """
const shell = window.__QUOLVANE_SHELL__;
const keys = %(keys)s;
for (let burst = 0; burst < %(bursts)d; burst += 1) {
  const loaded = await Promise.all(keys.map((key) => shell.invoke('load_scoped_state', {key})));
  if (loaded.some((payload) => payload === null)) throw new Error('a burst found a record missing');
}
return true;
"""
BURSTS_TRICKLE = """
const shell = window.__QUOLVANE_SHELL__;
const keys = %(keys)s;
await Promise.all(keys.map((key) => shell.invoke('load_scoped_state', {key})));
const ends = performance.now() + %(trickle_ms)d;
let loads = 0;
while (performance.now() < ends) {
  await shell.invoke('load_scoped_state', {key: keys[0]});
  loads += 1;
  await new Promise((resolve) => setTimeout(resolve, %(gap_ms)g));
}
return loads;
"""
# How often the program's figures are read while a trickle lasts.
TRICKLE_READ_S = 0.25


def own_process(session):
    """The pid of the program itself among the driver's session (not its web and network processes)."""
    deadline = time.monotonic() + SESSION_TIMEOUT
    while True:
        listed = subprocess.run(["ps", "-o", "pid=,comm=", "-s", str(session.driver.pid)], capture_output=True,
                                text=True).stdout
        found = [int(pid) for pid, _, name in (line.strip().partition(" ") for line in listed.splitlines())
                 if name.strip() == "quolvane-orvix"]
        if len(found) == 1:
            return found[0]
        if time.monotonic() > deadline:
            raise RuntimeError("%d processes named quolvane-orvix in the session" % len(found))
        time.sleep(0.1)


# The engine's web process, which holds the page: started by the program (through a sandbox launcher where
# there is one), so the first such process below it.
WEB_PROCESS = "WebKitWebProcess"


def web_process(pid):
    """The pid of the program's web process."""
    deadline = time.monotonic() + SESSION_TIMEOUT
    while True:
        parents = {}
        for entry in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open("/proc/%s/stat" % entry) as stat:
                    text = stat.read()
            except (FileNotFoundError, ProcessLookupError, PermissionError):
                continue
            # The name in parentheses may hold spaces: the parent follows its closing one and the state.
            parents[int(entry)] = int(text[text.rindex(")") + 2:].split()[1])

        def below(child):
            parent = parents.get(child)
            while parent is not None and parent > 1:
                if parent == pid:
                    return True
                parent = parents.get(parent)
            return False

        for child in parents:
            try:
                with open("/proc/%d/cmdline" % child) as cmdline:
                    command = cmdline.read().split("\0")[0]
            except (FileNotFoundError, ProcessLookupError, PermissionError):
                continue
            if os.path.basename(command) == WEB_PROCESS and below(child):
                return child
        if time.monotonic() > deadline:
            raise RuntimeError("no web process below the program")
        time.sleep(0.1)


def thread_count(pid):
    return len(os.listdir("/proc/%d/task" % pid))


def process_status(pid):
    """Threads (and their names), resident memory, its own part (heap, stacks) and the pages no other process
    shares (private) of one process, from /proc (KiB)."""
    fields = {"Threads": "threads", "VmRSS": "rssKiB", "RssAnon": "anonKiB", "RssFile": "fileKiB"}
    figures = {}
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            name, _, value = line.partition(":")
            if name in fields:
                figures[fields[name]] = int(value.split()[0])
    rollup = smaps_rollup(pid) or {}
    figures["privateKiB"] = rollup.get("Private_Clean", 0) + rollup.get("Private_Dirty", 0)
    names = {}
    for thread in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/comm" % (pid, thread)) as comm:
                name = comm.read().strip()
        except (FileNotFoundError, ProcessLookupError):
            continue
        names[name] = names.get(name, 0) + 1
    figures["threadNames"] = names
    return figures


def processes_status(pids):
    """The program's own process and its web process, each read as process_status does."""
    return {name: process_status(pid) for name, pid in pids.items()}


# Thread counts read this often, and held this long, count as settled: the engine's collector and helper
# threads end a few seconds after their last work, so a reading taken while they live counts them. The
# time-out bounds a reading on a program whose threads never hold still.
SETTLE_READ_S = 0.25
SETTLE_TIMEOUT_S = 90


def settled_status(pids, held_s):
    """processes_status once the processes' thread counts have held still for held_s, with how long that took
    and whether it came before the time-out."""
    started = time.monotonic()
    counts = lambda: [thread_count(pid) for pid in pids.values()]
    last, held_since = counts(), started
    while time.monotonic() - held_since < held_s and time.monotonic() - started < SETTLE_TIMEOUT_S:
        time.sleep(SETTLE_READ_S)
        now = counts()
        if now != last:
            last, held_since = now, time.monotonic()
    return dict(processes_status(pids), settleS=round(time.monotonic() - started, 2),
                settled=time.monotonic() - held_since >= held_s)


def during_trickle(session, pids, script):
    """Runs a trickle in the page while its processes are read every TRICKLE_READ_S: the largest figures
    read while it lasts and the last ones."""
    answer = {}
    runner = threading.Thread(target=lambda: answer.update(session.run(script)))
    runner.start()
    readings = []
    while runner.is_alive():
        readings.append(processes_status(pids))
        runner.join(TRICKLE_READ_S)
    if not answer.get("ok"):
        raise RuntimeError("in the page: %s" % answer.get("error"))
    readings = readings or [processes_status(pids)]
    most = {process: {name: max(reading[process][name] for reading in readings)
                      for name in readings[0][process] if name != "threadNames"} for process in pids}
    return {"loads": answer["value"], "most": most, "end": readings[-1]}


@retried_once
def window_bursts(args):
    return with_fresh_page(args, lambda session: bursts_in(session, args))


def bursts_in(session, args):
    """The bursts, the idle wait and the trickles in the session's page, the program's own process and its web
    process read (after each wait, once their threads have held still)."""
    own = own_process(session)
    pids = {"own": own, "web": web_process(own)}
    keys = json.dumps(["bench-burst:%03d" % index for index in range(args.burst_loads)])
    in_page(session, BURSTS_SAVE % {"keys": keys, "payload": json.dumps(BURST_RECORD)})
    # The page's own start-up work has settled as the host's start has.
    time.sleep(args.burst_idle_s)
    start = settled_status(pids, args.settle_held_s)
    in_page(session, BURSTS_LOAD % {"keys": keys, "bursts": args.bursts})
    after_bursts = processes_status(pids)
    time.sleep(args.burst_idle_s)
    after_idle = settled_status(pids, args.settle_held_s)
    trickles = []
    for gap_ms in args.trickle_ms:
        during = during_trickle(session, pids, BURSTS_TRICKLE % {"keys": keys, "gap_ms": gap_ms,
                                                                 "trickle_ms": args.trickle_s * 1000})
        time.sleep(args.trickle_rest_s)
        trickles.append(dict(during, gapMs=gap_ms, after=settled_status(pids, args.settle_held_s)))
    return {"bursts": args.bursts, "loads": args.burst_loads, "idleS": args.burst_idle_s, "start": start,
            "afterBursts": after_bursts, "afterIdle": after_idle, "trickleS": args.trickle_s,
            "trickleRestS": args.trickle_rest_s, "settleHeldS": args.settle_held_s, "trickles": trickles}


PAIRING_CODE = "B7NQ4KXZ2MPV"
PIN = "246810"
CATALOGUE_PRODUCTS = 5000
KEYRING_PASSWORD = b"quolvane-bench"
# The ordering screen has shown its first products.
ORDERING_SHOWN = "return !!document.querySelector('.orvix-product');"
# Elements by their visible text, as the operator finds them.
PAGE_HELPERS = """
const button = (name) => [...document.querySelectorAll('button')]
  .find((element) => (element.getAttribute('aria-label') ?? element.textContent).trim() === name);
const type = (input, value) => {
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, value);
  input.dispatchEvent(new Event('input', {bubbles: true}));
};
const until = async (check) => {
  for (let i = 0; i < 600 && !check(); i += 1) await new Promise((resolve) => setTimeout(resolve, 100));
  if (!check()) throw new Error('the page did not get there: ' + document.body.innerText.slice(0, 300));
};
"""
# Pairs, sets the operator's PIN and opens terminal mode, through the page's own screens.
PREPARE_TERMINAL = PAGE_HELPERS + """
await until(() => button('Vincular Orvix'));
type(document.querySelector('.orvix-pairing-input'), %(code)s);
await until(() => !button('Vincular Orvix').disabled);
button('Vincular Orvix').click();
await until(() => button('Guardar PIN') || button('Abrir Orvix'));
// The PIN fields take input once the lock can act; a save that did not take is typed again.
const pinFields = () => [...document.querySelectorAll('.orvix-settings input[type=password]')];
for (let attempt = 0; attempt < 3 && button('Guardar PIN'); attempt += 1) {
  await until(() => pinFields().length > 0 && pinFields().every((field) => !field.disabled));
  for (const field of pinFields()) type(field, %(pin)s);
  await until(() => !button('Guardar PIN').disabled);
  button('Guardar PIN').click();
  for (let i = 0; i < 200 && !button('Abrir Orvix'); i += 1) await new Promise((resolve) => setTimeout(resolve, 100));
}
await until(() => button('Abrir Orvix') && !button('Abrir Orvix').disabled);
button('Abrir Orvix').click();
await until(() => document.querySelector('.orvix-product'));
return true;
"""


SMAPS_FIELDS = ("Rss", "Pss", "Pss_Anon", "Pss_File", "Pss_Shmem", "Private_Clean", "Private_Dirty", "Swap")


def smaps_rollup(pid):
    """The kB figures of one process's /proc/PID/smaps_rollup, or None once it is gone."""
    figures = {}
    try:
        with open("/proc/%d/smaps_rollup" % pid) as rollup:
            for line in rollup:
                name, _, rest = line.partition(":")
                if name in SMAPS_FIELDS:
                    figures[name] = int(rest.split()[0])
        with open("/proc/%d/comm" % pid) as comm:
            figures["name"] = comm.read().strip()
    except (FileNotFoundError, ProcessLookupError, PermissionError):
        return None
    return figures


def process_tree_memory(session_id):
    """Every process of the driver's session but the driver itself: RSS and PSS sums and each process's figures."""
    listed = subprocess.run(["ps", "-o", "pid=", "-s", str(session_id)], capture_output=True, text=True).stdout
    processes = [figures for figures in (smaps_rollup(int(pid)) for pid in listed.split() if int(pid) != session_id)
                 if figures is not None]
    return {"rss_kib": sum(p.get("Rss", 0) for p in processes), "pss_kib": sum(p.get("Pss", 0) for p in processes),
            "processes": processes}


def end_program(session):
    """Terminal mode refuses a close: the program is ended with its driver's session."""
    try:
        os.killpg(session.driver.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    subprocess.run(["pkill", "-KILL", "-s", str(session.driver.pid)], check=False)
    session.driver.wait()


def wait_for_ordering(session):
    deadline = time.monotonic() + PAGE_TIMEOUT * 4
    while not session.run(ORDERING_SHOWN).get("value"):
        if time.monotonic() > deadline:
            raise RuntimeError("the ordering screen did not show")
        time.sleep(0.05)


# The first cards of the paired terminal's menu, by their labels.
TERMINAL_CARDS = """
return [...document.querySelectorAll('.orvix-product:not([disabled])')].slice(0, %d)
  .map((card) => card.getAttribute('aria-label'));
"""


def terminal_cards(session):
    """The first cards once they take taps (the screen checks the order's lock first)."""
    deadline = time.monotonic() + PAGE_TIMEOUT * 2
    while True:
        labels = session.run(TERMINAL_CARDS % ORDERING_TAPPED_CARDS).get("value") or []
        if len(labels) == ORDERING_TAPPED_CARDS:
            break
        if time.monotonic() > deadline:
            raise RuntimeError("the menu shows %d products to tap" % len(labels))
        time.sleep(0.1)
    return ['.orvix-product[aria-label=%s]' % json.dumps(label) for label in labels]


# Writes the sales with the page's own repository (the test build's probe); the page reads them at its next start.
SEED_TERMINAL_SALES = """
const probe = await import('/e2e-probe/service-probe.js');
return await probe.seedTerminalSales(%d);
"""


def seed_terminal_sales(args, env, sales):
    """The paired terminal's workspace holds this many settled card sales, with their tombstones."""
    session = Session(args.automated, env)
    try:
        wait_for_ordering(session)
        seeded = in_page(session, SEED_TERMINAL_SALES % sales)
    finally:
        end_program(session)
    if seeded != sales:
        raise RuntimeError("the terminal holds %r sales, not %d" % (seeded, sales))


@retried_once
def paired_terminal(args):
    if not args.fake_service:
        return {"error": "no --fake-service given"}
    root = tempfile.mkdtemp(prefix="quolvane-bench-paired-")
    fake = None
    try:
        env = private_environment(root)
        keyring = subprocess.run(["gnome-keyring-daemon", "--replace", "--unlock", "--daemonize", "--components=secrets"],
                                 input=KEYRING_PASSWORD, env=env, capture_output=True)
        for line in keyring.stdout.decode().splitlines():
            name, _, value = line.partition("=")
            if name:
                env[name] = value
        os.mkdir(os.path.join(root, "service"))
        fake = subprocess.Popen(["node", args.fake_service, "--dir", os.path.join(root, "service"), "--pairing-code",
                                 PAIRING_CODE], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        ready = json.loads(fake.stdout.readline())
        env.update({"QUOLVANE_TEST_SERVICE_CA": ready["ca"],
                    "QUOLVANE_TEST_SERVICE_ADDRESS": "127.0.0.1:%d" % ready["port"]})
        control = "http://127.0.0.1:%d" % ready["controlPort"]
        for path, body in (("/catalogue", {"count": CATALOGUE_PRODUCTS}), ("/session", {"state": "open"})):
            urllib.request.urlopen(urllib.request.Request(control + path, data=json.dumps(body).encode()),
                                   timeout=SESSION_TIMEOUT).read()
        session = Session(args.automated, env)
        try:
            prepared = session.run(PREPARE_TERMINAL % {"code": json.dumps(PAIRING_CODE), "pin": json.dumps(PIN)})
        finally:
            end_program(session)
        if not prepared.get("ok"):
            return {"error": "preparing the terminal: %s" % prepared.get("error")}
        starts, memory = [], []
        for _ in range(max(1, args.runs)):
            began = time.monotonic()
            session = Session(args.automated, env)
            try:
                wait_for_ordering(session)
                starts.append((time.monotonic() - began) * 1000)
                # Read once the screen has settled, as the bare window's memory is.
                time.sleep(args.settle_ms / 1000)
                memory.append(process_tree_memory(session.driver.pid))
            finally:
                end_program(session)
        memory.sort(key=lambda measured: measured["pss_kib"])
        middle = memory[len(memory) // 2]
        taps = {mode: {"runs": []} for mode, _ in COMPOSITING_MODES}
        for sales in args.sales:
            if sales:
                seed_terminal_sales(args, env, sales)
            for mode, variables in COMPOSITING_MODES:
                session = Session(args.automated, dict(env, **variables))
                try:
                    wait_for_ordering(session)
                    time.sleep(args.settle_ms / 1000)
                    if sales == 0:
                        settled = process_tree_memory(session.driver.pid)
                        taps[mode].update(rss_kib=settled["rss_kib"], pss_kib=settled["pss_kib"],
                                          processes=settled["processes"])
                    measured = tap_figures(session, terminal_cards(session), tap_count(args), args.tap_probe)
                    taps[mode]["runs"].append(dict(measured, sales=sales))
                finally:
                    end_program(session)
        for mode, variables in COMPOSITING_MODES:
            # The bare window at the screen's size in the same mode, for the memory beside it.
            bare = probe_once(args.probe, args.reference, args.settle_ms, [str(side) for side in SCREEN_SIZE], variables)
            if "error" in bare:
                return {"error": "bare window, compositing %s: %s" % (mode, bare["error"])}
            taps[mode]["bare"] = {"rss_kib": bare["rss_kib"], "pss_kib": bare["pss_kib"]}
        return {"ordering_ms": statistics.median(starts), "rss_kib": middle["rss_kib"], "pss_kib": middle["pss_kib"],
                "processes": middle["processes"], "products": CATALOGUE_PRODUCTS, "starts": starts,
                "memory": [{"rss_kib": m["rss_kib"], "pss_kib": m["pss_kib"]} for m in memory], "taps": taps}
    except Exception as error:  # reported in the table as a benchmark that did not run
        return {"error": repr(error)}
    finally:
        if fake is not None:
            fake.terminate()
            fake.wait()
# The ordering screen's touch budget in the real window, on the controls gallery's live workspace of
# 5,000 products (the automated build carries the gallery), saved through the real native commands.
# Taps are real clicks on the screen through the tap probe, timed to the painted frame; keystrokes are
# real input through WebDriver, timed inside the page from their input event.
ORDERING_GALLERY = "app://localhost/e2e-probe/gallery/index.html?ordering=bench&theme=light&sales=%d"
ORDERING_WINDOW = {"x": 0, "y": 0, "width": 1920, "height": 1080}
ORDERING_SEARCH = "producto 4999"
# The counts of sales the ordering screen and the paired terminal are tapped at (--sales); the ordering
# screen's first render and search are timed at the most.
SALES = "0,500,2000"
# Taps per size and mode; taps cycle over the first cards so every tap adds to a card already shown.
ORDERING_TAPS = 20
ORDERING_TAPPED_CARDS = 6
# A tap that shows nothing in this long is a fault, not a figure.
ORDERING_TAP_GIVE_UP_MS = 10000
# What the page's clock may count in whole milliseconds.
CLOCK_SLACK_MS = 1
# Waits for the screen, then takes it away and shows it once unrecorded (its remount is there once
# the screen's effects have run).
ORDERING_READY = """
const pause = () => new Promise((resolve) => setTimeout(resolve, 100));
for (let i = 0; i < 1200 && !(globalThis.__ordering && globalThis.__ordering.ready
     && document.querySelector('.orvix-product')); i += 1) await pause();
for (let i = 0; i < 100; i += 1) {
  try {
    await globalThis.__ordering.remount();
    return document.querySelectorAll('.orvix-product').length;
  } catch {
    await pause();
  }
}
return 0;
"""
# The page's side of the next tap, in wall-clock milliseconds (performance.timeOrigin + the page's
# time) to line up with the click the tap probe sends: the pointer-down's handler, the card's new
# count in the document, the start of the frame after that change (its requestAnimationFrame
# callback, before that frame's style, layout and paint; the callback then forces style and layout,
# marked "layout"), the end of that frame's work in the page (a message posted from the callback
# arrives once its paint has run) and the card
# enabled again; and the page's marks of the tap's way (test builds turn them on here). The tap adds one
# to the count the card shows as it is pressed: an idle order the screen cleared meanwhile starts again
# from none. Answers the screen rectangles of the card and of its count's corner, where the probe clicks
# and watches.
ORDERING_TAP_WATCH = """
const selector = %(selector)s;
const wall = (time) => performance.timeOrigin + time;
globalThis.__QUOLVANE_TAP_MARKS__ = true;
performance.clearMarks();
globalThis.__tapWatch = new Promise((resolve, reject) => {
  setTimeout(() => reject(new Error('no answer to the tap on ' + selector)), %(give_up)d);
  let pointer = null;
  let dom = null;
  let postpaint = null;
  let before = null;
  const card = () => document.querySelector(selector);
  const count = () => Number(card()?.querySelector('.orvix-product-count')?.textContent ?? 0);
  document.addEventListener('pointerdown', () => {
    pointer = wall(performance.now());
    before = count();
  }, {once: true, capture: true});
  const counted = () => count() === before + 1;
  const marks = () => performance.getEntriesByType('mark').filter((mark) => mark.name.startsWith('tap:'))
    .map((mark) => [mark.name.slice(4), wall(mark.startTime), mark.detail?.spentMs ?? null]);
  const enabled = (frame) => {
    if (card() && !card().disabled && postpaint !== null) {
      return resolve({pointer, dom, frame, postpaint, enabled: wall(performance.now()), marks: marks()});
    }
    requestAnimationFrame(() => enabled(frame));
  };
  const observer = new MutationObserver(() => {
    if (pointer === null || !counted()) return;
    dom = wall(performance.now());
    observer.disconnect();
    requestAnimationFrame(() => {
      const frame = wall(performance.now());
      // Style and layout now, so the frame's own work that follows is its paint.
      document.body.getBoundingClientRect();
      performance.mark('tap:layout');
      const painted = new MessageChannel();
      painted.port1.onmessage = () => (postpaint = wall(performance.now()));
      painted.port2.postMessage(null);
      enabled(frame);
    });
  });
  observer.observe(document.body, {subtree: true, childList: true, characterData: true});
});
const found = document.querySelector(selector);
if (!found) throw new Error('no card ' + selector);
// A card in full view stays where it is, as a customer taps it.
const shown = found.getBoundingClientRect();
if (shown.top < 0 || shown.bottom > innerHeight) found.scrollIntoView({block: 'center'});
await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve)));
const onScreen = (element) => {
  const box = element.getBoundingClientRect();
  return {x: Math.round(window.screenX + box.left), y: Math.round(window.screenY + box.top),
          width: Math.round(box.width), height: Math.round(box.height)};
};
return {card: onScreen(found), region: onScreen(found.querySelector('.orvix-product-actions') ?? found)};
"""
# Each keystroke from its input event until React has rendered the grid for it (the same task: the
# window hears the event after the page's root).
ORDERING_KEYSTROKES = """
const times = [];
globalThis.__keystrokes = times;
let start = 0;
document.addEventListener('input', () => (start = performance.now()), {capture: true});
window.addEventListener('input', () => times.push(performance.now() - start));
return true;
"""
ORDERING_SEARCHED = """
for (let i = 0; i < 300 && document.querySelectorAll('.orvix-product').length !== 1; i += 1)
  await new Promise((r) => setTimeout(r, 100));
return globalThis.__keystrokes;
"""
ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"


def tap_count(args):
    """ORDERING_TAPS taps, fewer in a quick run."""
    return min(ORDERING_TAPS, max(5, args.rounds * 2))


def in_page(session, script):
    answer = session.run(script)
    if not answer.get("ok"):
        raise RuntimeError("in the page: %s" % answer.get("error"))
    return answer["value"]


def element(session, selector):
    path = "/session/%s" % session.id
    found = session.call("POST", path + "/element", {"using": "css selector", "value": selector})["value"]
    return found[ELEMENT_KEY]


# Round trips that line the page's wall clock up with the tap probe's; the quickest one counts.
CLOCK_ROUND_TRIPS = 10


def page_clock_offset(session):
    """How far the page's wall clock (performance.timeOrigin + now) is ahead of this process's, in ms,
    from the quickest of a few round trips (its error is at most half that trip)."""
    best = None
    for _ in range(CLOCK_ROUND_TRIPS):
        sent = time.time() * 1000
        page = in_page(session, "return performance.timeOrigin + performance.now();")
        back = time.time() * 1000
        if best is None or back - sent < best[0]:
            best = (back - sent, page - (sent + back) / 2)
    return best[1], best[0] / 2


# One tap's way, step by step: each step's name and the point it ends at (a page mark, first after
# the step before). The steps before the save are the workspace's transaction under the gateway's
# order lock and journal check; "render" and "commit" are the screen's after the change is published.
TAP_STEPS = [
    ("input: the click to the pointer-down in the page", "pointer"),
    ("the card's handler", "handler"),
    ("to the workspace's transaction (the screen's busy render)", "workspace"),
    ("to the live gateway", "gateway"),
    ("the gateway's order lock and journal check", "checked"),
    ("the change (and settled-history compaction)", "changed"),
    ("the repository's rows", "send:save_scoped_states"),
    ("bridge: save_scoped_states round trip minus the native save", "reply:save_scoped_states"),
    ("the snapshot published", "published"),
    ("React render", "render"),
    ("React commit", "commit"),
    ("to the count in the document", "dom"),
    ("to the frame's start", "frame"),
    ("style and layout", "layout"),
    ("paint and the rest of the frame's work in the page", "postpaint"),
    ("to the screen (pixel probe)", "painted"),
]


# Work the page cannot see, timed where it runs and carried in a command's answer (a mark with the time
# it spent): by the step that ends at the command's reply, the page mark that carries it and its own
# step, shown after the rest of that round trip.
NATIVE_STEPS = {
    "reply:save_scoped_states": ("native:save_scoped_states",
                                 "the native save: checks, the database lock and the transaction (its own clock)"),
}


def tap_breakdown(samples):
    """Each step's median over the taps, from the end of the step before (a step whose mark is missing
    in a tap counts in the next one); a round trip's native work, where its answer carries it, is taken
    out of it as its own step."""
    labels = []
    for label, mark in TAP_STEPS:
        labels.append(label)
        if mark in NATIVE_STEPS:
            labels.append(NATIVE_STEPS[mark][1])
    gaps = {label: [] for label in labels}
    for sample in samples:
        last = 0.0
        steps = sample["steps"]
        for label, mark in TAP_STEPS:
            at = next((time for name, time in steps if name == mark and time >= last - CLOCK_SLACK_MS), None)
            if at is None:
                continue
            gap = at - last
            native_mark, native_label = NATIVE_STEPS.get(mark, (None, None))
            # The command's own time is marked once its answer is read, after the reply mark.
            spent = next((spent for name, time, spent in sample["spent"]
                          if name == native_mark and time >= at - CLOCK_SLACK_MS), None)
            if spent is not None:
                gaps[native_label].append(spent)
                gap -= spent
            gaps[label].append(gap)
            last = at
    return [{"step": label, "ms": statistics.median(gaps[label]) if gaps[label] else None, "taps": len(gaps[label])}
            for label in labels]


# A small task command's round trip through the bridge (a missing key's load), the mean of a batch:
# what the save's round trip costs besides its own native work.
SMALL_ROUND_TRIP = """
const shell = window.__QUOLVANE_SHELL__;
const start = performance.now();
for (let i = 0; i < %(batch)d; i += 1) await shell.invoke('load_scoped_state', {key: 'bench-missing'});
return (performance.now() - start) / %(batch)d;
"""


def tap_once(session, selector, probe, clock, idle_s=0):
    """One real click on a card (the tap probe), `idle_s` after its watch is set with nothing else sent to
    the window meanwhile: the tap's points from the click, the page's marks among them. `clock` is the
    page clock's offset and its error."""
    offset, clock_error = clock
    places = in_page(session, ORDERING_TAP_WATCH % {"selector": json.dumps(selector),
                                                    "give_up": ORDERING_TAP_GIVE_UP_MS + idle_s * 1000})
    time.sleep(idle_s)
    card, region = places["card"], places["region"]
    done = subprocess.run([probe, str(card["x"] + card["width"] // 2), str(card["y"] + card["height"] // 3),
                           str(region["x"]), str(region["y"]), str(region["width"]), str(region["height"]),
                           str(ORDERING_TAP_GIVE_UP_MS)], capture_output=True, text=True,
                          timeout=ORDERING_TAP_GIVE_UP_MS / 1000 + SESSION_TIMEOUT)
    lines = done.stdout.strip().splitlines()
    clicked = json.loads(lines[-1]) if lines else {"error": "no output: " + done.stderr[-300:]}
    if "error" in clicked:
        raise RuntimeError("the tap probe: %s" % clicked["error"])
    page = in_page(session, "return await globalThis.__tapWatch;")
    since = lambda key: page[key] - offset - clicked["click_epoch_ms"]
    changes = clicked["changes_ms"]
    # The count is painted by the first frame after it is in the document (within what the clocks'
    # lining up may miss); the screen has settled at the last change.
    painted = next((change for change in changes if change >= since("dom") - clock_error - CLOCK_SLACK_MS),
                   changes[-1])
    steps = [("click", 0.0), ("pointer", since("pointer"))]
    marks = sorted(((name, page_time - offset - clicked["click_epoch_ms"], spent)
                    for name, page_time, spent in page["marks"]), key=lambda mark: mark[1])
    steps += [(name, time) for name, time, _ in marks]
    steps += [("dom", since("dom")), ("frame", since("frame")), ("postpaint", since("postpaint")),
              ("painted", painted)]
    return {"dom": since("dom"), "frame": since("frame"), "postpaint": since("postpaint"),
            "painted": painted, "settled": changes[-1], "enabled": since("enabled"), "changes": changes,
            "steps": steps, "spent": [mark for mark in marks if mark[2] is not None]}


def tap_figures(session, selectors, taps, probe):
    """Taps the cards in turn as real clicks on the screen (the tap probe): from each click to the page
    hearing it, to the count in the document, to the frame's start, to the painted frame the probe
    sees and to the card enabled again; medians and slowest."""
    offset, clock_error = page_clock_offset(session)
    samples = [tap_once(session, selectors[tap % len(selectors)], probe, (offset, clock_error)) for tap in range(taps)]
    of = lambda key: [sample[key] for sample in samples]
    return {"tap_dom_ms": statistics.median(of("dom")), "tap_dom_max_ms": max(of("dom")),
            "tap_frame_ms": statistics.median(of("frame")), "tap_frame_max_ms": max(of("frame")),
            "tap_postpaint_ms": statistics.median(of("postpaint")), "tap_postpaint_max_ms": max(of("postpaint")),
            "postpaint_to_painted_ms": statistics.median(s["painted"] - s["postpaint"] for s in samples),
            "breakdown": tap_breakdown(samples),
            "small_round_trip_ms": in_page(session, SMALL_ROUND_TRIP % {"batch": INLINE_BATCH}),
            "tap_painted_ms": statistics.median(of("painted")), "tap_painted_max_ms": max(of("painted")),
            "tap_settled_ms": statistics.median(of("settled")), "tap_settled_max_ms": max(of("settled")),
            "tap_enabled_ms": statistics.median(of("enabled")), "clock_error_ms": clock_error, "samples": samples}


# The gallery's first cards, tapped in turn.
GALLERY_CARDS = ['.orvix-product[aria-label^="Agregar Producto %d,"]' % card for card in range(ORDERING_TAPPED_CARDS)]


def ordering_session(args, root, variables, sales):
    """The gallery's bench workspace with this many sales in a fresh program, shown and remounted once."""
    session = Session(args.automated, dict(private_environment(root), **variables))
    try:
        path = "/session/%s" % session.id
        session.call("POST", path + "/window/rect", ORDERING_WINDOW)
        session.call("POST", path + "/url", {"url": ORDERING_GALLERY % sales})
        ready = session.run(ORDERING_READY)
        if not ready.get("ok") or not ready.get("value"):
            raise RuntimeError("the bench workspace with %d sales did not show: %r" % (sales, ready))
        return session
    except BaseException:
        session.close()
        raise


def search_figures(session, args):
    path = "/session/%s" % session.id
    first_render = [in_page(session, "return await globalThis.__ordering.remount();")
                    for _ in range(max(2, args.rounds // 2))]
    in_page(session, ORDERING_KEYSTROKES)
    session.call("POST", path + "/element/%s/click" % element(session, 'button[aria-label="Buscar producto"]'), {})
    field = element(session, 'input[type="search"]')
    for key in ORDERING_SEARCH:
        session.call("POST", path + "/element/%s/value" % field, {"text": key})
    keystrokes = in_page(session, ORDERING_SEARCHED)
    if len(keystrokes) != len(ORDERING_SEARCH):
        raise RuntimeError("%d keystrokes timed for %d typed" % (len(keystrokes), len(ORDERING_SEARCH)))
    return {"first_render_ms": statistics.median(first_render), "first_render_sales": max(args.sales),
            "keystroke_ms": statistics.median(keystrokes),
            "keystroke_max_ms": max(keystrokes), "samples": {"first_render": first_render, "keystrokes": keystrokes}}


@retried_once
def ordering_touch(args):
    """Taps at each size in each compositing mode; first render and keystrokes at the largest."""
    selectors = GALLERY_CARDS
    results = {"taps": {}}
    try:
        for mode, variables in COMPOSITING_MODES:
            results["taps"][mode] = []
            for sales in args.sales:
                root = tempfile.mkdtemp(prefix="quolvane-bench-ordering-")
                session = None
                try:
                    session = ordering_session(args, root, variables, sales)
                    measured = tap_figures(session, selectors, tap_count(args), args.tap_probe)
                    results["taps"][mode].append(dict(measured, sales=sales))
                    if mode == "on" and sales == max(args.sales):
                        results.update(search_figures(session, args))
                finally:
                    if session is not None:
                        session.close()
                    shutil.rmtree(root, ignore_errors=True)
        return results
    except Exception as error:  # reported in the table as a benchmark that did not run
        return {"error": repr(error)}


# A customer's first tap comes after the terminal was idle: taps after IDLE_TAP_WAIT_S, after the long
# wait (--long-idle-s, where a kiosk's customer usually comes) and after the longest (--longest-idle-s)
# beside taps in a series, on the gallery's bench workspace with no sales, the program and the previous
# build (--previous-automated) taking turns in one run.
IDLE_TAP_WAIT_S = 3
IDLE_TAPS_PER_ROUND = 3
LONG_IDLE_TAPS_PER_ROUND = 1
# Taps before any timing: the first ones after the screen shows are not what is measured.
IDLE_TAP_WARM_UPS = 5
# The gallery's first row of cards, in view with the menu at its top: the screen scrolls its menu back
# to the top as it clears an idle order, and a card further down would then be elsewhere.
IDLE_TAP_CARDS = GALLERY_CARDS[:3]


def idle_taps_of(args, program, taps):
    """One round on a fresh program: the series' taps, then taps after each idle wait, added to `taps`
    (each tap's points, for its way step by step)."""
    root = tempfile.mkdtemp(prefix="quolvane-bench-idle-")
    session = None
    try:
        session = ordering_session(argparse.Namespace(**dict(vars(args), automated=program)), root, {}, 0)
        selectors = IDLE_TAP_CARDS
        clock = page_clock_offset(session)
        waits = ([(None, 0)] * IDLE_TAP_WARM_UPS + [("series", 0)] * tap_count(args)
                 + [("idle", IDLE_TAP_WAIT_S)] * IDLE_TAPS_PER_ROUND
                 + [("long_idle", args.long_idle_s)] * LONG_IDLE_TAPS_PER_ROUND
                 + [("longest_idle", args.longest_idle_s)] * LONG_IDLE_TAPS_PER_ROUND)
        for tap, (kind, idle_s) in enumerate(waits):
            measured = tap_once(session, selectors[tap % len(selectors)], args.tap_probe, clock, idle_s)
            if kind is not None:
                taps[kind].append(measured)
    finally:
        if session is not None:
            session.close()
        shutil.rmtree(root, ignore_errors=True)


@retried_once
def idle_taps(args):
    programs = {"ours": args.automated}
    if args.previous_automated:
        programs["previous"] = args.previous_automated
    taps = {name: {"series": [], "idle": [], "long_idle": [], "longest_idle": []} for name in programs}
    try:
        for round_index in range(max(1, args.idle_rounds)):
            order = list(programs) if round_index % 2 == 0 else list(reversed(programs))
            for name in order:
                idle_taps_of(args, programs[name], taps[name])
    except Exception as error:  # reported in the table as a benchmark that did not run
        return {"error": repr(error)}
    medians = lambda samples, key: statistics.median(sample[key] for sample in samples)
    return {"idle_s": IDLE_TAP_WAIT_S, "long_idle_s": args.long_idle_s, "longest_idle_s": args.longest_idle_s,
            "programs": {name: dict({"%s_%s_ms" % (kind, key): medians(samples, key)
                                     for kind, samples in kinds.items() for key in ("dom", "painted")},
                                    breakdown={kind: tap_breakdown(samples) for kind, samples in kinds.items()},
                                    samples=kinds)
                         for name, kinds in taps.items()}}


SECTIONS = {"start_up": start_up, "scoped_state": scoped_state, "pin": pin_derivation,
            "counter_ticket": counter_ticket, "window_bursts": window_bursts, "ordering": ordering_touch,
            "paired_terminal": paired_terminal, "idle_taps": idle_taps}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("output")
    parser.add_argument("--probe", required=True)
    parser.add_argument("--ours", required=True)
    parser.add_argument("--reference", required=True)
    parser.add_argument("--automated", required=True)
    parser.add_argument("--warm-ups", type=int, required=True)
    parser.add_argument("--runs", type=int, required=True)
    parser.add_argument("--rounds", type=int, required=True)
    parser.add_argument("--settle-ms", type=int, required=True)
    parser.add_argument("--fake-service")
    parser.add_argument("--tap-probe", required=True)
    parser.add_argument("--previous-automated", help="the previous build's automated program, for the idle taps")
    parser.add_argument("--idle-rounds", type=int, default=3)
    parser.add_argument("--long-idle-s", type=float, default=30)
    parser.add_argument("--longest-idle-s", type=float, default=300)
    parser.add_argument("--bursts", type=int, default=10)
    parser.add_argument("--burst-loads", type=int, default=80)
    parser.add_argument("--burst-idle-s", type=float, default=15)
    parser.add_argument("--trickle-ms", default="10,50,100,250")
    parser.add_argument("--trickle-s", type=float, default=10)
    parser.add_argument("--trickle-rest-s", type=float, default=5)
    parser.add_argument("--settle-held-s", type=float, default=15,
                        help="how long the threads must hold still before a settled reading")
    parser.add_argument("--sales", default=SALES, help="the counts of sales the screens are tapped at")
    parser.add_argument("--sections", default=",".join(SECTIONS), help="the sections to run, by name")
    args = parser.parse_args()
    args.trickle_ms = [float(gap) for gap in args.trickle_ms.split(",") if gap]
    args.sales = [int(count) for count in args.sales.split(",") if count]
    chosen = [name for name in args.sections.split(",") if name]
    unknown = [name for name in chosen if name not in SECTIONS]
    if unknown:
        parser.error("no section named " + ", ".join(unknown))

    manager_home = tempfile.mkdtemp(prefix="quolvane-bench-wm-")
    manager = subprocess.Popen(["openbox"], env=dict(os.environ, HOME=manager_home), stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        time.sleep(WINDOW_MANAGER_START)
        results = {}
        for name in chosen:
            try:
                results[name] = SECTIONS[name](args)
            except Exception as error:  # reported in the table as a benchmark that did not run
                results[name] = {"error": repr(error)}
    finally:
        manager.terminate()
        manager.wait()
        shutil.rmtree(manager_home, ignore_errors=True)
    with open(args.output, "w") as out:
        json.dump(results, out, indent=1)
    failed = [name for name, section in results.items() if "error" in section]
    for name in failed:
        print("%s: %s" % (name, results[name]["error"]), file=sys.stderr)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
