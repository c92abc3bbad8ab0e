#!/usr/bin/env python3
"""Prints the benchmark figures as one table: each row beside its reference.

Usage: report.py --host HOST.json --bursts BURSTS.json --give-back GIVE_BACK.json --idle IDLE.json --idle-save IDLE_SAVE.json --store STORE.json --window WINDOW.json --page PAGE.json --browser BROWSER.json
                 --soak SOAK.json --months MONTHS.json [--months-window MONTHS.json] --backlog BACKLOG.json --program RELEASE_PROGRAM [--reasons FOLDER]
Any of the files may be missing (its stage did not run). Exits 1 when a
benchmark did not run; figures never fail the run.
"""
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile

TARGET_PATTERN = re.compile(r"\(target (<=[^)]*)\)")
PAGE_REFERENCE_PREFIX = "reference: "
MISSING = "—"


class Table:
    def __init__(self):
        self.rows = []
        self.failures = []

    def add(self, name, ours, reference=None, target="", unit=None):
        """A row of values in one unit ("ms", "KiB", "B"); the ratio is ours / reference."""
        ratio = "%.2fx" % (ours / reference) if reference else MISSING
        self.rows.append((name, show(ours, unit), show(reference, unit) if reference is not None else MISSING,
                          ratio, target))

    def fail(self, name, reason):
        self.failures.append("%s: %s" % (name, reason))
        self.rows.append((name, "did not run", MISSING, MISSING, ""))

    def print(self):
        header = ("benchmark", "ours", "reference", "ratio", "target")
        widths = [max(len(row[i]) for row in self.rows + [header]) for i in range(len(header))]
        line = lambda row: " | ".join(cell.ljust(width) for cell, width in zip(row, widths)).rstrip()
        for failure in self.failures:
            print("did not run: " + failure)
        print(line(header))
        print("-+-".join("-" * width for width in widths))
        for row in self.rows:
            print(line(row))


def show(value, unit):
    if unit == "ms":
        if value < 1:
            return "%.1f µs" % (value * 1000)
        if value < 100:
            return "%.2f ms" % value
        return "%.1f ms" % value if value < 10000 else "%.2f s" % (value / 1000)
    if unit == "KiB":
        return "%.1f MiB" % (value / 1024)
    if unit == "B":
        if value < 1024 * 1024:
            return "%.1f KiB" % (value / 1024)
        return "%.2f MiB" % (value / 1024 / 1024)
    return str(value)


def load(path):
    if not path or not os.path.exists(path):
        return None
    try:
        with open(path) as file:
            return json.load(file)
    except ValueError:
        return None


UNIT_MS = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1000.0}
HOST_ROWS = [
    ("host: inline command round trip (get_zelto_update_status) vs echo", "inline", "<= 1.5x"),
    ("host: task command round trip (load_scoped_state, small key) vs echo", "task", "<= 2x"),
    ("host: save_scoped_state 1 MB vs echo", "save_1mb", ""),
    ("host: load_scoped_state 1 MB vs echo", "load_1mb", ""),
]


def host_times(report):
    """Milliseconds per benchmark: the median of repetitions, else the one run; or the error."""
    times, errors = {}, {}
    for run in report.get("benchmarks", []):
        name = run.get("run_name", run["name"]).removesuffix("/real_time")
        if run.get("error_occurred"):
            errors[name] = run.get("error_message", "failed")
            continue
        value = run["real_time"] * UNIT_MS[run.get("time_unit", "ns")]
        if run.get("run_type") == "aggregate":
            if run.get("aggregate_name") == "median":
                times[name] = value
        else:
            times.setdefault(name, value)
    return times, errors


def host_rows(table, report):
    if report is None:
        for name, _, _ in HOST_ROWS:
            table.fail(name, "no results from host_round_trip")
        return
    times, errors = host_times(report)
    for name, key, target in HOST_ROWS:
        ours, reference = key + "/host", key + "/echo"
        failed = [errors[k] for k in (ours, reference) if k in errors]
        missing = [k for k in (ours, reference) if k not in times and k not in errors]
        if failed or missing:
            table.fail(name, "; ".join(failed + ["%s missing" % k for k in missing]))
        else:
            table.add(name, times[ours], times[reference], target, "ms")


# The host's threads and memory after bursts of loads and an idle wait, against its start.
BURSTS_IDLE_MEMORY_RATIO = "<= 1.1x"


