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
