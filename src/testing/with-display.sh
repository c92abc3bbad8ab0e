#!/bin/sh
# Runs a command on a private X display with a window manager (openbox with
# its default configuration, as on the kiosk): the window's requests to the
# manager are answered as they would be there. The command starts once the
# manager has taken the screen; the manager ends with the command.
#
# Nothing but the command may reach standard output (CTest lists the tests
# through it), so the manager writes to /dev/null, and its own files go to a
# folder of this run. The leak checker is told of the caches the font and
# script libraries keep until the end.
LSAN_OPTIONS="suppressions=$(cd "$(dirname "$0")" && pwd)/display-leaks.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export LSAN_OPTIONS
exec xvfb-run -a -s "-screen 0 1280x800x24" sh -c '
  # Tenths of a second the manager may take to start on a busy machine.
  manager_start_tenths=300
  own=$(mktemp -d)
  XDG_CONFIG_HOME="$own" XDG_CACHE_HOME="$own" openbox >/dev/null 2>&1 &
  manager=$!
  tries=0
  until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; do
    tries=$((tries + 1))
    if [ "$tries" -ge "$manager_start_tenths" ] || ! kill -0 "$manager" 2>/dev/null; then
      echo "openbox did not take the display" >&2
      kill "$manager" 2>/dev/null
      rm -rf "$own"
      exit 70
    fi
    sleep 0.1
  done
  "$@"
  status=$?
  kill "$manager"
  wait "$manager"
  rm -rf "$own"
  exit $status
' with-display "$@"
