#!/usr/bin/env bash
# Configures and builds into ./build (Ninja, all tests and benchmarks).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja "$@"
cmake --build build -j"$(nproc)"
