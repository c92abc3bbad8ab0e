#!/usr/bin/env python3
"""Times pages of a scoped-state walk through the headless host, at several prefix sizes.

Usage: walk_pages.py HOST [--rows 1000,100000,300000] [--repeats 20] [--walks 3]

For each size, in a data folder of its own: the prefix filled with rows of about 200 bytes, then
`--repeats` times a save of another key followed by the walk's last page (one row), as many times
a save sent together with that page, and `--walks` whole walks of the prefix. Prints one line a
size: the last page's median and slowest, the save's median beside a page, and the whole walk's
median with its number of pages, in milliseconds.
"""
import argparse
import json
import os
import statistics
import subprocess
import tempfile
import time

PREFIX = "bench:walk:"
FILL = "x" * 160
MAX_BATCH_WRITES = 100_000


def key(index):
    return "%s%07d" % (PREFIX, index)


def envelope(revision):
    return json.dumps({"revision": revision, "data": {"fill": FILL}})


class Host:
    def __init__(self, program, data_home):
        environment = dict(os.environ, XDG_DATA_HOME=data_home)
        self.process = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=environment,
                                        text=True, bufsize=1)
        self.next_id = 0

    def call(self, command, args):
        self.next_id += 1
        self.process.stdin.write(json.dumps({"id": self.next_id, "cmd": command, "args": args}) + "\n")
        self.process.stdin.flush()
        reply = json.loads(self.process.stdout.readline())
        if reply.get("id") != self.next_id or not reply.get("ok"):
            raise RuntimeError("%s: %s" % (command, json.dumps(reply)[:300]))
        return reply.get("value")

    def timed(self, command, args):
        started = time.perf_counter()
        value = self.call(command, args)
        return (time.perf_counter() - started) * 1000, value

    def save_beside_page(self, page_args, save_args):
        """Sends a page and a save together; answers the milliseconds until the save's reply."""
        page_id, save_id = self.next_id + 1, self.next_id + 2
        self.next_id += 2
        started = time.perf_counter()
        self.process.stdin.write(json.dumps({"id": page_id, "cmd": "load_scoped_states", "args": page_args}) + "\n" +
                                 json.dumps({"id": save_id, "cmd": "save_scoped_state", "args": save_args}) + "\n")
        self.process.stdin.flush()
        saved = None
        for _ in range(2):
            reply = json.loads(self.process.stdout.readline())
            if not reply.get("ok"):
                raise RuntimeError(json.dumps(reply)[:300])
            if reply["id"] == save_id:
                saved = (time.perf_counter() - started) * 1000
        return saved

    def close(self):
        self.process.stdin.close()
        self.process.wait()


def fill(host, rows):
    for start in range(0, rows, MAX_BATCH_WRITES):
        writes = [{"key": key(i), "payload": envelope(1), "expectedRevision": 0}
                  for i in range(start, min(rows, start + MAX_BATCH_WRITES))]
        host.call("save_scoped_states", {"writes": writes})


def walk(host):
    after, pages, changes = None, 0, set()
    started = time.perf_counter()
    while True:
        page = host.call("load_scoped_states", {"prefix": PREFIX, "after": after})
        pages += 1
        changes.add(page["changes"])
        after = page["next"]
        if after is None:
            break
    if len(changes) != 1:
        raise RuntimeError("a quiet walk saw %d generations" % len(changes))
    return (time.perf_counter() - started) * 1000, pages


def measure(program, rows, repeats, walks):
    with tempfile.TemporaryDirectory() as data_home:
        host = Host(program, data_home)
        try:
            fill(host, rows)
            host.call("load_scoped_states", {"prefix": PREFIX, "after": None})
            last_page = []
            for revision in range(repeats):
                host.call("save_scoped_state",
                          {"key": "bench:other", "payload": envelope(revision + 1), "expectedRevision": revision})
                spent, page = host.timed("load_scoped_states", {"prefix": PREFIX, "after": key(rows - 2)})
                if len(page["rows"]) != 1:
                    raise RuntimeError("the last page held %d rows" % len(page["rows"]))
                last_page.append(spent)
            beside = []
            for revision in range(repeats, 2 * repeats):
                beside.append(host.save_beside_page(
                    {"prefix": PREFIX, "after": key(rows - 2)},
                    {"key": "bench:other", "payload": envelope(revision + 1), "expectedRevision": revision}))
            whole = [walk(host) for _ in range(walks)]
        finally:
            host.close()
    return {
        "rows": rows,
        "last page median ms": round(statistics.median(last_page), 2),
        "last page slowest ms": round(max(last_page), 2),
        "save beside a page median ms": round(statistics.median(beside), 2),
        "walk median ms": round(statistics.median(spent for spent, _ in whole), 1),
        "walk pages": whole[0][1],
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("host")
    parser.add_argument("--rows", default="1000,100000,300000")
    parser.add_argument("--repeats", type=int, default=20)
    parser.add_argument("--walks", type=int, default=3)
    options = parser.parse_args()
    for rows in (int(size) for size in options.rows.split(",")):
        print(json.dumps(measure(options.host, rows, options.repeats, options.walks)), flush=True)


if __name__ == "__main__":
    main()
