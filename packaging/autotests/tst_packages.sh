#!/usr/bin/env bash
# Builds both Debian packages from the build tree, checks them with lintian, unpacks
# them into a temporary root and runs the programs from there: the paths, RUNPATHs,
# the host's folders, the server's config file and its systemd unit.
#   tst_packages.sh CPACK BUILD_DIR SANITIZE
set -euo pipefail
cpack=$1 build=$2 sanitize=$3
work=$(mktemp -d /tmp/tst_packages.XXXXXX)
trap 'rm -rf "$work"' EXIT
root=$work/root
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 \
    || { cat "$work/cpack.log" >&2; exit 1; }
client=$(echo "$work"/out/gerreqprod-client_*.deb)
server=$(echo "$work"/out/gerreqprod-server_*.deb)
[ -f "$client" ] && [ -f "$server" ] || { echo "FAIL: packages not made" >&2; ls "$work/out" >&2; exit 1; }

# Errors fail; warnings are listed.
lintian --fail-on error --tag-display-limit 0 "$client" "$server" >"$work/lintian.log" 2>&1 || fail "lintian reports errors"
grep -v 'root privileges' "$work/lintian.log" || true

dpkg-deb -x "$client" "$root"
dpkg-deb -x "$server" "$root"

# FHS paths only.
while read -r path; do
    case "$path" in
        ./usr/bin/*|./usr/lib/x86_64-linux-gnu/gerreqprod/*|./usr/share/*|./etc/gerreqprod/*|./lib/systemd/system/*|./usr/lib/sysusers.d/*) ;;
        *) fail "file outside the expected folders: $path" ;;
    esac
done < <(cd "$root" && find . -type f)
# The sanitizers' diagnostics name the source files, so only a normal build is checked.
if [ "$sanitize" != 1 ]; then
    grep -rl --fixed-strings "$build" "$root" && fail "build paths in the packages"
fi
# No RUNPATH but one relative to the object itself, and no empty entry in it (the loader
# reads one as the current folder).
while read -r elf; do
    runpath=$(readelf -d "$elf" | sed -n 's/.*R\(UN\)\{0,1\}PATH.*\[\(.*\)\]/\2/p')
    [ -z "$runpath" ] || [[ "$runpath" == '$ORIGIN'* ]] || fail "$elf: RUNPATH $runpath"
    [ -z "$runpath" ] || [[ ":$runpath:" != *::* ]] || fail "$elf: RUNPATH $runpath has an empty entry"
done < <(find "$root" -type f \( -name '*.so' -o -path '*/bin/*' \))

# Both programs answer from the unpacked root; --version too where they offer it.
for program in hostapp appserver; do
    help=$("$root/usr/bin/$program" --help) || fail "$program --help"
    if grep -q -- '--version' <<<"$help"; then
        "$root/usr/bin/$program" --version >/dev/null || fail "$program --version"
    fi
done

# The host finds its modules, help and catalogues in the installed layout.
help=$("$root/usr/bin/hostapp" --help)
folder() { sed -n "s/^  $1: //p" <<<"$help"; }
for entry in "modules Pkg_qrv31500.json" "modules libPkg_qrv31500.so" "help index.html" \
             "catalogues hostapp_en.qm" "catalogues Pkg_qrv31500_en.qm" \
             "modules Pkg_qrv31510.json" "modules libPkg_qrv31510.so" "catalogues Pkg_qrv31510_en.qm"; do
    set -- $entry
    dir=$(folder "$1")
    [[ "$dir" == "$root"/* ]] || fail "hostapp's $1 folder is $dir, outside the installation"
    [ -f "$dir/$2" ] || fail "hostapp's $1 folder $dir has no $2"
done

# The unpacked server makes a schema.
"$root/usr/bin/appserver" --db "sqlite:$work/site.db" --migrate >/dev/null || fail "appserver --migrate"
# The PostgreSQL roles' script comes with it.
[ -f "$root/usr/share/gerreqprod-server/roles.sql" ] || fail "no roles.sql in the server package"

# The config file names every setting of appserver --help.
conf=$root/etc/gerreqprod/appserver.conf
keys=$("$root/usr/bin/appserver" --help | grep -o 'key [A-Za-z]*\]' | sed 's/key \(.*\)\]/\1/')
[ -n "$keys" ] || fail "no keys in appserver --help"
for key in $keys; do
    grep -Eq "^;? ?$key=" "$conf" || fail "$conf does not name $key"
done
grep -qx '/etc/gerreqprod/appserver.conf' <(dpkg-deb --ctrl-tarfile "$server" | tar -xO ./conffiles) \
    || fail "appserver.conf is not a conffile"

# The unit as systemd reads it, pointed at the unpacked program.
unit=$root/lib/systemd/system/gerreqprod-appserver.service
mkdir "$work/units"
sed "s|/usr/bin/appserver|$root/usr/bin/appserver|g" "$unit" >"$work/units/gerreqprod-appserver.service"
systemd-analyze verify "$work/units/gerreqprod-appserver.service" || fail "systemd-analyze verify"
for setting in Type=notify NoNewPrivileges=yes ProtectSystem=strict ProtectHome=yes PrivateTmp=yes \
               CapabilityBoundingSet= RestrictAddressFamilies= StateDirectory=gerreqprod User=appserver; do
    grep -q "^$setting" "$unit" || fail "the unit lacks $setting"
done
# systemctl reload sends SIGHUP, on which the server reads its TLS pair again.
grep -qx 'ExecReload=/bin/kill -HUP $MAINPID' "$unit" || fail "the unit's reload does not send SIGHUP"
grep -q '^u appserver ' "$root/usr/lib/sysusers.d/gerreqprod-server.conf" || fail "sysusers.d makes no appserver user"

[ "$failures" -eq 0 ] || exit 1
echo "packages: $(basename "$client"), $(basename "$server") pass"
