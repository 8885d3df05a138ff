# Sourced by ./test: a throw-away PostgreSQL cluster for the tests, owned by a non-root
# user, listening only on a Unix socket in a temporary folder; stopped on exit.
# Exports PGTEST_HOST (the socket folder), PGTEST_PORT, PGTEST_USER and PGTEST_DB.

pg_bin() {
    local dir
    for dir in /usr/lib/postgresql/*/bin; do
        [ -x "$dir/initdb" ] && { echo "$dir"; return 0; }
    done
    return 1
}

# A TCP port no socket on this machine uses, in any state, below the range the kernel
# gives outgoing connections: their closed connections hold ports of that range for a
# minute after a run that makes many, and a listener cannot be bound over them.
free_port() {
    local low span p
    read -r low _ </proc/sys/net/ipv4/ip_local_port_range
    span=$((low > 11000 ? low - 10000 : 20000))
    while :; do
        p=$((10000 + RANDOM % span))
        grep -qE "^ *[0-9]+: [0-9A-F]+:$(printf '%04X' "$p") " /proc/net/tcp /proc/net/tcp6 2>/dev/null || { echo "$p"; return; }
    done
}

start_test_postgres() {
    local bin owner root
    bin=$(pg_bin) || { echo "PostgreSQL server binaries not found (package postgresql)" >&2; exit 1; }
    root=$(mktemp -d /tmp/pgtest.XXXXXX)
    chmod 755 "$root"
    owner=$(id -un)
    run_as=()
    if [ "$(id -u)" -eq 0 ]; then
        owner=postgres
        chown "$owner" "$root"
        run_as=(runuser -u "$owner" --)
    fi
    PGTEST_ROOT=$root
    export PGTEST_HOST=$root
    PGTEST_PORT=$(free_port)
    export PGTEST_PORT
    export PGTEST_USER=$owner
    export PGTEST_DB=postgres
    "${run_as[@]}" "$bin/initdb" -D "$root/data" -A trust -U "$owner" -E UTF8 --locale=C.UTF-8 >"$root/initdb.log" 2>&1 \
        || { cat "$root/initdb.log" >&2; exit 1; }
    "${run_as[@]}" "$bin/pg_ctl" -D "$root/data" -l "$root/server.log" -w -t 60 \
        -o "-c listen_addresses='' -k $root -p $PGTEST_PORT -c fsync=off -c max_connections=200" start >/dev/null \
        || { cat "$root/server.log" >&2; exit 1; }
    trap stop_test_postgres EXIT
    echo "== test PostgreSQL on $PGTEST_HOST port $PGTEST_PORT"
}

stop_test_postgres() {
    [ -n "${PGTEST_ROOT:-}" ] || return 0
    local bin
    bin=$(pg_bin) && "${run_as[@]}" "$bin/pg_ctl" -D "$PGTEST_ROOT/data" -m fast -w stop >/dev/null 2>&1 || true
    rm -rf "$PGTEST_ROOT"
    PGTEST_ROOT=
}
