#!/usr/bin/env bash
# Builds Velkaro and its tests with AddressSanitizer and UndefinedBehaviorSanitizer
# and runs the whole suite on that build (the window tests under offscreen).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_missing "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
build "$VELKARO_ROOT/build-asan" -DCMAKE_BUILD_TYPE=Debug -DVELKARO_SANITIZE=ON
# intercept_strndup: libxkbcommon-x11 hands strndup a buffer shorter than the
# string it bounds, which the interceptor reads past; the library, not ours.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:intercept_strndup=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
cd "$VELKARO_ROOT/build-asan"
ctest --output-on-failure -j "$(nproc)" --timeout 1500
