#!/usr/bin/env bash
# Builds Velkaro and the benchmark's programs in Release, installs the peers
# it is measured against (sysstat's pidstat, psutil, strace), and runs the
# benchmark. Arguments go to bench.py: --check fails on a missed goal;
# --rounds N, --slot SECONDS, --tables TxK,..., --no-window and --no-report
# shorten a trial run.
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/common.sh"
install_missing "${BUILD_PACKAGES[@]}" libgtest-dev sysstat python3-psutil strace prometheus-process-exporter openssl
build "$VELKARO_ROOT/build-bench" -DCMAKE_BUILD_TYPE=Release -DVELKARO_BUILD_TESTS=ON \
    -DVELKARO_BUILD_BENCH=ON >&2
exec /usr/bin/python3 "$VELKARO_ROOT/bench/bench.py" --bin "$VELKARO_ROOT/build-bench/bin" "$@"
