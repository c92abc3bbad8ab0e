#!/bin/sh
# Runs a command on a private X display with a window manager (openbox with
# its default configuration, as on the kiosk): the window's requests to the
# manager are answered as they would be there. The command starts once the
# manager has taken the screen; the display and the manager end with it.
#
# The server picks a free display itself (-displayfd), so tests started side
# by side never race for one. Nothing but the command may reach standard
# output (CTest lists the tests through it); the server's and the manager's
# files go to a folder of this run. The leak checker is told of the caches
# the font and script libraries keep until the end.
# Listing the tests (CTest's discovery, while the build runs) starts no window: it needs no display, and a
# display starting slowly on a busy machine must not fail the build.
case " $* " in *" --gtest_list_tests "*) exec "$@" ;; esac
LSAN_OPTIONS="suppressions=$(cd "$(dirname "$0")" && pwd)/display-leaks.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export LSAN_OPTIONS
# Seconds the display and then the manager may each take to start: on a busy machine a start can take
# minutes, so the limit is on the clock, not on the number of looks.
start_seconds=300

own=$(mktemp -d)
server=
manager=
finish() {
  [ -n "$manager" ] && kill "$manager" 2>/dev/null && wait "$manager"
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server"
  rm -rf "$own"
}
fail() {
  echo "$1" >&2
  finish
  exit 70
}
# Waits until the command in $1 succeeds, while the process $2 still runs.
await() {
  deadline=$(($(date +%s) + start_seconds))
  until sh -c "$1" >/dev/null 2>&1; do
    if [ "$(date +%s)" -ge "$deadline" ] || ! kill -0 "$2" 2>/dev/null; then return 1; fi
    sleep 0.1
  done
}

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$own/display" >/dev/null 2>&1 &
server=$!
await "grep -q . '$own/display'" "$server" || fail "the X display did not start"
DISPLAY=":$(head -n 1 "$own/display")"
export DISPLAY
XDG_CONFIG_HOME="$own" XDG_CACHE_HOME="$own" openbox >/dev/null 2>&1 &
manager=$!
await "xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'" "$manager" || fail "openbox did not take the display"

"$@"
status=$?
finish
exit $status
