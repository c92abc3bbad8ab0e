#!/usr/bin/env python3
"""Threads and resident memory of the headless host after bursts of loads and an idle wait.

A burst is many load_scoped_state requests written at once, as a sweep of stored records sends them;
the host's threads and memory are read from /proc at its start, right after the bursts and after the
idle wait that follows. Then, for each trickle gap, one more burst and a load every GAP ms for
TRICKLE_S seconds: the threads left as the trickle ends (a trickle should keep only what it uses).

Usage: host_bursts.py --host PROGRAM --out RESULT.json [--bursts N] [--loads N] [--idle-s S]
                      [--trickle-ms GAP,GAP,...] [--trickle-s S]
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

# Records read by each burst: small, as the print-once records are.
RECORD_PAYLOAD = json.dumps({"revision": 1, "data": {"printed": True, "copies": 1}})
# Only a hang reaches it.
REPLY_TIMEOUT_S = 60


def process_figures(pid):
    """The process's threads and resident memory (KiB), from /proc."""
    figures = {}
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            name, _, value = line.partition(":")
            if name == "Threads":
                figures["threads"] = int(value)
            elif name == "VmRSS":
                figures["rssKiB"] = int(value.split()[0])
    return figures


class Host:
    def __init__(self, program, root):
        environment = dict(os.environ, HOME=root, XDG_DATA_HOME=os.path.join(root, "data"),
                           XDG_CONFIG_HOME=os.path.join(root, "config"), XDG_CACHE_HOME=os.path.join(root, "cache"))
        self.process = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=environment,
                                        text=True, bufsize=1)
        self.next_id = 0

    def send(self, command, args):
        self.next_id += 1
        self.process.stdin.write(json.dumps({"id": self.next_id, "cmd": command, "args": args}) + "\n")
        return self.next_id

    def replies(self, ids):
        """Waits for a successful reply to every id in `ids`, in any order; answers their values by id."""
        left = set(ids)
        values = {}
        deadline = time.monotonic() + REPLY_TIMEOUT_S
        while left:
            if time.monotonic() > deadline:
                raise RuntimeError("no reply in time to %d requests" % len(left))
            line = self.process.stdout.readline()
            if not line:
                raise RuntimeError("the host closed its output")
            reply = json.loads(line)
            if reply.get("id") not in left:
                continue
            if not reply.get("ok"):
                raise RuntimeError("request %s failed: %s" % (reply.get("id"), line.strip()[:300]))
            left.discard(reply["id"])
            values[reply["id"]] = reply.get("value")
        return values

    def call(self, command, args):
        self.process.stdin.flush()
        request = self.send(command, args)
        self.process.stdin.flush()
        return self.replies([request])[request]

    def stop(self):
        self.process.stdin.close()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def start_hosts(programs, root, hosts):
    """Adds to `hosts` a host per program, each with a data folder of its own under `root`; the caller stops
    them, also those started before one failed to start."""
    for name, program in programs.items():
        folder = os.path.join(root, name)
        os.mkdir(folder)
        hosts[name] = Host(program, folder)


def burst(host, keys):
    ids = [host.send("load_scoped_state", {"key": key}) for key in keys]
    host.process.stdin.flush()
    host.replies(ids)


def trickle(host, keys, gap_ms, trickle_s):
    """A burst, then one load every `gap_ms` for `trickle_s`: the process's figures as the trickle ends."""
    burst(host, keys)
    ends = time.monotonic() + trickle_s
    while time.monotonic() < ends:
        host.call("load_scoped_state", {"key": keys[0]})
        time.sleep(gap_ms / 1000)
    return dict(process_figures(host.process.pid), gapMs=gap_ms)


def measure(program, bursts, loads, idle_s, trickle_gaps_ms, trickle_s):
    with tempfile.TemporaryDirectory(prefix="quolvane-bursts-") as root:
        host = Host(program, root)
        try:
            host.call("get_zelto_update_status", {})
            keys = ["bench-burst:%03d" % index for index in range(loads)]
            for key in keys:
                host.call("save_scoped_state", {"key": key, "payload": RECORD_PAYLOAD, "expectedRevision": 0})
            start = process_figures(host.process.pid)
            for _ in range(bursts):
                burst(host, keys)
            after_bursts = process_figures(host.process.pid)
            time.sleep(idle_s)
            after_idle = process_figures(host.process.pid)
            trickles = [trickle(host, keys, gap_ms, trickle_s) for gap_ms in trickle_gaps_ms]
        finally:
            host.stop()
    return {"bursts": bursts, "loads": loads, "idleS": idle_s, "start": start, "afterBursts": after_bursts,
            "afterIdle": after_idle, "trickleS": trickle_s, "trickles": trickles}


def write_result(result, path):
    """Shows the figures and keeps them for the report."""
    print(json.dumps(result))
    with open(path, "w") as out:
        json.dump(result, out)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--bursts", type=int, default=10)
    parser.add_argument("--loads", type=int, default=80)
    parser.add_argument("--idle-s", type=float, default=15)
    parser.add_argument("--trickle-ms", default="10,50,100,250")
    parser.add_argument("--trickle-s", type=float, default=10)
    args = parser.parse_args()
    gaps = [float(gap) for gap in args.trickle_ms.split(",") if gap]
    result = measure(args.host, args.bursts, args.loads, args.idle_s, gaps, args.trickle_s)
    write_result(result, args.out)


if __name__ == "__main__":
    sys.exit(main())
