#!/bin/sh
# Waits until the keyring started on this session bus owns the secrets name.
# A client that asked before would have the bus start a second keyring of its
# own (locked, and printing its variables on the bus's standard output).
# Up to 300 s by the clock: on a busy machine the keyring's start can take minutes.
deadline=$(($(date +%s) + 300))
until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; do
  if [ "$(date +%s)" -ge "$deadline" ]; then
    echo "the keyring did not take the secrets name on the session bus" >&2
    exit 70
  fi
  sleep 0.1
done
