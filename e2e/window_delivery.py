#!/usr/bin/env python3
"""Print-once counter tickets in the real window of the test build: page code
(/e2e-probe/delivery-probe.js) sends a terminal order to the counter and
delivers its ticket to a network printer that is a loopback listener here.

Two programs share one data folder by running with separate runtime folders:
the single-instance lock lives in the runtime folder, the scoped-state
database in the data folder, so both start and claim in the same database.

Usage (inside xvfb-run and a D-Bus session): window_delivery.py PROGRAM OUTPUT_DIR
Last line: "N passed, N failed".
"""
import base64
import json
import os
import shutil
import socket
import subprocess
import threading
import time
import urllib.error

from window_test import OUTPUT, SETTLE, Driver, check, private_environment, results, watch

PROBE = "const probe = await import('/e2e-probe/delivery-probe.js');"
CUSTOMER_COPY = "Copia para el cliente".encode()
BUSINESS_COPY = "Copia para el negocio".encode()
FAILED_TEXT = ("El pedido está guardado, pero no se confirmó la entrega del ticket. Pide ayuda al personal; "
               "no se repetirá la impresión automáticamente.")
ATTEMPT_EXISTS_TEXT = ("Ya existe un intento de impresión. Revisa ambas copias; no se enviarán de nuevo "
                       "automáticamente.")
READ_TIMEOUT = 10
# Both programs start their delivery this many milliseconds after the moment is chosen, and
# create the order's claim this much later again, when both have read that none exists.
SIMULTANEOUS_DELAY_MS = 2000
CLAIM_DELAY_MS = 1500


class TicketListener:
    """A network printer on loopback: keeps the bytes of each connection, in order. With a limit it
    stops listening after that many connections, so the next print is refused."""

    def __init__(self, limit=None):
        self.tickets = []
        self.limit = limit
        self.server = socket.socket()
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(8)
        self.port = self.server.getsockname()[1]
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        accepted = 0
        while self.limit is None or accepted < self.limit:
            try:
                connection, _ = self.server.accept()
            except OSError:
                return
            accepted += 1
            if accepted == self.limit:
                self.server.close()
            self.receive(connection)

    def receive(self, connection):
        data = b""
        connection.settimeout(READ_TIMEOUT)
        with connection:
            try:
                while chunk := connection.recv(65536):
                    data += chunk
            except OSError:
                pass
        self.tickets.append(data)

    def copies(self):
        return ["customer" if CUSTOMER_COPY in t else "business" if BUSINESS_COPY in t else "?" for t in self.tickets]

    def keep(self, name):
        for index, ticket in enumerate(self.tickets):
            with open(os.path.join(OUTPUT, "delivery-%s-%d.bin" % (name, index)), "wb") as out:
                out.write(ticket)

    def stop(self):
        try:
            self.server.close()
        except OSError:
            pass


def deliver(driver, order_id, start_at=0, claim_at=0):
    try:
        return driver.run(PROBE + "return await probe.deliver(%s, %d, %d);" % (json.dumps(order_id), start_at, claim_at))
    except urllib.error.HTTPError as error:  # the driver's own failure, kept as the answer
        return {"ok": False, "driver": error.code, "reply": error.read().decode(errors="replace")[:500]}


def new_counter_order(driver, printer):
    sent = driver.run(PROBE + "probe.usePrinter(%d); return await probe.sendToCounter();" % printer.port)
    if not sent.get("ok"):
        raise RuntimeError("the terminal could not send an order to the counter: %r" % (sent,))
    return sent["value"]


def outcome(answer):
    value = answer.get("value") or {}
    return {key: value.get(key) for key in ("status", "message", "printed", "records")}


ACCEPTED = {"status": "accepted", "message": None, "printed": 2,
            "records": {"order": "accepted", "copies": ["accepted", "accepted"]}}


def two_copies_print_once(driver, printer):
    order_id = new_counter_order(driver, printer)
    answer = deliver(driver, order_id)
    printer.keep("two-copies")
    check("a two-copy counter order prints both copies, the customer's first, and its records are accepted",
          answer.get("ok") and outcome(answer) == ACCEPTED and printer.copies() == ["customer", "business"],
          (answer, printer.copies()))
    again = deliver(driver, order_id)
    check("asking again in the same program prints nothing",
          outcome(again) == dict(ACCEPTED, printed=0) and len(printer.tickets) == 2, (again, printer.copies()))
    return order_id


