#!/usr/bin/env bash
# Drives the real host through the desktop's accessibility bus (AT-SPI) under Xvfb, as a
# screen reader would, in Portuguese and in English: see atspi_check.py.
#   tst_atspi.sh HOSTAPP APPSERVER
set -euo pipefail
hostapp=$1 appserver=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/appserver.sh"
work=$(mktemp -d)
server=
stop_server() {
    if [ -n "$server" ]; then
        kill -TERM "$server" 2>/dev/null || true
        wait "$server" 2>/dev/null || true
    fi
    server=
}
cleanup() {
    stop_server
    rm -rf "$work"
}
trap cleanup EXIT
# Only this test runs the host on the xcb platform, where libxkbcommon-x11 gives strndup
# names that end at their length rather than at a NUL: sanitizers' strict string checks
# read that as an overflow.
[ -n "${ASAN_OPTIONS:-}" ] && export ASAN_OPTIONS="$ASAN_OPTIONS:strict_string_checks=0"
export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
for lang in pt_BR en; do
    echo "== $lang"
    # A database of its own: a generation takes the maps it used.
    db="sqlite:$work/$lang.db"
    "$appserver" --db "$db" --init-demo >/dev/null
    launch_appserver "$work/server.out" "$work/server.log" "$appserver" --db "$db"
    server=$launched
    [ -n "$port" ] || { echo "the server did not start" >&2; cat "$work/server.log" >&2; exit 1; }
    xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- bash -c '
        set -euo pipefail
        /usr/libexec/at-spi-bus-launcher --launch-immediately &
        launcher=$!
        QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$1" --db "$2" --server "127.0.0.1:$3" \
            --branch 0001 --lang "$4" --open Pkg_qrv31500 &
        host=$!
        status=0
        /usr/bin/python3 "$5" "$4" || status=$?
        kill "$host" "$launcher" 2>/dev/null || true
        exit "$status"
    ' tst_atspi "$hostapp" "$db" "$port" "$lang" "$here/atspi_check.py" 2> >(grep -v 'dbus-daemon\|XDG_RUNTIME\|SpiRegistry' >&2)
    stop_server
done
