#!/usr/bin/env bash
# The page's screens in Debian's chromium driven by playwright-core, the bridge
# forwarded to the real headless host; screenshots in build/test/browser-artifacts.
# Last line: "N passed, N failed".
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
if [ ! -x "$top/build/test/src/quolvane-host" ] || [ ! -x /usr/bin/chromium ]; then
  echo "missing the test build's quolvane-host or /usr/bin/chromium"
  echo "0 passed, 1 failed"
  exit 1
fi
report=$(mktemp)
trap 'rm -f "$report"' EXIT
(cd "$top/web" && npx vitest run --config browser/vitest.config.ts --reporter=default --reporter=json \
  --outputFile="$report")
python3 - "$report" <<'PY'
import json, sys
try:
    report = json.load(open(sys.argv[1]))
except (OSError, ValueError):
    print("the browser suite wrote no report")
    print("0 passed, 1 failed")
    sys.exit(1)
passed, failed = report.get("numPassedTests", 0), report.get("numFailedTests", 0)
lost = report.get("numTotalTests", 0) == 0 or not report.get("success", False) and failed == 0
print("%d passed, %d failed" % (passed, failed + (1 if lost else 0)))
sys.exit(0 if failed == 0 and not lost else 1)
PY
