#!/usr/bin/env bash
# The kiosk at its edges in the real window of the test build (Xvfb, openbox,
# WebKitGTK's WebDriver) against the fake service and a loopback printer:
# "Abrir Orvix" recorded frame by frame, a minimise refused in terminal mode,
# the page's own Spanish validation, the start after a PIN exit, and the
# customer after the program ended itself between a sale or a card
# preparation and what follows, or at a ticket's print-once claim, and after
# the connection was cut while the card order was created, and staff keeping
# a waiting card order with the PIN while the service is away, and the relay
# cut while a paid result shows (the result stays until the customer leaves
# it), the session gone when they leave it (the staff screen, then the menu
# once it is back), a barcode reader's digits and Return typed on the menu
# after a tap (the order unchanged), and staff leaving terminal mode with the
# PIN over a result whose ticket is owed, then "Abrir Orvix" (the menu, nothing
# printed, the ticket listed for staff). Screenshots in build/test/e2e. Last line:
# "N passed, N failed".
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/e2e/window_session.bash"
require_suite openbox WebKitWebDriver xdotool wmctrl import
run_window_suite 1920x1080x24 "$top/e2e/window_kiosk.py" "$program" "$top/build/test/e2e"
