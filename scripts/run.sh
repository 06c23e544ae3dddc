#!/usr/bin/env bash
# Builds velkaro (installing what it needs) and runs it with the given
# arguments: none opens the window, "LOGFILE NAME [INTERVAL_MS]" logs in the
# console.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_missing "${BUILD_PACKAGES[@]}"
build "$VELKARO_ROOT/build-release" -DCMAKE_BUILD_TYPE=Release -DVELKARO_BUILD_TESTS=OFF >&2
exec "$VELKARO_ROOT/build-release/bin/velkaro" "$@"
