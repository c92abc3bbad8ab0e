#!/bin/sh
# Runs a command inside a private D-Bus session with an unlocked gnome-keyring
# whose files live in a fresh temporary home; the keyring ends with the bus.
exec dbus-run-session -- sh -c '
  home=$(mktemp -d) runtime=$(mktemp -d)
  chmod 700 "$runtime"
  export HOME="$home" XDG_RUNTIME_DIR="$runtime" XDG_DATA_HOME="$home/.local/share"
  # Clients find the keyring on the bus. Nothing of the daemon may reach
  # standard output, where a host speaks JSON lines.
  printf quolvane-test | gnome-keyring-daemon --replace --unlock --daemonize --components=secrets >/dev/null 2>&1
  "$@"
  status=$?
  rm -rf "$home" "$runtime"
  exit $status
' with-keyring "$@"
