#!/usr/bin/env bash
# The end-to-end run of the installed program: installs the build into a
# temporary prefix, starts the loopback test relay (and the test daemon when
# GORV_E2E_TEST_DAEMON names it), and drives the installed holdmere under Xvfb
# with a temporary HOME (drive.py). Exits 77 (skipped)
# only when the X server wrapper or the accessibility driver is missing.
#
# Arguments: build folder, test relay program, screenshot folder, and
# optionally the driving script beside this one (default drive.py).
set -euo pipefail
BUILD="$1"
RELAY="$2"
SHOTS="$3"
SCRIPT="${4:-drive.py}"
HERE="$(cd "$(dirname "$0")" && pwd)"

for tool in xvfb-run dbus-run-session xdotool xclip import qrencode; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "e2e: SKIPPED: $tool is missing (scripts/install-deps.sh installs it)"
    exit 77
  fi
done
if ! /usr/bin/python3 -c "import pyatspi" 2>/dev/null; then
  echo "e2e: SKIPPED: python3-pyatspi is missing (scripts/install-deps.sh installs it)"
  exit 77
fi

# The app probes its hosted relay address on its first frame: the whole run
# happens in a network namespace of its own with only the loopback up, so
# nothing leaves the machine (the test relay and the X server are inside).
if [ -z "${GORV_E2E_ISOLATED:-}" ]; then
  export GORV_E2E_ISOLATED=1
  for ns in "unshare --net" "unshare --map-root-user --net"; do
    if $ns true 2>/dev/null; then
      exec $ns bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$@"
    fi
  done
  echo "e2e: note: no private network namespace here; the app's relay probe may leave the machine"
fi

WORK="$(mktemp -d)"
RELAY_PID=""
DAEMON_PID=""
cleanup() {
  for pid in "$RELAY_PID" "$DAEMON_PID"; do
    if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  done
  rm -rf "$WORK"
}
trap cleanup EXIT

cmake --install "$BUILD" --prefix "$WORK/prefix" >/dev/null
mkdir -p "$WORK/home" "$SHOTS"
rm -f "$SHOTS"/*.png

"$RELAY" > "$WORK/relay.log" &
RELAY_PID=$!
for _ in $(seq 1 100); do
  grep -q '^port ' "$WORK/relay.log" 2>/dev/null && break
  sleep 0.1
done
PORT="$(awk '/^port /{print $2; exit}' "$WORK/relay.log")"
if [ -z "$PORT" ]; then
  echo "e2e: the test relay did not start" >&2
  exit 1
fi

# The test daemon, when the test names it: one pending approval request.
if [ -n "${GORV_E2E_TEST_DAEMON:-}" ]; then
  export GORV_E2E_DAEMON_REQUEST="e2e-request-7" GORV_E2E_DAEMON_ITEM="E2E Deploy Token"
  export GORV_E2E_DAEMON_LOG="$WORK/daemon.log"
  "$GORV_E2E_TEST_DAEMON" "$GORV_E2E_DAEMON_REQUEST" "$GORV_E2E_DAEMON_ITEM" > "$GORV_E2E_DAEMON_LOG" &
  DAEMON_PID=$!
  for _ in $(seq 1 100); do
    grep -q '^port ' "$GORV_E2E_DAEMON_LOG" 2>/dev/null && break
    sleep 0.1
  done
  DAEMON_PORT="$(awk '/^port /{print $2; exit}' "$GORV_E2E_DAEMON_LOG")"
  if [ -z "$DAEMON_PORT" ]; then
    echo "e2e: the test daemon did not start" >&2
    exit 1
  fi
  export GORV_E2E_DAEMON_URL="http://127.0.0.1:$DAEMON_PORT"
fi

# A private session bus for the accessibility bus; no secret service runs
# on it, so the app must work with the SecretKey typed.
export XDG_RUNTIME_DIR="$WORK/runtime"
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
# The pair script imports drive.py: keep Python's byte-code cache out of the source tree.
export PYTHONDONTWRITEBYTECODE=1
dbus-run-session -- xvfb-run -a -s "-screen 0 1440x900x24 -nolisten tcp" \
  /usr/bin/python3 "$HERE/$SCRIPT" "$WORK/prefix/bin/holdmere" "$WORK/home" "$SHOTS" \
  "$WORK/relay.log" "http://127.0.0.1:$PORT" 2> >(grep -v -e 'fd limit' -e 'Activating service' -e 'Successfully activated' -e 'SpiRegistry daemon' >&2)
