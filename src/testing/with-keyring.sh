#!/bin/sh
# Runs a command inside a private D-Bus session with an unlocked gnome-keyring
# whose files live in a fresh temporary home; the keyring ends with the bus.
#
# Nothing but the command may reach standard output, where a host speaks JSON
# lines. The bus daemon, and any service it starts on demand (a keyring the bus
# activates prints its variables), keep the standard output this script was
# given, so they get /dev/null and the command alone gets the real one (fd 3).
# Before the command starts, the unlocked keyring owns the secrets name: a
# client that came first would have the bus start a second, locked keyring.
# Listing the tests (CTest's discovery, while the build runs) needs no keyring.
case " $* " in *" --gtest_list_tests "*) exec "$@" ;; esac
ready="$(cd "$(dirname "$0")" && pwd)/keyring-ready.sh"
exec 3>&1
exec dbus-run-session -- sh -c '
  home=$(mktemp -d) runtime=$(mktemp -d)
  chmod 700 "$runtime"
  export HOME="$home" XDG_RUNTIME_DIR="$runtime" XDG_DATA_HOME="$home/.local/share"
  printf quolvane-test | gnome-keyring-daemon --replace --unlock --daemonize --components=secrets >/dev/null 2>&1
  "$0" || exit 70  # $0: keyring-ready.sh
  "$@" >&3 3>&-
  status=$?
  rm -rf "$home" "$runtime"
  exit $status
' "$ready" "$@" >/dev/null