def bursts_rows(table, report):
    if not report or "afterIdle" not in report:
        table.fail("host: threads and memory after bursts of loads", "no results from host_bursts")
        return
    start = report["start"]
    label = "host: %d bursts of %d loads" % (report["bursts"], report["loads"])
    for name, figures in (("right after", report["afterBursts"]), ("then %g s idle" % report["idleS"], report["afterIdle"])):
        idle = figures is report["afterIdle"]
        table.add("%s, %s: threads vs start" % (label, name), figures["threads"], start["threads"])
        table.add("%s, %s: resident memory vs start" % (label, name), figures["rssKiB"], start["rssKiB"],
                  BURSTS_IDLE_MEMORY_RATIO if idle else "", "KiB")
    for trickle in report.get("trickles", []):
        table.add("host: a burst of %d loads, then a load every %g ms for %g s: threads vs start" % (
            report["loads"], trickle["gapMs"], report["trickleS"]), trickle["threads"], start["threads"])


# The window's processes: its own and its web process, which holds the page.
WINDOW_PROCESSES = (("own", "its own process"), ("web", "its web process"))


def window_bursts_rows(table, report):
    """The window program's own process and its web process under the same bursts and trickles, from its page."""
    measured = (report or {}).get("window_bursts", {"error": "no results from the window bench"})
    if "error" in measured:
        table.fail("window: its processes after bursts of loads", measured["error"])
        return
    start = measured["start"]
    label = "window: %d bursts of %d loads from the page" % (measured["bursts"], measured["loads"])
    settled = lambda reading: ", settled" if reading.get("settled") else ", not settled in %g s" % reading["settleS"]
    readings = (("at the start%s" % settled(start), start, ""),
                ("right after", measured["afterBursts"], ""),
                ("then %g s idle%s" % (measured["idleS"], settled(measured["afterIdle"])), measured["afterIdle"],
                 BURSTS_IDLE_MEMORY_RATIO))
    for key, process in WINDOW_PROCESSES:
        for name, reading, target in readings:
            figures, first = reading[key], start[key]
            against = None if reading is start else first
            row = "%s, %s, %s" % (label, name, process)
            table.add("%s: threads vs start" % row, figures["threads"], against and first["threads"])
            table.add("%s: resident memory vs start" % row, figures["rssKiB"], against and first["rssKiB"], target, "KiB")
            table.add("%s: own (private) memory vs start" % row, figures["privateKiB"], against and first["privateKiB"],
                      target, "KiB")
            table.add("%s: heap and stacks vs start" % row, figures["anonKiB"], against and first["anonKiB"], "", "KiB")
        for trickle in measured.get("trickles", []):
            name = "window: a burst of %d loads, then a load every %g ms for %g s, %s" % (
                measured["loads"], trickle["gapMs"], measured["trickleS"], process)
            after = trickle["after"]
            table.add("%s: threads at most while it lasts vs start" % name, trickle["most"][key]["threads"],
                      start[key]["threads"])
            table.add("%s: threads as it ends vs start" % name, trickle["end"][key]["threads"], start[key]["threads"])
            table.add("%s, then %g s idle%s: threads vs start" % (name, measured["trickleRestS"], settled(after)),
                      after[key]["threads"], start[key]["threads"])
            table.add("%s, then %g s idle: own (private) memory vs start" % (name, measured["trickleRestS"]),
                      after[key]["privateKiB"], start[key]["privateKiB"], "", "KiB")


# The host's memory a while after a read that came as its idle give-back began, against the same read later:
# what that read freed goes back all the same.
GIVE_BACK_MEMORY_RATIO = "<= 1.1x"


def give_back_rows(table, report):
    if not report or "kinds" not in report:
        table.fail("host: memory after a read at the idle give-back", "no results from host_give_back")
        return
    at, later = report["kinds"]["atGiveBack"], report["kinds"]["later"]
    label = "host: a %d-row read as the idle give-back begins vs %g s later" % (report["rows"], report["laterS"])
    table.add("%s: resident memory %g s on (median of %d)" % (label, report["settleS"], report["trials"]),
              at["rssKiB"], later["rssKiB"], GIVE_BACK_MEMORY_RATIO, "KiB")
    table.add("%s: reads that came during the give-back" % label, at["duringGiveBack"], later["duringGiveBack"])
    table.add("%s: reads followed by a give-back" % label, at["givenBack"], later["givenBack"])


# The host's first command after idle against the same command back to back.
IDLE_ROUND_TRIP_RATIO = "<= 1.2x"


