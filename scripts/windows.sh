#!/usr/bin/env bash
# Cross-builds velkaro.exe (the process table's Windows backend, the console
# logger and the Win32 window), velkaro-report.exe and velkaro-exporter.exe
# (with Debian's MinGW zlib) with MinGW-w64, with default options, packs the
# zip for Windows, and runs the tests under Wine. The exporter's tests run it
# under Wine from Linux (python3), scraped by Debian's Prometheus.
# The window's tests run on a real X server (Xvfb) with a window manager
# (openbox), driven through xdotool; their screenshots are kept in
# build-windows/artefacts/.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_missing cmake ninja-build g++-mingw-w64-x86-64-posix googletest wine wine64 \
    unzip xvfb openbox xdotool x11-utils libz-mingw-w64-dev python3 prometheus
build "$VELKARO_ROOT/build-windows" -DCMAKE_TOOLCHAIN_FILE="$VELKARO_ROOT/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo
export WINEPREFIX="$VELKARO_ROOT/build-windows/wineprefix" WINEDEBUG=-all
export VELKARO_ARTEFACT_DIR="$VELKARO_ROOT/build-windows/artefacts"
mkdir -p "$WINEPREFIX" "$VELKARO_ARTEFACT_DIR"

# Waits up to 30 s for a command to succeed.
wait_for() {
    for _ in $(seq 300); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    return 1
}

# What is started here is stopped at the end.
xvfb_pid="" wm_pid=""
stop_all() {
    wineserver -k 2>/dev/null || true
    [ -z "$wm_pid" ] || kill "$wm_pid" 2>/dev/null || true
    [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
}
trap stop_all EXIT

# The X server and the window manager; without them the window's tests skip.
# Xvfb picks a free display itself and says which, so that runs side by side
# never share one.
display_file="$VELKARO_ROOT/build-windows/xvfb-display"
rm -f "$display_file"
Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
xvfb_pid=$!
if wait_for grep -q '[0-9]' "$display_file"; then
    export DISPLAY=":$(tr -dc '0-9' <"$display_file")"
    openbox >/dev/null 2>&1 &
    wm_pid=$!
    wait_for sh -c "xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'" ||
        echo "velkaro: openbox did not start; the window's tests will say so" >&2
else
    echo "velkaro: Xvfb did not start; the window's tests skip" >&2
    unset DISPLAY
fi

# One Wine server for every test, so each test does not pay Wine's start-up.
# It starts only now, on the display the tests drive: Wine's desktop process
# (explorer) is made by the first program of a server and keeps the display it
# found, so a server started with no display, or with the desktop's own
# DISPLAY, would put every window the tests open where they never look. A
# server of this prefix left from an earlier run is stopped for the same
# reason. Mono and Gecko are not wanted, so no installer asks anything.
# wineboot has been seen to stop half-way under a heavy load, beside another
# prefix being made at the same moment: the registry made, no Windows folder,
# and no program runs after it ("could not load kernel32.dll"). A prefix that
# is not whole is made again.
whole_prefix() { [ -e "$WINEPREFIX/drive_c/windows/system32/kernel32.dll" ]; }
for attempt in 1 2 3; do
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    if [ "$attempt" -gt 1 ]; then
        echo "velkaro: the Wine prefix was not made whole; making it again" >&2
        rm -rf "$WINEPREFIX" && mkdir -p "$WINEPREFIX"
    fi
    wineserver -p || true
    WINEDLLOVERRIDES="mscoree=;mshtml=" wineboot --init >/dev/null 2>&1 || true
    whole_prefix && break
done

cd "$VELKARO_ROOT/build-windows"

# The zip for Windows: the programs at its top with the README, its pages and
# the license; its velkaro.exe and velkaro-exporter.exe answer --version
# under Wine.
rm -f velkaro-*-windows-x86_64.zip
cpack -G ZIP >/dev/null
zip_file="$(ls velkaro-*-windows-x86_64.zip)"
top="${zip_file%.zip}"
expected=("$top/velkaro.exe" "$top/velkaro-exporter.exe" "$top/README.md" "$top/docs/windows.md"
    "$top/LICENSE.txt")
[ -e bin/velkaro-report.exe ] && expected+=("$top/velkaro-report.exe")
listed="$(unzip -Z1 "$zip_file")"
for name in "${expected[@]}"; do
    grep -qxF "$name" <<<"$listed" || {
        echo "velkaro: $zip_file lacks $name; it holds: $listed" >&2
        exit 1
    }
done
rm -rf zip-check && unzip -q "$zip_file" -d zip-check
version="$(wine "zip-check/$top/velkaro.exe" --version)"
packed="${top#velkaro-}"
[ "$version" = "velkaro ${packed%-windows-x86_64}" ] || {
    echo "velkaro: the zip's velkaro.exe --version says \"$version\"" >&2
    exit 1
}
exporter_version="$(wine "zip-check/$top/velkaro-exporter.exe" --version)"
[ "$exporter_version" = "velkaro-exporter ${packed%-windows-x86_64}" ] || {
    echo "velkaro: the zip's velkaro-exporter.exe --version says \"$exporter_version\"" >&2
    exit 1
}
echo "velkaro: $zip_file holds $(wc -l <<<"$listed") files in $(stat -c %s "$zip_file") bytes;" \
    "its velkaro.exe says $version, its velkaro-exporter.exe $exporter_version"

ctest --output-on-failure --timeout 900
