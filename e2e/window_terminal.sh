#!/usr/bin/env bash
# The whole terminal in the real window of the test build (Xvfb, openbox,
# WebKitGTK's WebDriver) against the fake service and a loopback printer:
# pairing, the PIN, terminal mode, sales by card and at the counter, restarts;
# in a private D-Bus session with an unlocked keyring of its own, so pairing
# can store the terminal's identity. Screenshots in build/test/e2e. Last line:
# "N passed, N failed".
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/e2e/window_session.bash"
require_suite openbox WebKitWebDriver xdotool wmctrl secret-tool
# The recorder of "Abrir Orvix" frame by frame.
mkdir -p "$top/build/test/e2e"
cc -O2 -o "$top/build/test/e2e/frame_recorder" "$top/e2e/frame_recorder.c" -lX11 || fail_setup "the frame recorder did not build"
export QUOLVANE_FRAME_RECORDER="$top/build/test/e2e/frame_recorder"
run_window_suite 1920x1080x24 "$top/e2e/window_terminal.py" "$program" "$top/build/test/e2e"