def idle_rows(table, report):
    if not report or "hosts" not in report:
        table.fail("host: a task's round trip after idle", "no results from host_idle")
        return
    for name, figures in sorted(report["hosts"].items()):
        label = {"ours": "host", "echo": "bare JSON echo"}.get(name, "host (%s build)" % name)
        label += ": load_scoped_state round trip"
        for idle_s, key in ((report["idleS"], "afterIdleMs"), (report["longIdleS"], "afterLongIdleMs")):
            table.add("%s, first after %g s idle vs back to back (median)" % (label, idle_s), figures[key],
                      figures["seriesMs"], IDLE_ROUND_TRIP_RATIO if name == "ours" else "", "ms")


# A tap's save after idle, with the keep-warm's reads before it and without, against saves in a series.
def idle_save_rows(table, report):
    if not report or "hosts" not in report:
        table.fail("host: a tap's save after idle", "no results from host_idle_save")
        return
    for name, figures in sorted(report["hosts"].items()):
        label = "host%s: a tap's save_scoped_states after %g s idle" % (
            "" if name == "ours" else " (%s build)" % name, report["idleS"])
        kinds = (("keepWarm", "a read of an absent record every %g s before it" % report["warmEveryS"]),
                 ("quiet", "nothing sent before it"))
        for kind, said in kinds:
            for key, whose in (("nativeMs", "native"), ("ms", "round trip")):
                table.add("%s, %s, vs in a series: %s (median of %d)" % (label, said, whose, report["samples"]),
                          figures[kind][key], figures["series"][key], "", "ms")
            table.add("%s, %s: memory pages touched afresh (median)" % (label, said), figures[kind]["faults"],
                      figures["series"]["faults"])


def store_rows(table, report):
    name = "store: save_free_state of a 50 MB workspace (median)"
    times, errors = host_times(report) if report is not None else ({}, {})
    key = "BM_SaveFreeState50MB"
    if key in times:
        table.add(name, times[key], None, "< 1000 ms", "ms")
    else:
        table.fail(name, errors.get(key, "no results from free_state_save"))
    name = "store: SHA-256 of a 25 MiB hand-over archive, ours vs libsodium (median)"
    ours, reference = "BM_ArchiveDigest25MiB", "BM_ArchiveDigest25MiBSodium"
    if ours in times and reference in times:
        table.add(name, times[ours], times[reference], "faster than the reference", "ms")
    else:
        table.fail(name, errors.get(ours) or errors.get(reference) or "no results from free_state_save")


START_UP_ROWS = [("start-up to first paint, release vs bare window", "first_paint_ms", "<= 1.2x", "ms"),
                 ("start-up to window shown, release vs bare window", "window_ms", "", "ms"),
                 ("memory of the process tree (PSS), release vs bare window", "pss_kib", "<= 1.2x", "KiB"),
                 ("memory of the process tree (RSS sum), release vs bare window", "rss_kib", "", "KiB")]


def mode_label(mode, picked):
    """A compositing mode as the rows name it; the one the program picks on this display is marked."""
    return "compositing %s%s" % (mode, ", picked" if mode == picked else "")


