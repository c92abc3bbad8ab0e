#!/usr/bin/env bash
# The real window of the test build under Xvfb with a window manager, driven
# through WebKitGTK's WebDriver. Last line: "N passed, N failed".
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
program="$top/build/test/src/quolvane-orvix"
if [ ! -x "$program" ]; then
  echo "missing $program: build the test preset first"
  echo "0 passed, 1 failed"
  exit 1
fi
xvfb-run -a -s "-screen 0 1920x1080x24" python3 "$top/e2e/window_test.py" "$program" "$top/build/test/e2e" \
  "$top/build/release/src/quolvane-orvix"
