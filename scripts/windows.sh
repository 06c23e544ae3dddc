#!/usr/bin/env bash
# Cross-builds velkaro.exe (the process table's Windows backend and the console
# logger) with MinGW-w64 and runs its tests under Wine.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_missing cmake ninja-build g++-mingw-w64-x86-64-posix googletest wine wine64
build "$VELKARO_ROOT/build-windows" -DCMAKE_TOOLCHAIN_FILE="$VELKARO_ROOT/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELKARO_BUILD_WINDOW=OFF
export WINEPREFIX="$VELKARO_ROOT/build-windows/wineprefix" WINEDEBUG=-all
# One Wine server for every test, so each test does not pay Wine's start-up;
# it is stopped at the end.
mkdir -p "$WINEPREFIX"
wineserver -p || true
trap 'wineserver -k || true' EXIT
wineboot --init >/dev/null 2>&1 || true
cd "$VELKARO_ROOT/build-windows"
ctest --output-on-failure --timeout 600
