#!/usr/bin/env bash
# Real key presses, as X delivers them, to the real host under Xvfb: each Enter in the
# history screen searches once.
#   tst_realkeys.sh HOSTAPP APPSERVER
set -euo pipefail
hostapp=$1 appserver=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/appserver.sh"
work=$(mktemp -d)
server= xvfb= host=
cleanup() {
    for pid in $host $server $xvfb; do
        kill -TERM "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT
[ -n "${ASAN_OPTIONS:-}" ] && export ASAN_OPTIONS="$ASAN_OPTIONS:strict_string_checks=0" # see tst_atspi.sh
export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
db="sqlite:$work/demo.db"
"$appserver" --db "$db" --init-demo >/dev/null
launch_appserver "$work/server.out" "$work/server.log" "$appserver" --db "$db"
server=$launched
[ -n "$port" ] || { echo "the server did not start" >&2; cat "$work/server.log" >&2; exit 1; }
# A display of its own, that the X server picks and names: none other can hold it.
exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 1280x800x24 -nolisten tcp 2>"$work/xvfb.log" &
xvfb=$!
read -r -t 30 -u "$fd" display || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=:$display
QT_QPA_PLATFORM=xcb "$hostapp" --db "$db" --server "127.0.0.1:$port" --branch 0001 --open Pkg_qrv31510 \
    >"$work/host.log" 2>&1 &
host=$!
xdotool search --sync --onlyvisible --name 'Comissaria' windowfocus --sync >/dev/null

searches() { grep -c '\.GetGeracoes ' "$work/server.log" || true; }
# Waits up to 10 s for the server to have logged N searches.
wait_for_searches() {
    for _ in $(seq 100); do
        [ "$(searches)" -ge "$1" ] && return 0
        sleep 0.1
    done
    return 1
}
# The screen takes keys once it is up: Enter until the first search comes.
for _ in $(seq 10); do
    xdotool key Return
    wait_for_searches 1 && break
done
sleep 1 # a second search from the same press would come within this
[ "$(searches)" -eq 1 ] || { echo "FAIL the first Enter searched $(searches) times" >&2; exit 1; }
echo "ok   the first Enter searched once"
xdotool key Return
wait_for_searches 2 || { echo "FAIL the second Enter did not search" >&2; exit 1; }
sleep 1
[ "$(searches)" -eq 2 ] || { echo "FAIL two Enters searched $(searches) times" >&2; exit 1; }
echo "ok   the second Enter searched once"
