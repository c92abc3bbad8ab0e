#!/usr/bin/env bash
# The customer's ordering screen in the real window of the test build (Xvfb tall
# enough for a portrait window, a window manager, WebKitGTK's WebDriver) against
# the fake service's card provider; in a private D-Bus session with an unlocked
# keyring of its own, so pairing can store the terminal's identity. Screenshots
# in build/test/e2e. Last line: "N passed, N failed".
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/e2e/window_session.bash"
require_suite WebKitWebDriver openbox
run_window_suite 1920x1920x24 "$top/e2e/window_ordering.py" "$program" "$top/build/test/e2e"
