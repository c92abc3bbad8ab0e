#!/usr/bin/env python3
"""The headless host's memory after a read that comes as its idle give-back begins, beside the same read later.

Once the host is idle, its last busy thread ends and a fresh thread takes its place, which lets the database's
cache go and gives back to the system what the tasks freed. In each trial a fresh host reads ROWS stored rows
once, waits for that fresh thread to appear in /proc, then reads the rows again at once ("at the give-back") or
LATER_S seconds later; SETTLE_S seconds after the second read was sent, its resident memory is read, and whether
a give-back followed that read: the fresh thread woke again, or it took the read itself and another one started
in its place. The two kinds of trial take turns.

Usage: host_give_back.py --host PROGRAM --out RESULT.json [--trials N] [--rows N] [--settle-s S] [--later-s S]
"""
import argparse
import json
import os
import statistics
import sys
import tempfile
import time

from host_bursts import REPLY_TIMEOUT_S, Host, process_figures, write_result

PREFIX = "bench-give-back:"
# Rows of about the size of a stored order.
ROW_PAYLOAD = json.dumps({"revision": 1, "data": {"lines": ["x" * 60] * 24}})
# How often /proc is read while the fresh thread is awaited: well within the give-back's time.
POLL_S = 0.0005
# When the fresh thread's waits are first counted, after the second read was sent: it is parked again by then,
# and the thread that took the read lives on idle for longer (2 s) before it ends.
PARKED_READ_S = 1


def task_ids(pid):
    return {int(name) for name in os.listdir("/proc/%d/task" % pid)}


def voluntary_switches(pid, tid):
    """How many times the thread waited, or None once it has ended."""
    try:
        with open("/proc/%d/task/%d/status" % (pid, tid)) as status:
            for line in status:
                if line.startswith("voluntary_ctxt_switches:"):
                    return int(line.split(":")[1])
    except FileNotFoundError:
        return None
    return None


def read_rows(host):
    host.call("load_scoped_states", {"prefix": PREFIX, "after": None})


def await_fresh_thread(pid, before):
    """The first thread that was not among `before`: the one that gives back once the host is idle."""
    deadline = time.monotonic() + REPLY_TIMEOUT_S
    while time.monotonic() < deadline:
        started = task_ids(pid) - before
        if started:
            return min(started)
        time.sleep(POLL_S)
    raise RuntimeError("no thread started once the host was idle")


def trial(program, root, rows, delay_s, settle_s):
    host = Host(program, root)
    try:
        writes = [{"key": "%s%05d" % (PREFIX, index), "payload": ROW_PAYLOAD, "expectedRevision": 0}
                  for index in range(rows)]
        host.call("save_scoped_states", {"writes": writes})
        read_rows(host)
        pid = host.process.pid
        fresh = await_fresh_thread(pid, task_ids(pid))
        time.sleep(delay_s)
        sent = time.monotonic()
        threads_at_read = task_ids(pid)
        read_rows(host)
        time.sleep(max(0, sent + PARKED_READ_S - time.monotonic()))
        parked_switches = voluntary_switches(pid, fresh)
        time.sleep(max(0, sent + settle_s - time.monotonic()))
        figures = process_figures(pid)
        settled_switches = voluntary_switches(pid, fresh)
        started_since = task_ids(pid) - threads_at_read
    finally:
        host.stop()
    # The fresh thread still there: another thread took the read, which came while it gave back.
    during = settled_switches is not None
    if during:
        given_back = parked_switches is not None and settled_switches > parked_switches
    else:
        given_back = bool(started_since)
    return dict(figures, duringGiveBack=during, givenBack=given_back)


def measure(program, trials, rows, settle_s, later_s):
    results = {"atGiveBack": [], "later": []}
    with tempfile.TemporaryDirectory(prefix="quolvane-give-back-") as root:
        for index in range(trials):
            for name, delay_s in (("atGiveBack", 0), ("later", later_s)):
                folder = os.path.join(root, "%s-%d" % (name, index))
                os.mkdir(folder)
                results[name].append(trial(program, folder, rows, delay_s, settle_s))
    return {"rows": rows, "settleS": settle_s, "laterS": later_s, "trials": trials,
            "kinds": {name: {"rssKiB": statistics.median(each["rssKiB"] for each in runs),
                             "duringGiveBack": sum(each["duringGiveBack"] for each in runs),
                             "givenBack": sum(each["givenBack"] for each in runs),
                             "all": runs}
                      for name, runs in results.items()}}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--trials", type=int, default=8)
    parser.add_argument("--rows", type=int, default=1000)
    parser.add_argument("--settle-s", type=float, default=6)
    parser.add_argument("--later-s", type=float, default=1)
    args = parser.parse_args()
    result = measure(args.host, args.trials, args.rows, args.settle_s, args.later_s)
    write_result(result, args.out)


if __name__ == "__main__":
    sys.exit(main())
