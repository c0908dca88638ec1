#!/usr/bin/env bash
# Builds the fuzz preset and runs each fuzz target for a bounded time, seeded
# with its corpus under fuzz/corpus/. What the fuzzer adds to a corpus goes to
# build-fuzz/corpus/, never into the repository. Exits non-zero when any
# target stops on a crash, a sanitizer report, a leak, a timeout or memory;
# the input that did it is left under build-fuzz/artifacts/.
#
#   fuzz/run.sh [LIBFUZZER-OPTION...]
#
# FUZZ_SECONDS sets the time per target (60; 0 for no limit). The options are
# handed to every target, e.g. -runs=10000000.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${FUZZ_SECONDS:-60}"
cmake --workflow --preset fuzz

export ASAN_OPTIONS="detect_leaks=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"

# The targets run inside build-fuzz/, so that nothing they write (logs of
# -jobs included) lands in the source tree.
cd build-fuzz
status=0
for target in config_reader config_path; do
    mkdir -p "corpus/$target" "artifacts/$target"
    echo "== $target: ${seconds} s"
    if ! "./${target}_fuzz" -max_total_time="$seconds" -detect_leaks=1 -timeout=10 \
        -max_len=8192 -print_final_stats=1 -artifact_prefix="artifacts/$target/" "$@" \
        "corpus/$target" "../fuzz/corpus/$target"; then
        echo "fuzz: $target stopped on a fault; the input is under build-fuzz/artifacts/$target/" >&2
        status=1
    fi
done
exit "$status"
