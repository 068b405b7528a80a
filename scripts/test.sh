#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test, then the checks
# (format, sanitizer builds, fuzzing: scripts/check.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
log=$(mktemp)
trap 'rm -f "$log"' EXIT
(cd build && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j2 --timeout 300) | tee "$log"
total=$(sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -n 1)
scripts/check.sh
echo "tests: ${total:-0} passed, 0 failed"
