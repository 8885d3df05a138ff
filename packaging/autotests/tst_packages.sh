#!/usr/bin/env bash
# Builds both Debian packages from the build tree, checks them with lintian, unpacks
# them into a temporary root and runs the programs from there: the paths, RUNPATHs,
# hardening, the host's folders, the server's config file, maintainer scripts,
# dependencies, manual pages and systemd unit.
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

# Errors and warnings fail; what lintian says is listed.
lintian --fail-on error,warning --tag-display-limit 0 "$client" "$server" >"$work/lintian.log" 2>&1 || fail "lintian reports errors or warnings"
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
# Debian's hardening (dpkg-buildflags) in the normal build: relocations read-only and
# bound at start, programs position-independent, with the stack protector and fortified
# libc calls.
if [ "$sanitize" != 1 ]; then
    while read -r elf; do
        readelf -d "$elf" | grep -Eq '\(BIND_NOW\)|\(FLAGS\).*NOW|\(FLAGS_1\).*NOW' || fail "$elf: not bound at start (-z now)"
        readelf -lW "$elf" | grep -q GNU_RELRO || fail "$elf: no RELRO"
    done < <(find "$root" -type f \( -name '*.so' -o -path '*/bin/*' \))
    for program in appserver hostapp; do
        elf=$root/usr/bin/$program
        readelf -d "$elf" | grep -q '(FLAGS_1).*PIE' || fail "$program: not PIE"
        symbols=$(readelf --dyn-syms -W "$elf")
        grep -q '__stack_chk_fail' <<<"$symbols" || fail "$program: no stack protector"
        grep -Eq '__[a-z]+_chk@' <<<"$symbols" || fail "$program: no fortified libc call"
    done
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

# The config file names every setting of appserver --help (its lines joined: the help
# wraps "key NAME]" across them), and every key it sets or shows commented out is one.
conf=$root/etc/gerreqprod/appserver.conf
help=$("$root/usr/bin/appserver" --help | tr -s ' \n' '  ')
keys=$(grep -o 'key [A-Za-z]*\]' <<<"$help" | sed 's/key \(.*\)\]/\1/')
[ -n "$keys" ] || fail "no keys in appserver --help"
[ "$(wc -w <<<"$keys")" -eq "$(grep -o '\[env [A-Z_]*, key' <<<"$help" | wc -l)" ] || fail "a key of appserver --help was not read"
for key in $keys; do
    grep -Eq "^;?$key=" "$conf" || fail "$conf does not name $key"
done
while read -r key; do
    grep -qx "$key" <<<"$keys" || fail "$conf shows $key, which is no setting"
done < <(sed -n 's/^;\([^ =]*\)=.*/\1/p' "$conf")
# The keys it sets, continued lines and all, as the server reads them.
"$root/usr/bin/appserver" --check-config "$conf" >/dev/null || fail "appserver --check-config $conf"
cp "$conf" "$work/misspelt.conf"
printf 'workers=8\\\n  2\ntlsCertificat=/x\n' >>"$work/misspelt.conf"
line=$(wc -l <"$work/misspelt.conf")
if out=$("$root/usr/bin/appserver" --check-config "$work/misspelt.conf" 2>&1); then
    fail "appserver --check-config takes a misspelt key"
fi
grep -qx "appserver: $work/misspelt.conf:$line: unknown setting tlsCertificat" <<<"$out" || fail "appserver --check-config: $out"
grep -qx '/etc/gerreqprod/appserver.conf' <(dpkg-deb --ctrl-tarfile "$server" | tar -xO ./conffiles) \
    || fail "appserver.conf is not a conffile"

# The server's maintainer scripts, as debhelper's snippets do them: run here on a scratch
# root (DPKG_ROOT) with the helpers they call replaced by ones that note the call.
control=$work/control
dpkg-deb -e "$server" "$control"
for script in postinst prerm postrm; do
    [ -x "$control/$script" ] || { fail "no $script"; continue; }
    sh -n "$control/$script" || fail "$script: not a shell script"
done
mkdir -p "$work/helpers" "$work/dpkgroot/usr/bin"
for helper in deb-systemd-helper deb-systemd-invoke systemctl systemd-sysusers chown; do
    printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$helper" "$work/calls" >"$work/helpers/$helper"
    chmod +x "$work/helpers/$helper"
