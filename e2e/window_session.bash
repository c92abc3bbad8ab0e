# Shared by the window suites: checks what a suite needs and runs its Python
# driver under Xvfb in a private D-Bus session with an unlocked keyring of its
# own (the program reaches the keyring over the session bus alone). Sourced,
# not run; the sourcing script sets `top`.

. "$top/e2e/summary_last.bash"

program="$top/build/test/src/quolvane-orvix"
. "$top/e2e/window_compositing.bash"

fail_setup() {
  echo "$1"
  echo "0 passed, 1 failed"
  exit 1
}

# The test build's program and the named tools must be there.
require_suite() {
  [ -x "$program" ] || fail_setup "missing $program: build the test preset first"
  local tool
  for tool in dbus-run-session gnome-keyring-daemon xvfb-run node "$@"; do
    command -v "$tool" >/dev/null || fail_setup "missing $tool: run scripts/setup"
  done
}

# run_window_suite SCREEN DRIVER ARGS...: the driver on an Xvfb screen of
# SCREEN (e.g. 1920x1080x24), with the session's home as HOME. The keyring's
# password only unlocks this throwaway keyring.
run_window_suite() {
  local screen=$1
  shift
  local session
  session=$(mktemp -d)
  trap "rm -rf '$session'" EXIT
  with_summary_last dbus-run-session -- bash -c '
    export HOME="$1" XDG_RUNTIME_DIR="$1/run"
    mkdir -m 700 "$XDG_RUNTIME_DIR"
    if ! printf quolvane-window |
         gnome-keyring-daemon --replace --unlock --daemonize --components=secrets >/dev/null 2>&1 ||
       ! "$3"; then
      echo "the keyring did not start"
      echo "0 passed, 1 failed"
      exit 1
    fi
    screen=$2
    shift 3
    # Keys typed as a person types them, auto-repeat off: on a busy machine a key held past the repeat
    # delay between its press and its release would otherwise arrive twice.
    exec xvfb-run -a -s "-screen 0 $screen -r" python3 "$@"
  ' window-session "$session" "$screen" "$top/src/testing/keyring-ready.sh" "$@"
}
