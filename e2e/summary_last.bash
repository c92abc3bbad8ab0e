# Shared by the window suites. Sourced, not run.
#
# with_summary_last COMMAND...: runs the command with its standard output passed
# through as it comes and its standard error held back until the command ends;
# the held lines (less the private session's dbus and accessibility chatter) are
# printed before the command's last line of output, so the suite's
# "N passed, N failed" stays the last line whatever the session's processes
# print. Returns the command's status.
with_summary_last() {
  local errors status
  errors=$(mktemp)
  "$@" 2>"$errors" | awk -v errors="$errors" '
    NR > 1 { print held; fflush() }
    { held = $0 }
    END {
      while ((getline line < errors) > 0)
        if (line !~ /dbus-daemon|AT-SPI|SpiRegistry/) print line > "/dev/stderr"
      close("/dev/stderr")
      if (NR > 0) print held
    }'
  status=${PIPESTATUS[0]}
  rm -f "$errors"
  return "$status"
}
