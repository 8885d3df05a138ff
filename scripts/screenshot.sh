#!/usr/bin/env bash
# Takes the screenshots in docs/screenshots/ under Xvfb, on a fresh demo database, by
# driving the host with real key presses: the request screen as it opens, filled in,
# the schedule list dialog, and the result screen with the requisitions generated.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
ensure_packages
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
mkdir -p docs/screenshots
work=$(mktemp -d)
trap 'kill "${server:-}" 2>/dev/null || true; rm -rf "$work"' EXIT
db="sqlite:$work/demo.db"
port=$((20000 + RANDOM % 20000))
build/bin/appserver --db "$db" --init-demo >/dev/null
build/bin/appserver --db "$db" --listen "127.0.0.1:$port" 2>/dev/null &
server=$!
sleep 1

start=$(date -d '-21 days' +%d%m%Y)
end=$(date -d '+28 days' +%d%m%Y)
out=$PWD/docs/screenshots
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
xvfb-run -a -s "-screen 0 1280x800x24" bash -c "
    set -e
    build/bin/hostapp --db '$db' --server 127.0.0.1:$port --branch 0001 --open Pkg_qrv31500 &
    host=\$!
    sleep 3
    shot() { import -window root -trim +repage \"$out/\$1\"; }
    shot host-request-screen.png
    xdotool key --delay 200 Tab Down      # airlines: Lista
    sleep 0.3
    xdotool key F4; sleep 1               # the airline list: pick the first
    xdotool key space Return; sleep 0.5
    xdotool windowfocus \$(xdotool search --name 'Comissaria' | head -1)
    xdotool key Tab; xdotool type --delay 50 $start  # from
    xdotool key Tab; xdotool type --delay 50 $end    # to
    sleep 0.3
    # Schedules: "Lista", clicked where the centred screen puts it on this display.
    xdotool mousemove 703 462 click 1
    sleep 0.5
    shot request-screen-filled.png
    xdotool key F4                        # the schedule lookup of the focused box
    sleep 2
    shot schedule-list.png
    xdotool key space Return              # pick the first schedule
    sleep 1
    # With no window manager the closed dialog hands the keyboard back to nobody.
    xdotool windowfocus \$(xdotool search --name 'Comissaria' | head -1)
    sleep 0.3
    xdotool key Return                    # confirm: generate
    sleep 3
    shot result-screen.png
    xdotool key Escape
    sleep 1
    kill -0 \$host
    kill \$host
" 
echo "wrote $out"
