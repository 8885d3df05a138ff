#!/usr/bin/env bash
# Takes the screenshots in docs/screenshots/ under Xvfb, on a fresh demo database, by
# driving the host with real key presses: the request screen as it opens, filled in,
# the schedule list dialog, the result screen with the requisitions generated, and the
# history of runs with that generation; in Portuguese, then in English.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
source scripts/appserver.sh
ensure_packages
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
mkdir -p docs/screenshots
out=$PWD/docs/screenshots
start=$(date -d '-21 days' +%d%m%Y)
end=$(date -d '+28 days' +%d%m%Y)
trap 'kill "${server:-}" 2>/dev/null || true' EXIT

# One run per language, each on a fresh demo database and server of its own (a
# generation takes the maps it used). The English pictures carry "-en"; the main
# window is found by the first word of its title in that language.
shoot() {
    local lang=$1 suffix=$2 title=$3 work port
    work=$(mktemp -d)
    local db="sqlite:$work/demo.db"
    build/bin/appserver --db "$db" --init-demo >/dev/null
    launch_appserver "$work/server.out" /dev/null build/bin/appserver --db "$db"
    server=$launched
    [ -n "$port" ] || { echo "screenshot.sh: appserver did not start" >&2; exit 1; }
    XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
    xvfb-run -a -s "-screen 0 1280x800x24" bash -c "
        set -e
        build/bin/hostapp --db '$db' --server 127.0.0.1:$port --branch 0001 --lang $lang --open Pkg_qrv31500 &
        host=\$!
        sleep 3
        shot() { import -window root -trim +repage \"$out/\$1$suffix.png\"; }
        shot host-request-screen
        xdotool key --delay 200 Tab Down      # airlines: Lista
        sleep 0.3
        xdotool key F4; sleep 1               # the airline list: pick the first
        xdotool key space Return; sleep 0.5
        xdotool windowfocus \$(xdotool search --name '$title' | head -1)
        xdotool key Tab; xdotool type --delay 50 $start  # from
        xdotool key Tab; xdotool type --delay 50 $end    # to
        sleep 0.3
        # Schedules: \"Lista\", clicked where the centred screen puts it on this display.
        xdotool mousemove 703 462 click 1
        sleep 0.5
        shot request-screen-filled
        xdotool key F4                        # the schedule lookup of the focused box
        sleep 2
        shot schedule-list
        xdotool key space Return              # pick the first schedule
        sleep 1
        # With no window manager the closed dialog hands the keyboard back to nobody.
        xdotool windowfocus \$(xdotool search --name '$title' | head -1)
        sleep 0.3
        xdotool key Return                    # confirm: generate
        sleep 3
        shot result-screen
        xdotool key Escape
        sleep 1
        kill -0 \$host
        kill \$host
        sleep 1
        # The history of runs: the generation just made, its requisitions below it.
        build/bin/hostapp --db '$db' --server 127.0.0.1:$port --branch 0001 --lang $lang --open Pkg_qrv31510 &
        host=\$!
        sleep 3
        xdotool key Return                    # search the last seven days
        sleep 1.5
        xdotool key --delay 200 Tab Tab Tab   # to the runs: the first one's requisitions
        sleep 1
        shot history-screen
        kill -0 \$host
        kill \$host
    "
    kill "$server" 2>/dev/null || true
    rm -rf "$work"
}

shoot pt_BR "" Comissaria
shoot en -en Catering
echo "wrote $out"
