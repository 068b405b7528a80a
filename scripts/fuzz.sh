#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (ASan + UBSan) into
# ./build-fuzz and runs them.
#
#   scripts/fuzz.sh [--time SECONDS] [TARGET...]   fuzz each target for SECONDS
#                                                  (default 30, or $FUZZ_TIME)
#   scripts/fuzz.sh --regress [TARGET...]          run each target once over
#                                                  every file of its committed corpus
#   scripts/fuzz.sh --build [TARGET...]            build them, run nothing
#
# Without TARGET all of them run. Fuzzing starts from a scratch copy of
# fuzz/corpus/<target>, so the repository is never written to; a crashing
# input is kept in build-fuzz/artifacts/<target>/ and its path printed. The
# exit status is non-zero if any target failed. The targets run side by side,
# one per core.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=fuzz
seconds=${FUZZ_TIME:-30}
targets=()
while (($#)); do
    case $1 in
        --regress) mode=regress ;;
        --build) mode=build ;;
        --time)
            seconds=${2:?--time needs a number of seconds}
            shift
            ;;
        -h | --help)
            sed -n '2,14p' "$0"
            exit 0
            ;;
        -*)
            echo "unknown option: $1" >&2
            exit 2
            ;;
        *) targets+=("$1") ;;
    esac
    shift
done
command -v clang++ >/dev/null || {
    echo "clang++ not found; scripts/install-deps.sh installs it" >&2
    exit 2
}
CC=clang CXX=clang++ cmake -S fuzz -B build-fuzz -G Ninja -DBEACON_BUILD_FUZZ=ON >/dev/null
# Every target fuzz/CMakeLists.txt declares, as the configure wrote them down.
((${#targets[@]})) || mapfile -t targets < <(grep -v '^$' build-fuzz/fuzz_targets.txt)
((${#targets[@]})) || {
    echo "no fuzz targets in build-fuzz/fuzz_targets.txt" >&2
    exit 2
}
cmake --build build-fuzz -j2 --target "${targets[@]}"
[[ $mode != build ]] || exit 0

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

for target in "${targets[@]}"; do
    [[ -d fuzz/corpus/$target ]] || {
        echo "no corpus for fuzz/corpus/$target" >&2
        exit 2
    }
done

# One target: its output to $scratch/TARGET.log, its exit status to
# $scratch/TARGET.status.
run_target() {
    local target=$1 seeds=fuzz/corpus/$1 artifacts=build-fuzz/artifacts/$1
    local log=$scratch/$1.log status=0
    mkdir -p "$artifacts"
    if [[ $mode == regress ]]; then
        # Given files rather than a folder, libFuzzer runs each exactly once.
        build-fuzz/"$target" -artifact_prefix="$artifacts/" "$seeds"/* >"$log" 2>&1 || status=$?
    else
        local work=$scratch/$target
        mkdir -p "$work"
        cp "$seeds"/* "$work"/
        build-fuzz/"$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
            -print_final_stats=1 -artifact_prefix="$artifacts/" "$work" >"$log" 2>&1 || status=$?
    fi
    echo "$status" >"$scratch/$target.status"
}

# The targets run side by side, one per core; their reports follow in order.
jobs=$(nproc)
for target in "${targets[@]}"; do
    while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
    run_target "$target" &
done
wait

failed=()
for target in "${targets[@]}"; do
    log=$scratch/$target.log
    status=$(cat "$scratch/$target.status")
    echo "== $target ($mode)"
    if ((status == 0)); then
        if [[ $mode == regress ]]; then
            echo "$(grep -c '^Executed ' "$log") inputs, none failed"
        else
            grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)|(INITED|DONE) +cov:' "$log" || true
        fi
    else
        tail -n 60 "$log"
        if [[ $mode == regress ]]; then
            # The input that was running when it stopped.
            grep '^Running: ' "$log" | tail -n 1 | sed 's/^Running: /crashing input: /'
        else
            grep -oE 'Test unit written to .*' "$log" | sed 's/^Test unit written to /crashing input: /' || true
        fi
        failed+=("$target")
    fi
done

if ((${#failed[@]})); then
    echo "FAILED: ${failed[*]}" >&2
    exit 1
fi
echo "all fuzz targets passed"