def after_restart(env, order_id, printer):
    driver = Driver(env)
    try:
        answer = deliver(driver, order_id)
        check("after a restart on the same data folder asking again prints nothing and shows it accepted",
              answer.get("ok") and outcome(answer) == dict(ACCEPTED, printed=0) and len(printer.tickets) == 2,
              (answer, printer.copies()))
        shot = driver.call("GET", "/session/%s/screenshot" % driver.session).get("value", "")
        path = os.path.join(OUTPUT, "delivery-window.png")
        with open(path, "wb") as out:
            out.write(base64.b64decode(shot))
    finally:
        driver.close()


def failed_second_copy(driver):
    refusing = TicketListener(limit=1)
    retry = TicketListener()
    try:
        order_id = new_counter_order(driver, refusing)
        answer = deliver(driver, order_id)
        refusing.keep("failed-copy")
        check("a refused second copy fails the order: customer copy accepted, business copy and order failed",
              answer.get("ok") and outcome(answer) == {
                  "status": "error", "message": FAILED_TEXT, "printed": 1,
                  "records": {"order": "failed", "copies": ["accepted", "failed"]}}
              and refusing.copies() == ["customer"], (answer, refusing.copies()))
        driver.run(PROBE + "probe.usePrinter(%d); return null;" % retry.port)
        again = deliver(driver, order_id)
        printed = watch(lambda: list(retry.tickets), lambda seen: seen == [], SETTLE)
        check("a new attempt after the failed copy prints nothing and says an attempt exists",
              outcome(again) == {"status": "error", "message": ATTEMPT_EXISTS_TEXT, "printed": 0,
                                 "records": {"order": "failed", "copies": ["accepted", "failed"]}}
              and printed == [], (again, retry.copies()))
    finally:
        refusing.stop()
        retry.stop()


def two_programs(env, driver, home):
    """A second program on the same data folder; both deliver the same order at the same moment."""
    printer = TicketListener()
    other = None
    try:
        order_id = new_counter_order(driver, printer)
        runtime = os.path.join(home, "run-second")
        os.mkdir(runtime, 0o700)
        other = Driver(dict(env, XDG_RUNTIME_DIR=runtime))
        other.run(PROBE + "probe.usePrinter(%d); return null;" % printer.port)
        check("a second program runs at the same time on the same data folder",
              driver.program_running() and other.program_running())
        start_at = int(time.time() * 1000) + SIMULTANEOUS_DELAY_MS
        answers = [None, None]

        def ask(index, program):
            answers[index] = deliver(program, order_id, start_at, start_at + CLAIM_DELAY_MS)

        threads = [threading.Thread(target=ask, args=(i, p)) for i, p in enumerate((driver, other))]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        printer.keep("two-programs")
        outcomes = [outcome(answer or {}) for answer in answers]
        printed = sorted(o["printed"] or 0 for o in outcomes)
        loser = next((o for o in outcomes if o["printed"] == 0), {})
        check("of two programs asking at once exactly one prints, both copies once, customer first",
              printed == [0, 2] and printer.copies() == ["customer", "business"]
              and ACCEPTED in outcomes, (answers, printer.copies()))
        check("the program that lost the claim shows accepted or the existing attempt, never a print",
              loser.get("status") == "accepted" or loser.get("message") == ATTEMPT_EXISTS_TEXT, answers)
    finally:
        if other is not None:
            other.close()
        printer.stop()


def main():
    os.makedirs(OUTPUT, exist_ok=True)
    home, env = private_environment("quolvane-delivery-")
    openbox = subprocess.Popen(["openbox"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    printer = TicketListener()
    driver = None
    try:
        driver = Driver(env)
        order_id = two_copies_print_once(driver, printer)
        check("the program ends when its window closes", driver.close())
        driver = None
        after_restart(env, order_id, printer)
        driver = Driver(env)
        failed_second_copy(driver)
        two_programs(env, driver, home)
    except Exception as error:  # the suite did not run through: one failure with its reason
        check("the delivery suite runs to its end", False, repr(error))
    finally:
        if driver is not None:
            driver.close()
        printer.stop()
        openbox.terminate()
        openbox.wait()
        shutil.rmtree(home, ignore_errors=True)
    passed = sum(results)
    print("%d passed, %d failed" % (passed, len(results) - passed))


if __name__ == "__main__":
    main()
