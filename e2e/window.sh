#!/usr/bin/env bash
# The real window of the test build under Xvfb with a window manager, driven
# through WebKitGTK's WebDriver; also the register's build of the same code
# (its own identifier admits print_receipt and focus_zelto_after_auth) and,
# when built, the release program. Last line: "N passed, N failed".
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
program="$top/build/test/src/quolvane-orvix"
if [ ! -x "$program" ]; then
  echo "missing $program: build the test preset first"
  echo "0 passed, 1 failed"
  exit 1
fi
register="$top/build/e2e-register"
if ! { cmake --preset test -B "$register" -DQUOLVANE_IDENTIFIER=com.quolvane.zelto >/dev/null &&
       cmake --build "$register" --target quolvane-orvix >/dev/null; }; then
  echo "the register build failed"
  echo "0 passed, 1 failed"
  exit 1
fi
xvfb-run -a -s "-screen 0 1920x1080x24" python3 "$top/e2e/window_test.py" "$program" "$top/build/test/e2e" \
  --release "$top/build/release/src/quolvane-orvix" --register "$register/src/quolvane-orvix"
