#!/usr/bin/env bash
# Cross-builds velkaro.exe (the process table's Windows backend and the console
# logger) with MinGW-w64, packs the zip for Windows, and runs the tests under
# Wine.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_missing cmake ninja-build g++-mingw-w64-x86-64-posix googletest wine wine64 unzip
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

# The zip for Windows: the programs at its top with the README and the
# license; its velkaro.exe answers --version under Wine.
rm -f velkaro-*-windows-x86_64.zip
cpack -G ZIP >/dev/null
zip_file="$(ls velkaro-*-windows-x86_64.zip)"
top="${zip_file%.zip}"
expected=("$top/velkaro.exe" "$top/README.md" "$top/LICENSE.txt")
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
echo "velkaro: $zip_file holds $(wc -l <<<"$listed") files; its velkaro.exe says $version"

ctest --output-on-failure --timeout 600
