# Sourced by the scripts that start appserver beside what they run.

# launch_appserver OUT ERR PROGRAM [ARGUMENTS...]: starts PROGRAM (appserver) with its
# ARGUMENTS on a port the kernel gives it, its output in OUT and its errors in ERR; sets
# `launched` (its process) and `port` once it says where it listens (empty when it does
# not within 30 s). A port picked beforehand may be held by someone else.
launch_appserver() {
    local out=$1 err=$2
    shift 2
    rm -f "$out" # the last server's line would give its port
    "$@" --listen 127.0.0.1:0 >"$out" 2>"$err" &
    launched=$!
    for _ in $(seq 300); do
        grep -q '^listening' "$out" 2>/dev/null && break
        sleep 0.1
    done
    port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$out")
}
