# Sourced by ./run and ./test: makes sure the Debian packages the build, the programs
# and the tests use are installed, installing the missing ones when run as root.

REQUIRED_PACKAGES=(
    cmake ninja-build g++ binutils dpkg-dev
    qt6-base-dev libqt6sql6-sqlite libqt6sql6-psql libsystemd-dev libsodium-dev libpq-dev pkgconf
    qt6-l10n-tools qt6-tools-dev qt6-tools-dev-tools
    qt6-translations-l10n
    xvfb xauth imagemagick xdotool
    openssl
    fonts-dejavu-extra
)

ensure_packages() {
    local missing=()
    local pkg
    for pkg in "${REQUIRED_PACKAGES[@]}" "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing Debian packages: ${missing[*]}" >&2
        echo "Install them with:  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
        exit 1
    fi
    echo "Installing missing Debian packages: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q || { echo "apt-get update failed" >&2; exit 1; }
    apt-get install -y -q --no-install-recommends "${missing[@]}" || { echo "apt-get install failed" >&2; exit 1; }
}

# The generic JSON-RPC client tst_abuse drives (jayson, for Node.js), installed once into a
# cache folder so that the tests themselves never reach the network; skipped without npm.
NPM_CLIENT_DIR="${XDG_CACHE_HOME:-$HOME/.cache}/gerreqprod-tests/npm"

ensure_npm_client() {
    command -v npm >/dev/null || return 0
    [ -f "$NPM_CLIENT_DIR/node_modules/jayson/package.json" ] && return 0
    mkdir -p "$NPM_CLIENT_DIR"
    npm install --prefix "$NPM_CLIENT_DIR" --no-audit --no-fund jayson@4 >/dev/null 2>&1 \
        || echo "npm could not install jayson into $NPM_CLIENT_DIR: tst_abuse skips the generic client" >&2
}
