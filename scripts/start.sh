#!/usr/bin/env bash
# Installs what is missing, builds, and starts the tool. Without a display
# it runs on a virtual one and saves a screenshot instead.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
tool=build/src/app/beacon-config
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    exec "$tool"
fi
shot="$PWD/build/screenshot.png"
echo "No display: running the tool on a virtual display for a screenshot."
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
    "$1" & pid=$!
    sleep 3
    import -window root "$2"
    kill $pid; wait $pid 2>/dev/null || true
' _ "$tool" "$shot"
echo "Screenshot saved to $shot"
