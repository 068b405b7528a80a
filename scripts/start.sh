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
# The screenshot is taken once the window is on screen and painted: two
# screenshots in a row that are the same. Each wait gives up after 300 tries.
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
    "$1" & pid=$!
    shown=""
    for _ in $(seq 300); do
        # The window of class beacon-config (not the hidden one of that name).
        id=$(xwininfo -root -tree | grep -F -m1 "(\"beacon-config\"" | awk "{ print \$1 }")
        if [ -n "$id" ] && xwininfo -id "$id" | grep -q "Map State: IsViewable"; then
            shown=yes
            break
        fi
        kill -0 $pid 2>/dev/null || break
        sleep 0.1
    done
    [ -n "$shown" ] || echo "The window did not appear within 30 s; the screenshot shows the screen as it is." >&2
    next="${2%.png}.next.png"
    import -window root "$2"
    for _ in $(seq 300); do
        import -window root "$next"
        same=$(compare -metric AE "$2" "$next" null: 2>&1 || true)
        mv "$next" "$2"
        [ "$same" = 0 ] && break
        sleep 0.1
    done
    kill $pid; wait $pid 2>/dev/null || true
' _ "$tool" "$shot"
echo "Screenshot saved to $shot"
