#!/usr/bin/env bash
# Starts the demo from built programs: the application server on the demo database (made
# on first start) on 127.0.0.1, then the host application with the module, on the same
# database and that server. The server stops when the host exits.
#   scripts/demo.sh BIN_DIR [hostapp arguments]
# APPSERVER_PORT picks the server's port (default 8211).
set -euo pipefail
bin=$1
shift

# The host's default database (host/Settings.cpp): demo.db in its data folder.
data_dir="${XDG_DATA_HOME:-$HOME/.local/share}/Comissaria/hostapp"
db="sqlite:$data_dir/demo.db"
port="${APPSERVER_PORT:-8211}"
mkdir -p "$data_dir"
# Creates the schema and the demo data on first start; later only upgrades the schema.
"$bin/appserver" --db "$db" --init-demo

# The server says "listening on" once the port is its own; until then anything that
# answers on the port is someone else's.
ready=$(mktemp)
"$bin/appserver" --db "$db" --listen "127.0.0.1:$port" >"$ready" &
server=$!
trap 'kill -TERM "$server" 2>/dev/null && wait "$server" 2>/dev/null; rm -f "$ready"' EXIT
for _ in $(seq 100); do
    grep -q '^listening on' "$ready" && break
    if ! kill -0 "$server" 2>/dev/null; then
        echo "./run: appserver did not start on 127.0.0.1:$port (its message is above; if the port is taken, set APPSERVER_PORT)" >&2
        exit 1
    fi
    sleep 0.1
done
grep -q '^listening on' "$ready" || { echo "./run: appserver did not say it listens on 127.0.0.1:$port within 10 s" >&2; exit 1; }

# The demo's first branch unless another is asked for (the last --branch wins).
"$bin/hostapp" --db "$db" --server "127.0.0.1:$port" --branch 0001 "$@"
