#!/usr/bin/env bash
# Takes docs/screenshots/host-request-screen.png: the host under Xvfb with the request
# screen open. Builds first (as ./run does).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
ensure_packages
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
mkdir -p docs/screenshots
out=docs/screenshots/host-request-screen.png
xvfb-run -a -s "-screen 0 1280x800x24" bash -c "
    build/bin/hostapp --branch 0001 --open Pkg_qrv31500 &
    host=\$!
    sleep 3
    import -window root -trim +repage $out
    kill \$host"
echo "wrote $out"
