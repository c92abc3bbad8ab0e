#!/usr/bin/env bash
# The real window of the test build under Xvfb with a window manager, driven
# through WebKitGTK's WebDriver; also the register's build of the same code
# (its own identifier admits print_receipt and focus_zelto_after_auth) and,
# when built, the release program. The window test runs in a private D-Bus
# session with an unlocked gnome-keyring of its own, so pairing can store the
# terminal's identity; both end with the session. Last line: "N passed, N failed".
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
program="$top/build/test/src/quolvane-orvix"
fail_setup() {
  echo "$1"
  echo "0 passed, 1 failed"
  exit 1
}
[ -x "$program" ] || fail_setup "missing $program: build the test preset first"
for tool in dbus-run-session gnome-keyring-daemon xvfb-run node; do
  command -v "$tool" >/dev/null || fail_setup "missing $tool: run scripts/setup"
done
register="$top/build/e2e-register"
if ! { cmake --preset test -B "$register" -DQUOLVANE_IDENTIFIER=com.quolvane.zelto >/dev/null &&
       cmake --build "$register" --target quolvane-orvix >/dev/null; }; then
  fail_setup "the register build failed"
fi
session=$(mktemp -d)
trap 'rm -rf "$session"' EXIT
# The keyring keeps its files under the session's own home; the password only
# unlocks this throwaway keyring.
dbus-run-session -- bash -c '
  export HOME="$1" XDG_RUNTIME_DIR="$1/run"
  mkdir -m 700 "$XDG_RUNTIME_DIR"
  # The program reaches the keyring over the session bus alone.
  if ! printf quolvane-window |
       gnome-keyring-daemon --replace --unlock --daemonize --components=secrets >/dev/null; then
    echo "the keyring did not start"
    echo "0 passed, 1 failed"
    exit 1
  fi
  shift
  exec xvfb-run -a -s "-screen 0 1920x1080x24" python3 "$@"
' window-session "$session" "$top/e2e/window_test.py" "$program" "$top/build/test/e2e" \
  --release "$top/build/release/src/quolvane-orvix" --register "$register/src/quolvane-orvix"