def window_rows(table, report):
    started = (report or {}).get("start_up", {"error": "no results from the window bench"})
    picked = started.get("picked")
    # Both compositing modes, each against the bare window in the same mode; the targets hold for the
    # mode the program picks.
    modes = started.get("modes") or {picked: started}
    for mode in sorted(modes):
        for name, key, target, unit in START_UP_ROWS:
            row = "window (%s): %s" % (mode_label(mode, picked), name)
            if "error" in started:
                table.fail("window: " + name, started["error"])
            else:
                table.add(row, modes[mode]["ours"][key], modes[mode]["reference"][key],
                          target if mode == picked else "", unit)
        if "error" in started:
            break

    scoped = (report or {}).get("scoped_state", {"error": "no results from the window bench"})
    rows = [("window: save_scoped_state 1 MB from the page (median)", "save_ms", "<= 5 ms"),
            ("window: load_scoped_state 1 MB from the page (median)", "load_ms", "<= 5 ms"),
            ("window: get_zelto_update_status from the page (mean of a batch)", "inline_ms", "")]
    for name, key, target in rows:
        if "error" in scoped:
            table.fail(name, scoped["error"])
        else:
            table.add(name, scoped[key], None, target, "ms")

    paired = (report or {}).get("paired_terminal", {"error": "no results from the window bench"})
    # The ordering screen of the program's own start beside a bare window of the screen's size in the mode
    # the program picks.
    same_mode = (paired.get("taps", {}).get(picked) or {}).get("bare") if "error" not in paired else None
    beside = "bare window, 1920x1080, %s" % mode_label(picked, picked) if picked else "bare window"
    rows = [("window: paired terminal start to the ordering screen, 5,000 products (median)", "ordering_ms", "", "ms"),
            ("window: memory of the process tree (RSS sum) on that ordering screen vs " + beside, "rss_kib", "<= 1.5x",
             "KiB"),
            ("window: memory of the process tree (PSS) on that ordering screen vs " + beside, "pss_kib", "<= 1.5x",
             "KiB")]
    for name, key, target, unit in rows:
        if "error" in paired:
            table.fail(name, paired["error"])
        else:
            table.add(name, paired[key], same_mode[key] if same_mode and unit == "KiB" else None, target, unit)
    if "error" not in paired:
        for process in paired.get("processes", []):
            table.add("window: ... %s (PSS; anon %s, file %s, private dirty %s)" % (
                process.get("name", "?"), show(process.get("Pss_Anon", 0), "KiB"), show(process.get("Pss_File", 0), "KiB"),
                show(process.get("Private_Dirty", 0), "KiB")), process.get("Pss", 0), None, "", "KiB")
        for mode, measured in sorted(paired.get("taps", {}).items()):
            prefix = "window: paired terminal, %s" % mode_label(mode, picked)
            same_mode = measured.get("bare")
            for kind in ("rss_kib", "pss_kib"):
                if kind in measured:
                    table.add("%s: memory of the process tree (%s) vs bare window, 1920x1080, same mode" % (
                        prefix, kind[:3].upper()), measured[kind], same_mode[kind] if same_mode else None,
                        "<= 1.5x" if kind == "rss_kib" and mode == picked else "", "KiB")
            web = next((p for p in measured.get("processes", []) if p.get("name", "").startswith("WebKitWeb")), None)
            if web:
                table.add("%s: ... its web process (PSS; anon %s)" % (prefix, show(web.get("Pss_Anon", 0), "KiB")),
                          web.get("Pss", 0), None, "", "KiB")
            sized_tap_rows(table, prefix + ", 5,000 products", measured.get("runs", []), mode == "off")
            breakdown_rows(table, prefix, measured.get("runs", []))

    rows = [("pin", "window: one operator PIN derivation in the page (median)", "pin_ms", "<= 500 ms"),
            ("counter_ticket", "window: branded counter ticket with logo, prepared and built in the page (median)",
             "ticket_ms", "")]
    for section, name, key, target in rows:
        measured = (report or {}).get(section, {"error": "no results from the window bench"})
        if "error" in measured:
            table.fail(name, measured["error"])
        else:
            table.add(name, measured[key], None, target, "ms")


def bridge_rows(table, window, host):
    """The page's scoped-state commands in the window beside the same commands through the headless host."""
    scoped = (window or {}).get("scoped_state", {"error": "no results from the window bench"})
    times, errors = host_times(host) if host is not None else ({}, {})
    for name, key, host_key in (("save_scoped_state", "save_ms", "save_1mb/host"),
                                ("load_scoped_state", "load_ms", "load_1mb/host")):
        row = "window vs host: %s 1 MB from the page in the window vs through the headless host (median)" % name
        if "error" in scoped:
            table.fail(row, scoped["error"])
        elif host_key not in times:
            table.fail(row, errors.get(host_key, "no results from host_round_trip"))
        else:
            table.add(row, scoped[key], times[host_key], "<= 2x", "ms")


# A tap on a product, timed from its pointer-down: the targets hold where the kiosk draws, without
# Xvfb's software compositing.
TAP_ROWS = [
    ("tap to the page hearing its click, the browser's delivery (median)", "tap_input_ms", ""),
    ("tap to the count in the document (median)", "tap_dom_ms", "<= 30 ms"),
    ("tap to the count in the document (slowest)", "tap_dom_max_ms", ""),
    ("tap to the start of the frame after it (median)", "tap_frame_ms", ""),
    ("tap to the start of the frame after it (slowest)", "tap_frame_max_ms", ""),
    ("tap to that frame painted in the page, post-paint mark (median)", "tap_postpaint_ms", ""),
    ("tap to that frame painted in the page, post-paint mark (slowest)", "tap_postpaint_max_ms", ""),
    ("post-paint mark to the count painted on the screen (median)", "postpaint_to_painted_ms", ""),
    ("tap to the count painted on the screen (median)", "tap_painted_ms", "<= 50 ms"),
    ("tap to the count painted on the screen (slowest)", "tap_painted_max_ms", "<= 100 ms"),
    ("tap to the screen settled, count shown and card enabled (median)", "tap_settled_ms", ""),
    ("tap to the screen settled, count shown and card enabled (slowest)", "tap_settled_max_ms", ""),
    ("tap to the card enabled again (median)", "tap_enabled_ms", ""),
]
GROWTH_TARGET = "<= 1.2x"
# Where no screen probe runs (chromium), the post-paint mark carries the painted frame's targets.
POSTPAINT_TARGETS = {"tap_postpaint_ms": "<= 50 ms", "tap_postpaint_max_ms": "<= 100 ms"}


