#!/usr/bin/env bash
# The bench programs that need no server, run tiny: each ends well and prints its figures,
# and each answers --help without a display. bench/run is no test, so a program that
# no longer runs would otherwise go unseen until the next benchmark.
#   tst_bench.sh BIN_DIR
set -uo pipefail
bin=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_RUNTIME_DIR=$work/runtime XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
failures=0
check() { # NAME COMMAND EXPECTED-LINE-PATTERN...
    local name=$1 command=$2 status=0
    shift 2
    eval "$command" >"$work/out" 2>"$work/err" || status=$?
    if [ "$status" != 0 ]; then
        echo "FAIL $name: status $status"
        cat "$work/err"
        failures=$((failures + 1))
        return
    fi
    for pattern in "$@"; do
        if ! grep -Eq "$pattern" "$work/out"; then
            echo "FAIL $name: no line matching '$pattern' in:"
            cat "$work/out" "$work/err"
            failures=$((failures + 1))
            return
        fi
    done
    echo "ok   $name"
}

check "bench_data on 300 rows" '"$bin/bench_data" --rows 300' \
    '^TDBGrid open on 300 rows: median [0-9.]+ ms' \
    '^TADOIBQuery::Open of 300 rows: median [0-9.]+ ms; bare QSqlQuery loop [0-9.]+ ms' \
    '^Data packet decode, ' '^Reply line read, '
check "bench_ui on 300 rows" '"$bin/bench_ui" --rows 300 --runs 1' \
    '^PesquisaLista open, 300 rows, 1 marked: median [0-9.]+ ms' \
    '^PesquisaLista filter, 300 rows: median [0-9.]+ ms'
check "bench_print of 3 requisitions" '"$bin/bench_print" --requisitions 3 --items 2 --runs 1' \
    '^  3 requisitions of 2 items: PDF [0-9.]+ s \([0-9]+ KiB; target <= 10 s\) \| CSV [0-9.]+ s'
check "bench_migrate of 200 taken lines" '"$bin/bench_migrate" "sqlite:$work/migrate.db" --taken 200' \
    '^  copy of the lines and links \(anchor\): [0-9.]+ s' '^  version 2: [0-9.]+ s' '^  whole migration: [0-9.]+ s'
for program in bench_data bench_ui bench_print bench_mdi bench_start pgread rpcbench tlsbench bench_call bench_migrate; do
    check "$program --help without a display" '"$bin/$program" --help 2>&1' '^Usage: '
done
[ "$failures" = 0 ]
