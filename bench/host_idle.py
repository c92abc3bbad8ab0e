#!/usr/bin/env python3
"""A command's round trip through the headless host after idle beside one in a series.

A kiosk's first tap of every customer comes after the terminal was idle: the host's first task command
(a load of a stored record) after IDLE seconds and after LONG_IDLE seconds, each beside the same command
back to back, as medians. With --previous, a second host (the previous build) runs beside it and both are
timed in the same run, taking turns, each after a wait of its own, so a busy machine weighs on both alike;
with --echo, the bare JSON echo too: what any process pays on this machine for its first reply after idle.

Usage: host_idle.py --host PROGRAM [--previous PROGRAM] [--echo PROGRAM] --out RESULT.json
                    [--series N] [--samples N] [--idle-s S] [--long-samples N] [--long-idle-s S]
"""
import argparse
import json
import statistics
import sys
import tempfile
import time

from host_bursts import start_hosts, write_result

RECORD_KEY = "bench-idle"
RECORD_PAYLOAD = json.dumps({"revision": 1, "data": {"printed": True, "copies": 1}})
# Round trips before any timing: the host's start and its first reads are not what is measured.
WARM_UPS = 50


def round_trip_ms(host):
    """One load of the stored record, from the request written to its reply read."""
    began = time.perf_counter()
    host.call("load_scoped_state", {"key": RECORD_KEY})
    return (time.perf_counter() - began) * 1000


def after_idle(hosts, samples, idle_s):
    """Per host, the first round trip after each idle wait. Each host has a wait of its own, begun by an
    untimed round trip: a command right after another host's first one would find the machine already
    awake, and a host left alone through the others' waits would be idle longer. The hosts take turns."""
    times = {name: [] for name in hosts}
    names = list(hosts)
    for sample in range(samples):
        for turn in range(len(names)):
            name = names[(sample + turn) % len(names)]
            round_trip_ms(hosts[name])
            time.sleep(idle_s)
            times[name].append(round_trip_ms(hosts[name]))
    return times


def measure(programs, series, samples, idle_s, long_samples, long_idle_s):
    with tempfile.TemporaryDirectory(prefix="quolvane-idle-") as root:
        hosts = {}
        try:
            start_hosts(programs, root, hosts)
            for host in hosts.values():
                host.call("save_scoped_state", {"key": RECORD_KEY, "payload": RECORD_PAYLOAD, "expectedRevision": 0})
                for _ in range(WARM_UPS):
                    round_trip_ms(host)
            in_series = {name: [] for name in hosts}
            for _ in range(series):
                for name in hosts:
                    in_series[name].append(round_trip_ms(hosts[name]))
            idle = after_idle(hosts, samples, idle_s)
            long_idle = after_idle(hosts, long_samples, long_idle_s)
        finally:
            for host in hosts.values():
                host.stop()
    return {"idleS": idle_s, "longIdleS": long_idle_s, "samples": samples, "longSamples": long_samples,
            "hosts": {name: {"seriesMs": statistics.median(in_series[name]),
                             "afterIdleMs": statistics.median(idle[name]),
                             "afterLongIdleMs": statistics.median(long_idle[name]),
                             "afterIdleAllMs": idle[name], "afterLongIdleAllMs": long_idle[name]}
                      for name in hosts}}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--previous")
    parser.add_argument("--echo")
    parser.add_argument("--out", required=True)
    parser.add_argument("--series", type=int, default=200)
    parser.add_argument("--samples", type=int, default=9)
    parser.add_argument("--idle-s", type=float, default=3)
    parser.add_argument("--long-samples", type=int, default=3)
    parser.add_argument("--long-idle-s", type=float, default=30)
    args = parser.parse_args()
    programs = {"ours": args.host}
    for name in ("previous", "echo"):
        if getattr(args, name):
            programs[name] = getattr(args, name)
    result = measure(programs, args.series, args.samples, args.idle_s, args.long_samples, args.long_idle_s)
    write_result(result, args.out)


if __name__ == "__main__":
    sys.exit(main())