def tap_rows(table, prefix, measured, reference, targeted):
    """The tap rows of one run; beside the reference's figures (the same run at 0 sales) when given."""
    for name, key, target in TAP_ROWS:
        if key not in measured:  # a row the run does not time (chromium has no screen probe)
            continue
        unprobed = "tap_painted_ms" not in measured
        if reference is not None:
            target = GROWTH_TARGET if key in ("tap_dom_ms", "tap_painted_ms") or (unprobed and key == "tap_postpaint_ms") else ""
        elif not targeted:
            target = ""
        elif unprobed:
            target = POSTPAINT_TARGETS.get(key, target)
        table.add("%s: %s" % (prefix, name), measured[key], reference[key] if reference else None, target, "ms")


def breakdown_rows(table, prefix, runs):
    """One tap's way step by step at the most sales beside the same step at 0 sales."""
    empty = next((run for run in runs if run["sales"] == 0), None)
    largest = max(runs, key=lambda run: run["sales"], default=None)
    if not empty or not largest or "breakdown" not in largest:
        return
    before = {step["step"]: step["ms"] for step in empty.get("breakdown", [])}
    for step in largest["breakdown"]:
        if step["ms"] is None:
            continue
        table.add("%s: one tap's way at %s sales vs 0: %s (median)" % (prefix, format(largest["sales"], ","), step["step"]),
                  step["ms"], before.get(step["step"]), "", "ms")
    if "small_round_trip_ms" in largest:
        table.add("%s: ... a small command's round trip through the bridge (load_scoped_state, mean)" % prefix,
                  largest["small_round_trip_ms"], None, "", "ms")


def sized_tap_rows(table, engine, runs, targeted):
    """Each size's tap rows; the larger sizes beside the 0-sale figures."""
    empty = next((run for run in runs if run["sales"] == 0), None)
    for run in runs:
        prefix = "%s, %s sales" % (engine, format(run["sales"], ","))
        tap_rows(table, prefix, run, None if run is empty else empty, targeted)


def sales_named(name, measured):
    """A row's name with the count of sales its screen held, where the name has room for it."""
    return name % format(measured["first_render_sales"], ",") if "%s" in name else name


# "%s": the count of sales the screen was rendered at (the largest tapped at; the quick pass taps fewer).
WINDOW_ORDERING_ROWS = [
    ("window: ordering screen first render, 5,000 products, %s sales (median)", "first_render_ms", "<= 300 ms"),
    ("window: search keystroke to the grid rendered (median)", "keystroke_ms", "<= 16 ms"),
    ("window: search keystroke to the grid rendered (slowest)", "keystroke_max_ms", ""),
]


def window_ordering_rows(table, report):
    measured = (report or {}).get("ordering", {"error": "no results from the window bench"})
    if "error" in measured:
        table.fail("window: ordering screen, 5,000 products", measured["error"])
        return
    for name, key, target in WINDOW_ORDERING_ROWS:
        table.add(sales_named(name, measured), measured[key], None, target, "ms")
    for mode, runs in sorted(measured["taps"].items()):
        sized_tap_rows(table, "window (compositing %s), 5,000 products" % mode, runs, mode == "off")


def size_rows(table, program):
    if not program or not os.path.exists(program):
        table.fail("executable size, release quolvane-orvix", "no release program")
        return
    table.add("executable size, release quolvane-orvix", os.path.getsize(program), unit="B")
    with tempfile.TemporaryDirectory() as folder:
        stripped = os.path.join(folder, "stripped")
        if subprocess.run(["strip", "-o", stripped, program], capture_output=True).returncode == 0:
            table.add("executable size, release quolvane-orvix, stripped", os.path.getsize(stripped), unit="B")
        else:
            table.fail("executable size, release quolvane-orvix, stripped", "strip failed")


