#!/usr/bin/env bash
# The real window of the test build under Xvfb with a window manager, driven
# through WebKitGTK's WebDriver; also the register's build of the same code
# (its own identifier admits print_receipt and focus_zelto_after_auth) and,
# when built, the release program. The window test runs in a private D-Bus
# session with an unlocked gnome-keyring of its own, so pairing can store the
# terminal's identity; both end with the session. Last line: "N passed, N failed".
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/e2e/window_session.bash"
require_suite
register="$top/build/e2e-register"
# The register's program only answers for what its identifier admits: built without optimising or
# sanitizers, at the lowest priority, it costs the suites running beside this one little.
if ! { cmake --preset test -B "$register" -DQUOLVANE_IDENTIFIER=com.quolvane.zelto -DCMAKE_BUILD_TYPE=Debug \
         -DQUOLVANE_SANITIZE=OFF >/dev/null &&
       nice -n 19 cmake --build "$register" --target quolvane-orvix >/dev/null; }; then
  fail_setup "the register build failed"
fi
run_window_suite 1920x1080x24 "$top/e2e/window_test.py" "$program" "$top/build/test/e2e" \
  --release "$top/build/release/src/quolvane-orvix" --register "$register/src/quolvane-orvix"
