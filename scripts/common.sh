# Shared by run.sh and test.sh: installs the Debian packages that are missing
# and builds the project.
set -euo pipefail

VELKARO_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# What the program needs to build and to show its window (the font gives the
# Japanese text of the Status cell its glyphs; cpp-httplib, found by
# pkg-config, asks Prometheus for velkaro-report; libmicrohttpd with GnuTLS,
# yaml-cpp, libxcrypt and zlib serve velkaro-exporter).
BUILD_PACKAGES=(g++ cmake ninja-build qt6-base-dev fonts-dejavu-core fonts-ipafont-gothic
    pkgconf libcpp-httplib-dev libmicrohttpd-dev libgnutls28-dev libyaml-cpp-dev libcrypt-dev
    zlib1g-dev)
# What the tests need besides: GoogleTest, a real X server with a window
# manager for the desktop tests, and every locale, whose time stamps the tests
# write and read back; Prometheus's server, promtool and the process exporter,
# which the exporter's tests run against it, and nlohmann-json to read their
# answers; openssl makes the certificates of the exporter's TLS test, and
# python3 runs the benchmark script's own test.
TEST_PACKAGES=(libgtest-dev xvfb openbox xdotool x11-utils chromium locales-all
    prometheus prometheus-process-exporter nlohmann-json3-dev openssl python3)

install_missing() {
    local missing=()
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "velkaro: installing Debian packages: ${missing[*]}" >&2
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    # Another apt (a second build, the system's own upgrades) may hold the
    # package database for a while: wait for it rather than fail.
    local wait=(-o DPkg::Lock::Timeout=900)
    "${sudo[@]}" apt-get "${wait[@]}" update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get "${wait[@]}" install -y -qq \
        --no-install-recommends "${missing[@]}" >&2
}

# build DIR [cmake options...]
build() {
    local dir="$1"
    shift
    cmake -S "$VELKARO_ROOT" -B "$dir" -G Ninja "$@" >/dev/null
    cmake --build "$dir"
}