def page_rows(table, report):
    if report is None:
        table.fail("page benches", "no results from vitest bench")
        return
    for file in report.get("files", []):
        for group in file.get("groups", []):
            group_name = group["fullName"].split(" > ", 1)[-1]
            benches = group.get("benchmarks", [])
            references = [b for b in benches if b["name"].startswith(PAGE_REFERENCE_PREFIX)]
            reference = references[0].get("median") if references else None
            for bench in benches:
                name = "page: %s > %s" % (group_name, bench["name"])
                median = bench.get("median")
                if median is None:
                    table.fail(name, "no median")
                    continue
                target_match = TARGET_PATTERN.search(bench["name"])
                own_reference = None if bench in references else reference
                table.add(name, median, own_reference, target_match.group(1) if target_match else "", "ms")


# The ordering screen's touch budget, measured in chromium on the page's production build.
BROWSER_ROWS = [
    ("chromium: ordering screen first render, 5,000 products, %s sales (median)", "first_render_ms", "<= 300 ms"),
    ("chromium: search keystroke to the grid committed (median)", "keystroke_ms", "<= 16 ms"),
    ("chromium: search keystroke to the grid committed (slowest)", "keystroke_max_ms", ""),
]


def browser_rows(table, report):
    if report is None or "taps" not in report:
        table.fail("chromium: ordering screen, 5,000 products", "no results from the chromium ordering bench")
        return
    for name, key, target in BROWSER_ROWS:
        table.add(sales_named(name, report), report[key], None, target, "ms")
    sized_tap_rows(table, "chromium, 5,000 products", report["taps"], True)


def stage_reasons(folder):
    """Why each stage that failed for good did not run through: the NAME.why files scripts/bench keeps."""
    if not folder or not os.path.isdir(folder):
        return []
    reasons = []
    for name in sorted(os.listdir(folder)):
        if name.endswith(".why"):
            with open(os.path.join(folder, name), errors="replace") as file:
                reasons.append((name[:-len(".why")], file.read().strip() or "no output"))
    return reasons


# One paired terminal's day of card orders, then a week of them over the faked clock: per block of
# orders, what one tap, one payment and one counter order cost locally, and what the terminal holds.
SOAK_ROWS = [
    ("tap, local work (median)", "tapMs", "<= 30 ms", "ms"),
    ("card payment, local work (median)", "paymentMs", "<= 100 ms", "ms"),
    ("card payment, local work (slowest)", "paymentMaxMs", "", "ms"),
    ("counter order, local work", "counterMs", "", "ms"),
    ("card payment, native calls (mean)", "callsPerPayment", "", None),
    ("card payment, bytes saved (mean)", "bytesPerPayment", "<= 100 KiB", "B"),
    ("database size", "databaseBytes", "", "B"),
    ("host resident memory", "hostRssKiB", "", "KiB"),
]
# The payment's local work against the first block's: flat within these ratios through the day and the week.
SOAK_FIRST_DAY_RATIO = 1.2
SOAK_WEEK_RATIO = 1.3


def soak_rows(table, report):
    rows = (report or {}).get("rows")
    if not rows:
        table.fail("soak: one terminal's day of card orders", "no results from the soak")
        return
    first = rows[0]
    first_day = [row for row in rows if row.get("day", 0) == 0]
    for row in rows:
        label = "soak: %d orders, day %.0f" % (row["orders"], row.get("day", 0))
        for name, key, target, unit in SOAK_ROWS:
            value = row.get(key)
            if value is None:
                continue
            if unit is None:
                value = round(value, 1)
            table.add("%s: %s" % (label, name), value, None, target, unit)
        if row is not first:
            in_day = row in first_day
            target = "<= %.1fx" % (SOAK_FIRST_DAY_RATIO if in_day else SOAK_WEEK_RATIO)
            table.add("%s: card payment (median) against %d orders" % (label, first["orders"]), row["paymentMs"],
                      first["paymentMs"], target, "ms")
    last_day = first_day[-1] if first_day else None
    if last_day is not None and rows[-1] is not last_day and last_day.get("hostRssKiB") and rows[-1].get("hostRssKiB"):
        table.add("soak: host resident memory after %d orders against %d" % (rows[-1]["orders"], last_day["orders"]),
                  rows[-1]["hostRssKiB"], last_day["hostRssKiB"], "<= 1.2x", "KiB")


# One paired terminal's months at a steady pace over the faked clock: the payment's and the tap's
# local work in the last rows of history (full to what is kept, and expiring) against the first.
MONTHS_RATIO = 1.2
MONTHS_FIGURES = [
    ("card payment, local work (median)", "paymentMs"),
    ("card payment, page CPU (median)", "paymentCpuMs"),
    ("tap, local work (median)", "tapMs"),
    ("catalogue refresh, local work (median)", "refreshMs"),
]


