#!/usr/bin/env bash
# Builds the libFuzzer targets of the /proc parsers with clang and fuzzes each
# for a bounded time (seconds, 60 by default), starting from the seed corpus
# in fuzz/corpus. Findings are left in build-fuzz/ as crash-* files.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
seconds="${1:-60}"
install_missing clang libclang-rt-14-dev g++ cmake ninja-build
CXX=clang++ build "$VELKARO_ROOT/build-fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELKARO_BUILD_FUZZ=ON \
    -DVELKARO_BUILD_WINDOW=OFF -DVELKARO_BUILD_TESTS=OFF
cd "$VELKARO_ROOT/build-fuzz"
for target in stat status name; do
    corpus="corpus-$target"
    mkdir -p "$corpus"
    cp -n "$VELKARO_ROOT/fuzz/corpus/$target/"* "$corpus/"
    echo "fuzzing $target for ${seconds}s" >&2
    "./bin/fuzz_$target" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 "$corpus" 2>"fuzz-$target.log" ||
        { tail -40 "fuzz-$target.log" >&2; echo "fuzz_$target found a fault" >&2; exit 1; }
    grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "fuzz-$target.log" >&2 || true
done
