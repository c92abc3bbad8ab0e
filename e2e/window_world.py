"""The world the terminal window suites run in: a private home, openbox, a loopback ticket printer and the
fake service with its register session open and the given card terminals. Torn down in reverse whatever
happens; the suite's "N passed, N failed" line is printed last."""
import contextlib
import os
import shutil
import subprocess
from dataclasses import dataclass

from window_delivery import TicketListener
from window_test import OUTPUT, FakeService, check, failure_text, private_environment, results


@dataclass
class World:
    home: str
    env: dict
    printer: TicketListener
    fake: FakeService


@contextlib.contextmanager
def terminal_world(prefix, card_terminals):
    os.makedirs(OUTPUT, exist_ok=True)
    home, env = private_environment(prefix)
    openbox = subprocess.Popen(["openbox"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    printer = TicketListener()
    fake = None
    try:
        fake = FakeService(os.path.join(home, "service"))
        env.update(fake.environment())
        fake.control("/session", {"state": "open"})
        fake.control("/card-availability", {"terminals": card_terminals})
        yield World(home, env, printer, fake)
    finally:
        printer.stop()
        if fake is not None:
            fake.stop()
        openbox.terminate()
        openbox.wait()
        shutil.rmtree(home, ignore_errors=True)
        passed = sum(results)
        print("%d passed, %d failed" % (passed, len(results) - passed))


def suite_failed(suite, terminal, error, shot):
    """Called while handling the error that stopped a suite: one failure with its reason, and the window as
    it was when it still shows."""
    check("the %s suite runs to its end" % suite, False, failure_text(error))
    if terminal is not None:
        try:
            terminal.shot(shot)
        except Exception:  # the window may be gone
            pass
