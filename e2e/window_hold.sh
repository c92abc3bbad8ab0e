#!/usr/bin/env bash
# The kiosk against its window manager in the real window of the test build
# (Xvfb, openbox with its default configuration, xdotool, wmctrl, WebKitGTK's
# WebDriver) and the fake service: send to another desktop, desktop switch,
# show desktop, Alt+mouse wheel, "above" taken away and the window put on one
# desktop in terminal mode leave the kiosk shown and full screen. Screen grabs
# in build/test/e2e. Last line: "N passed, N failed".
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/e2e/window_session.bash"
require_suite openbox WebKitWebDriver xdotool wmctrl xprop import convert
run_window_suite 1920x1080x24 "$top/e2e/window_hold.py" "$program" "$top/build/test/e2e"
