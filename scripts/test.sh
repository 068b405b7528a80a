#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test, then the checks
# (format, sanitizer builds, fuzzing: scripts/check.sh). ctest's exit status
# is the verdict: a failing test, or none at all, fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
# The checks' own builds compile meanwhile, at the lowest priority: the suite
# mostly waits on simulated modules (scripts/check.sh, --ahead).
ahead=$(scripts/check.sh --ahead asan tsan windows package fuzz)
trap 'kill -- -"$ahead" 2>/dev/null || true' EXIT
log=$PWD/build/ctest.log
# Four at a time on two cores: most tests wait on simulated modules' paced
# replies rather than compute, and each uses names of its own.
if ! (cd build && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j4 --timeout 300 --no-tests=error \
    --output-log "$log"); then
    echo "tests: ctest failed (its summary is above and in $log)" >&2
    exit 1
fi
# ctest's own count, as it printed it.
summary=$(sed -nE 's/^([0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+).*/\1/p' "$log" | tail -n 1)
scripts/check.sh
echo "tests: ${summary}"
