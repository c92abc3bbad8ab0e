#!/usr/bin/env bash
# Print-once counter tickets in the real window of the test build (Xvfb, a
# window manager, WebKitGTK's WebDriver): page code delivers to loopback
# network printers; received tickets and a screenshot in build/test/e2e.
# Last line: "N passed, N failed".
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/e2e/summary_last.bash"
. "$top/e2e/window_compositing.bash"
program="$top/build/test/src/quolvane-orvix"
if [ ! -x "$program" ]; then
  echo "missing $program: build the test preset first"
  echo "0 passed, 1 failed"
  exit 1
fi
with_summary_last xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- python3 "$top/e2e/window_delivery.py" "$program" \
  "$top/build/test/e2e"
