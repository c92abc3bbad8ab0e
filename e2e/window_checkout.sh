#!/usr/bin/env bash
# The terminal checkout in the real window of the test build (Xvfb, a window
# manager, WebKitGTK's WebDriver) against the fake service's card provider,
# with crash restarts; in a private D-Bus session with an unlocked keyring of
# its own, so pairing can store the terminal's identity. Screenshots in
# build/test/e2e. Last line: "N passed, N failed".
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/e2e/window_session.bash"
require_suite
run_window_suite 1920x1080x24 "$top/e2e/window_checkout.py" "$program" "$top/build/test/e2e" \
  --release "$top/build/release/src/quolvane-orvix"