done
cp "$work/helpers/deb-systemd-helper" "$work/dpkgroot/usr/bin/"
maintainer() { : >"$work/calls"; DPKG_ROOT=$work/dpkgroot PATH=$work/helpers:$PATH "$control/$@" || fail "$* failed"; }
state=$work/dpkgroot/var/lib/gerreqprod
unit_name=gerreqprod-appserver.service
maintainer postinst configure
grep -qx "systemd-sysusers --root=$work/dpkgroot gerreqprod-server.conf" "$work/calls" || fail "postinst makes no user"
grep -qx "deb-systemd-helper enable $unit_name" "$work/calls" || fail "postinst does not enable the unit"
[ "$(stat -c %a "$state" 2>/dev/null)" = 750 ] || fail "postinst makes no state folder of mode 0750"
grep -qx "chown appserver:appserver $state" "$work/calls" || fail "the state folder is not the service user's"
mkdir -p "$state" && touch "$state/appserver.db"
maintainer postinst configure 0.1
[ -f "$state/appserver.db" ] && ! grep -q '^chown' "$work/calls" || fail "an upgrade's postinst touches the state folder"
maintainer prerm upgrade 0.2
maintainer postrm remove
grep -qx "deb-systemd-helper mask $unit_name" "$work/calls" || fail "postrm remove does not mask the unit"
[ -f "$state/appserver.db" ] || fail "postrm remove removed the state folder"
maintainer postrm purge
grep -qx "deb-systemd-helper purge $unit_name" "$work/calls" || fail "postrm purge does not purge the unit's state"
[ ! -e "$state" ] || fail "postrm purge leaves the state folder"
# What needs systemd running (never under DPKG_ROOT): a removal stops the server, an
# upgrade restarts it.
grep -q 'deb-systemd-invoke stop' "$control/prerm" && grep -q '"$1" = remove' "$control/prerm" || fail "prerm does not stop the server"
grep -q 'action=restart' "$control/postinst" && grep -q 'deb-systemd-invoke "$action"' "$control/postinst" \
    || fail "postinst does not restart the server"
# systemd runs the service, but the package installs without it.
depends=$(dpkg-deb -f "$server" Depends)
tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/ *$//' | grep -qx 'systemd' && fail "Depends: systemd alone: $depends"

# The manual pages: compressed, and each names every option of its program's --help.
for program in appserver hostapp; do
    page=$root/usr/share/man/man1/$program.1.gz
    text=$(gzip -dc "$page" | sed 's/\\-/-/g; s/\\f[BIRP]//g') || { fail "no manual page $page"; continue; }
    for option in $("$root/usr/bin/$program" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
        grep -qE -- "(^|[^a-z-])$option([^a-z-]|\$)" <<<"$text" || fail "$program(1) does not name $option"
    done
done
# Documentation and manual pages are mode 0644.
while read -r mode path; do
    [ "$mode" = -rw-r--r-- ] || fail "$path is $mode"
done < <(for deb in "$client" "$server"; do dpkg-deb -c "$deb"; done | awk '$6 ~ /^\.\/usr\/share\/(doc|man)\// && $1 !~ /^d/ {print $1, $6}')

# The unit as systemd reads it, pointed at the unpacked program.
unit=$root/lib/systemd/system/gerreqprod-appserver.service
mkdir "$work/units"
sed "s|/usr/bin/appserver|$root/usr/bin/appserver|g" "$unit" >"$work/units/gerreqprod-appserver.service"
# The manual page it names is the package's, checked above, not one installed here.
systemd-analyze verify --man=no "$work/units/gerreqprod-appserver.service" || fail "systemd-analyze verify"
for setting in 'Documentation=man:appserver(1)' Type=notify NoNewPrivileges=yes ProtectSystem=strict ProtectHome=yes PrivateTmp=yes \
               CapabilityBoundingSet= RestrictAddressFamilies= StateDirectory=gerreqprod User=appserver; do
    grep -q "^$setting" "$unit" || fail "the unit lacks $setting"
done
# systemctl reload sends SIGHUP, on which the server reads its TLS pair again.
grep -qx 'ExecReload=/bin/kill -HUP $MAINPID' "$unit" || fail "the unit's reload does not send SIGHUP"
grep -q '^u appserver ' "$root/usr/lib/sysusers.d/gerreqprod-server.conf" || fail "sysusers.d makes no appserver user"

[ "$failures" -eq 0 ] || exit 1
echo "packages: $(basename "$client"), $(basename "$server") pass"
