#!/usr/bin/env bash
# The real window of the test build under Xvfb with a window manager, driven
# through WebKitGTK's WebDriver; also the register's build of the same code
# (its own identifier admits print_receipt and focus_zelto_after_auth), which
# the test build makes beside it, and,
# when built, the release program. The window test runs in a private D-Bus
# session with an unlocked gnome-keyring of its own, so pairing can store the
# terminal's identity; both end with the session. Last line: "N passed, N failed".
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/e2e/window_session.bash"
require_suite
register="$top/build/test/src/register/quolvane-orvix"
[ -x "$register" ] || fail_setup "missing $register: build the test preset first"
run_window_suite 1920x1080x24 "$top/e2e/window_test.py" "$program" "$top/build/test/e2e" \
  --release "$top/build/release/src/quolvane-orvix" --register "$register"