def months_rows(table, report):
    rows = (report or {}).get("rows")
    if not rows:
        table.fail("months: one terminal's days of card orders", "no results from the soak")
        return
    first, last = rows[0], rows[-1]
    for row in rows:
        lists = row.get("lists", {})
        table.add("months: days %g-%g: card payment, local work (median)" % (row["fromDay"], row["day"]), row["paymentMs"],
                  first["paymentMs"] if row is not first else None, "", "ms")
        table.add("months: days %g-%g: card payment, page CPU (median)" % (row["fromDay"], row["day"]), row["paymentCpuMs"],
                  first["paymentCpuMs"] if row is not first else None, "", "ms")
        table.add("months: days %g-%g: history kept (sales, tombstones, audit)" % (row["fromDay"], row["day"]),
                  "%d, %d, %d" % (lists.get("sales", 0), lists.get("settledTombstones", 0), lists.get("audit", 0)))
    label = "months: days %g-%g against days %g-%g" % (last["fromDay"], last["day"], first["fromDay"], first["day"])
    for name, key in MONTHS_FIGURES:
        if last.get(key) is not None and first.get(key) is not None:
            table.add("%s: %s" % (label, name), last[key], first[key], "<= %.1fx" % MONTHS_RATIO, "ms")
    months_host_rows(table, report.get("host") or [])


# The host's threads and memory, read after a pause between customers once its threads held still,
# against day 0; for the window program, its web process (which holds the page) beside it.
MONTHS_HOST_MEMORY_RATIO = "<= 1.1x"
MONTHS_PROCESSES = (("host", "its own process"), ("web", "its web process"))
# What the resident memory holds: the pages no other process shares, the anonymous ones (heap, stacks)
# and its libraries' pages.
MONTHS_MEMORY_PARTS = (("privateKiB", "own (private) memory", True), ("anonKiB", "heap and stacks", False),
                       ("fileKiB", "its libraries' pages", False))


def months_host_rows(table, readings, program="host"):
    readings = [reading for reading in readings if (reading.get("host") or {}).get("threads")]
    if not readings:
        table.fail("months: %s threads and memory" % program, "no readings from the soak")
        return
    for key, process in MONTHS_PROCESSES:
        if key == "web" and not readings[0].get("web"):
            continue
        label = "months: day %%g: %s, %s" % (program, process) if key == "web" else "months: day %%g: %s" % program
        start = readings[0][key]
        for reading in readings:
            figures = reading.get(key)
            if not figures:
                table.fail(label % reading["day"], "not found at this reading")
                continue
            later = reading is not readings[0]
            target = MONTHS_HOST_MEMORY_RATIO if reading is readings[-1] and later else ""
            settled = "settled" if reading.get("settled") else "not settled in %s" % show(reading["settleMs"], "ms")
            table.add("%s: threads, after a pause (%s)" % (label % reading["day"], settled), figures["threads"],
                      start["threads"] if later else None)
            table.add("%s: resident memory, after a pause" % (label % reading["day"]), figures["rssKiB"],
                      start["rssKiB"] if later else None, target, "KiB")
            for part, name, targeted in MONTHS_MEMORY_PARTS:
                table.add("%s: resident memory, %s" % (label % reading["day"], name), figures[part],
                          start[part] if later else None, target if targeted else "", "KiB")


def months_window_rows(table, report):
    """The same months with the window program answering the page's commands: its own process and its web process."""
    if report is None:
        table.fail("months: window program threads and memory", "no results from the soak in the window")
        return
    months_host_rows(table, report.get("host") or [], "window program")


# A live workspace with an audit backlog due, over the headless host: a customer's tap while it drains
# between customers beside the same tap caught up (the first customer after a start on its own), and
# the drain's time with the terminal idle.
BACKLOG_TAP_RATIO = "<= 1.5x"
BACKLOG_TAP_SLOWEST = "< 100 ms"


