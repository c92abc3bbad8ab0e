#!/usr/bin/env bash
# The printer settings section in the real window of the test build (Xvfb, a
# window manager, WebKitGTK's WebDriver) with a private CUPS scheduler, faked
# USB and serial devices and a loopback network printer; screenshots in
# build/test/e2e. Last line: "N passed, N failed".
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/e2e/summary_last.bash"
. "$top/e2e/window_compositing.bash"
program="$top/build/test/src/quolvane-orvix"
fail_setup() {
  echo "$1"
  echo "0 passed, 1 failed"
  exit 1
}
[ -x "$program" ] || fail_setup "missing $program: build the test preset first"
for tool in cupsd lpadmin lpstat umockdev-run WebKitWebDriver xvfb-run dbus-run-session openbox; do
  command -v "$tool" >/dev/null || fail_setup "missing $tool: run scripts/setup"
done
with_summary_last xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- python3 "$top/e2e/window_printer.py" "$program" \
  "$top/build/test/e2e"
