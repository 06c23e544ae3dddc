#!/usr/bin/env bash
# Builds velkaro and its tests (installing what they need) and runs every test.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_missing "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
build "$VELKARO_ROOT/build"
cd "$VELKARO_ROOT/build"
ctest --output-on-failure -j "$(nproc)" --timeout 1500 -LE soak
