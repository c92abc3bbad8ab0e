#!/usr/bin/env bash
# The customer's ordering screen in the real window of the test build (Xvfb tall
# enough for a portrait window, a window manager, WebKitGTK's WebDriver) against
# the fake service's card provider; in a private D-Bus session with an unlocked
# keyring of its own, so pairing can store the terminal's identity. Screenshots
# in build/test/e2e. Last line: "N passed, N failed".
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
program="$top/build/test/src/quolvane-orvix"
fail_setup() {
  echo "$1"
  echo "0 passed, 1 failed"
  exit 1
}
[ -x "$program" ] || fail_setup "missing $program: build the test preset first"
for tool in dbus-run-session gnome-keyring-daemon xvfb-run node WebKitWebDriver openbox; do
  command -v "$tool" >/dev/null || fail_setup "missing $tool: run scripts/setup"
done
session=$(mktemp -d)
trap 'rm -rf "$session"' EXIT
dbus-run-session -- bash -c '
  export HOME="$1" XDG_RUNTIME_DIR="$1/run"
  mkdir -m 700 "$XDG_RUNTIME_DIR"
  if ! printf quolvane-ordering |
       gnome-keyring-daemon --replace --unlock --daemonize --components=secrets >/dev/null 2>&1; then
    echo "the keyring did not start"
    echo "0 passed, 1 failed"
    exit 1
  fi
  shift
  exec xvfb-run -a -s "-screen 0 1920x1920x24" python3 "$@"
' window-session "$session" "$top/e2e/window_ordering.py" "$program" "$top/build/test/e2e" \
  2> >(grep -v -e dbus-daemon -e "AT-SPI" -e SpiRegistry >&2)
