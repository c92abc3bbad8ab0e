#!/usr/bin/env python3
"""A tap's save through the headless host after idle, with and without the ordering screen's keep-warm, beside a
save in a series.

A customer's first tap saves the order (a batch: the order and the workspace's head) after the terminal was idle.
While the ordering screen waits, it reads a
record nothing stores every WARM_EVERY_S seconds (its keep-warm); each read is a busy spell of its own, followed by
the host's idle work. Per sample, after an untimed save (the last customer's): a save IDLE seconds later with
nothing sent between ("quiet"), and the same with the keep-warm's reads before it, the last one
LAST_READ_BEFORE_SAVE_S before the save, once that read's idle work is done ("keepWarm"). Each save is timed from
the request written to its reply read, and by the save itself on the native side, with the memory pages the host
touched afresh meanwhile (after memory went back to the system); medians. With --previous, a
second host (the previous build) runs beside it, taking turns, so a busy machine weighs on both alike.

Usage: host_idle_save.py --host PROGRAM [--previous PROGRAM] --out RESULT.json
                         [--series N] [--samples N] [--idle-s S]
"""
import argparse
import json
import statistics
import sys
import tempfile
import time

from host_bursts import start_hosts, write_result

# A tap saves the workspace's changed member (the order, a few kilobytes) and its head, in one batch.
ORDER_KEY = "bench-idle-save:order"
ORDER_LINES = ["x" * 60] * 40
HEAD_KEY = "bench-idle-save:head"
# Records stored beside it (a terminal's settings, claims, tickets and sales), so the tables are a few pages deep.
STORED_ROWS = 3000
STORED_PAYLOAD = json.dumps({"revision": 1, "data": {"lines": ["x" * 60] * 24}})
# What the keep-warm reads: nothing stores it.
ABSENT_KEY = "orvix-keep-warm"
WARM_EVERY_S = 4
# The host's idle work follows a busy spell once its threads have been idle 2 s: the save comes after it.
LAST_READ_BEFORE_SAVE_S = 3
# Saves before any timing: the host's start and its first writes are not what is measured.
WARM_UPS = 50


def minor_faults(pid):
    """The process's minor page faults so far, from /proc (the tenth field after the command's name)."""
    with open("/proc/%d/stat" % pid) as stat:
        return int(stat.read().rpartition(")")[2].split()[7])


class Workspace:
    """The records a tap saves, at their next revision each time."""

    def __init__(self, host):
        self.host = host
        self.revision = 0

    def save(self):
        """Round trip and native milliseconds of one save, and the memory pages the host touched afresh meanwhile
        (memory given back to the system and taken again)."""
        self.revision += 1
        writes = [{"key": key, "payload": json.dumps({"revision": self.revision, "data": data}),
                   "expectedRevision": self.revision - 1}
                  for key, data in ((ORDER_KEY, {"lines": ORDER_LINES}), (HEAD_KEY, {"revision": self.revision}))]
        faults = minor_faults(self.host.process.pid)
        began = time.perf_counter()
        value = self.host.call("save_scoped_states", {"writes": writes, "timed": True})
        spent = (time.perf_counter() - began) * 1000
        return spent, value["nativeMs"], minor_faults(self.host.process.pid) - faults


def keep_warm_reads(idle_s):
    """When the keep-warm reads, in seconds after the last save: every WARM_EVERY_S, the last one
    LAST_READ_BEFORE_SAVE_S before the next save."""
    times = []
    at = idle_s - LAST_READ_BEFORE_SAVE_S
    while at > 0:
        times.append(at)
        at -= WARM_EVERY_S
    return sorted(times)


def save_after_idle(workspace, idle_s, reads):
    workspace.save()
    began = time.monotonic()
    for at in reads:
        time.sleep(max(0, began + at - time.monotonic()))
        workspace.host.call("load_scoped_state", {"key": ABSENT_KEY})
    time.sleep(max(0, began + idle_s - time.monotonic()))
    return workspace.save()


def prepared(host):
    """The host's workspace, with the records stored beside it and saved a few times."""
    writes = [{"key": "bench-idle-save:%04d" % index, "payload": STORED_PAYLOAD, "expectedRevision": 0}
              for index in range(STORED_ROWS)]
    host.call("save_scoped_states", {"writes": writes})
    workspace = Workspace(host)
    for _ in range(WARM_UPS):
        workspace.save()
    return workspace


def medians(saves):
    return {"ms": statistics.median(each[0] for each in saves), "nativeMs": statistics.median(each[1] for each in saves),
            "faults": statistics.median(each[2] for each in saves), "all": saves}


def measure(programs, series, samples, idle_s):
    kinds = {"quiet": [], "keepWarm": keep_warm_reads(idle_s)}
    with tempfile.TemporaryDirectory(prefix="quolvane-idle-save-") as root:
        hosts = {}
        try:
            start_hosts(programs, root, hosts)
            workspaces = {name: prepared(host) for name, host in hosts.items()}
            in_series = {name: [workspace.save() for _ in range(series)] for name, workspace in workspaces.items()}
            after_idle = {name: {kind: [] for kind in kinds} for name in workspaces}
            names, kind_names = list(workspaces), list(kinds)
            for sample in range(samples):
                for turn in range(len(names) * len(kind_names)):
                    slot = sample + turn
                    name = names[slot % len(names)]
                    kind = kind_names[(slot // len(names)) % len(kind_names)]
                    after_idle[name][kind].append(save_after_idle(workspaces[name], idle_s, kinds[kind]))
        finally:
            for host in hosts.values():
                host.stop()
    return {"idleS": idle_s, "warmEveryS": WARM_EVERY_S, "samples": samples,
            "hosts": {name: dict({"series": medians(in_series[name])},
                                 **{kind: medians(after_idle[name][kind]) for kind in kinds})
                      for name in workspaces}}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--previous")
    parser.add_argument("--out", required=True)
    parser.add_argument("--series", type=int, default=100)
    parser.add_argument("--samples", type=int, default=5)
    parser.add_argument("--idle-s", type=float, default=30)
    args = parser.parse_args()
    programs = {"ours": args.host}
    if args.previous:
        programs["previous"] = args.previous
    write_result(measure(programs, args.series, args.samples, args.idle_s), args.out)


if __name__ == "__main__":
    sys.exit(main())
