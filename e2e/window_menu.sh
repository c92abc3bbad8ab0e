#!/usr/bin/env bash
# The window's context menu outside terminal mode and the start of a terminal
# whose business is not in pesos, in the real window of the test build (Xvfb,
# openbox, WebKitGTK's WebDriver) against the fake service, in a private D-Bus
# session with its own keyring. Screenshots in build/test/e2e. Last line:
# "N passed, N failed".
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/e2e/window_session.bash"
require_suite openbox WebKitWebDriver xdotool xprop xwininfo secret-tool
run_window_suite 1920x1080x24 "$top/e2e/window_menu.py" "$program" "$top/build/test/e2e"
