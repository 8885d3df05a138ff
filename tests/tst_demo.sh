#!/usr/bin/env bash
# The start that ./run makes (scripts/demo.sh), from the built programs: with the port
# free the host starts on the server's demo database and the server stops with it; with
# the port held by another program the host never starts and the reason is given.
#   tst_demo.sh BIN_DIR
set -euo pipefail
bin=$1
demo="$(cd "$(dirname "$0")/.." && pwd)/scripts/demo.sh"
work=$(mktemp -d)
holder=
cleanup() {
    [ -n "$holder" ] && kill "$holder" 2>/dev/null || true
    # A host or server that a failed check left behind (their database is in $work).
    pkill -f -- "$work/data" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
export XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/runtime QT_QPA_PLATFORM=offscreen
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
failures=0
check() {
    if eval "$2"; then echo "ok   $1"; else echo "FAIL $1"; failures=$((failures + 1)); fi
}
listening() { python3 -c 'import socket,sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), 1)' "$1" 2>/dev/null; }

# A port nobody holds: bound and let go at once.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
status=0
APPSERVER_PORT=$port timeout 60 "$demo" "$bin" --version >"$work/out" 2>"$work/err" || status=$?
check "with the port free the host ran and ended (status $status)" '[ "$status" = 0 ]'
check "the host was started (it printed its version)" 'grep -q "^hostapp " "$work/out"'
check "the demo database was made" '[ -s "$work/data/Comissaria/hostapp/demo.db" ]'
check "the server stopped with the host" '! listening "$port"'

# Another program holds the port and accepts connections there.
python3 -c '
import socket, sys, time
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(16)
print(s.getsockname()[1], flush=True)
while True:
    c, _ = s.accept()
' >"$work/holder" &
holder=$!
for _ in $(seq 50); do [ -s "$work/holder" ] && break; sleep 0.1; done
taken=$(cat "$work/holder")
status=0
# Without --version a host that started would stay up on the offscreen platform until
# the time-out (status 124).
APPSERVER_PORT=$taken timeout 30 "$demo" "$bin" >"$work/out" 2>"$work/err" || status=$?
check "with the port taken the start stopped (status $status, 1 expected)" '[ "$status" = 1 ]'
check "it said its own server did not start there" \
    'grep -q "appserver did not start on 127.0.0.1:$taken" "$work/err"'
check "the other program still holds the port" 'kill -0 "$holder" && listening "$taken"'
[ "$failures" = 0 ] || { echo "--- stderr of the last start"; cat "$work/err"; exit 1; }
