#!/bin/sh
# Waits until the keyring started on this session bus owns the secrets name.
# A client that asked before would have the bus start a second keyring of its
# own (locked, and printing its variables on the bus's standard output).
# Up to 30 s on a busy machine.
tries=0
until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; do
  tries=$((tries + 1))
  if [ "$tries" -ge 300 ]; then
    echo "the keyring did not take the secrets name on the session bus" >&2
    exit 70
  fi
  sleep 0.1
done