def backlog_rows(table, report):
    prefix = "backlog: %s-entry audit backlog" % format((report or {}).get("backlog", 300000), ",")
    if not report or "drainingTapMs" not in report:
        table.fail(prefix, "no results from the audit backlog bench")
        return
    table.add("%s: a customer's tap while it drains (median) vs caught up (median)" % prefix, report["drainingTapMs"],
              report["caughtUpTapMs"], BACKLOG_TAP_RATIO, "ms")
    table.add("%s: a customer's tap while it drains (slowest)" % prefix, report["drainingTapMaxMs"], None,
              BACKLOG_TAP_SLOWEST, "ms")
    table.add("%s: a customer's tap caught up (slowest)" % prefix, report["caughtUpTapMaxMs"], None, "", "ms")
    table.add("%s: the first customer's tap after a start, as the drain begins (median)" % prefix,
              report["startedTapMs"], report["caughtUpTapMs"], BACKLOG_TAP_RATIO, "ms")
    table.add("%s: the first customer's tap after a start, as the drain begins (slowest)" % prefix,
              report["startedTapMaxMs"], None, BACKLOG_TAP_SLOWEST, "ms")
    table.add("%s: drained with the terminal idle, from the load (its first %s pause included)" % (
        prefix, show(report["idlePauseMs"], "ms")), report["idleDrainMs"], None, "", "ms")


# A tap after idle in the real window against a tap in a series, the program beside the previous build.
IDLE_TAP_RATIO = "<= 1.2x"
IDLE_TAP_FIGURES = [("the count in the document", "dom"), ("the count painted on the screen", "painted")]


def idle_tap_rows(table, report):
    measured = (report or {}).get("idle_taps", {"error": "no results from the window bench"})
    if "error" in measured:
        table.fail("window: a tap after idle", measured["error"])
        return
    for name, figures in sorted(measured["programs"].items()):
        label = "window: tap" if name == "ours" else "window (%s build): tap" % name
        for what, key in IDLE_TAP_FIGURES:
            for idle_s, kind in ((measured["idle_s"], "idle"), (measured["long_idle_s"], "long_idle"),
                                 (measured["longest_idle_s"], "longest_idle")):
                table.add("%s to %s, first after %g s idle vs in a series (median)" % (label, what, idle_s),
                          figures["%s_%s_ms" % (kind, key)], figures["series_%s_ms" % key],
                          IDLE_TAP_RATIO if name == "ours" else "", "ms")
            if "previous" in measured["programs"] and name == "ours":
                previous = measured["programs"]["previous"]
                table.add("%s to %s after %g s idle vs the previous build (median)" % (label, what, measured["idle_s"]),
                          figures["idle_%s_ms" % key], previous["idle_%s_ms" % key], "", "ms")
        # Where a first tap after a long idle spends its extra time: each step beside the series' step.
        series = {step["step"]: step["ms"] for step in figures["breakdown"]["series"]}
        for idle_s, kind in ((measured["long_idle_s"], "long_idle"), (measured["longest_idle_s"], "longest_idle")):
            for step in figures["breakdown"][kind]:
                if step["ms"] is not None:
                    table.add("%s's way after %g s idle vs in a series: %s (median)" % (label, idle_s, step["step"]),
                              step["ms"], series.get(step["step"]), "", "ms")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host")
    parser.add_argument("--bursts")
    parser.add_argument("--give-back")
    parser.add_argument("--idle")
    parser.add_argument("--idle-save")
    parser.add_argument("--store")
    parser.add_argument("--window")
    parser.add_argument("--page")
    parser.add_argument("--browser")
    parser.add_argument("--soak")
    parser.add_argument("--months")
    parser.add_argument("--months-window")
    parser.add_argument("--backlog")
    parser.add_argument("--program")
    parser.add_argument("--reasons", help="folder of NAME.why files: why a stage did not run through")
    args = parser.parse_args()
    table = Table()
    host_rows(table, load(args.host))
    bursts_rows(table, load(args.bursts))
    give_back_rows(table, load(args.give_back))
    idle_rows(table, load(args.idle))
    idle_save_rows(table, load(args.idle_save))
    store_rows(table, load(args.store))
    window_rows(table, load(args.window))
    window_bursts_rows(table, load(args.window))
    bridge_rows(table, load(args.window), load(args.host))
    window_ordering_rows(table, load(args.window))
    idle_tap_rows(table, load(args.window))
    size_rows(table, args.program)
    page_rows(table, load(args.page))
    browser_rows(table, load(args.browser))
    soak_rows(table, load(args.soak))
    months_rows(table, load(args.months))
    months_window_rows(table, load(args.months_window))
    backlog_rows(table, load(args.backlog))
    for stage, reason in stage_reasons(args.reasons):
        print("%s did not run through: %s" % (stage, reason))
    table.print()
    sys.exit(1 if table.failures else 0)


if __name__ == "__main__":
    main()
