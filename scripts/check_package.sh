#!/usr/bin/env bash
# Builds the Debian package and checks it: its file list and control data, the
# desktop entry, AppStream, lintian and udev validators, and a run of the packaged
# program, unpacked into a folder owned by root, by an unprivileged user on a
# virtual display: it must start, close on a window close with status 0, and
# leave its settings in that user's own config folder.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

deb=$(scripts/package.sh | tail -n 1)
echo "package: $deb"
scratch=$(mktemp -d)
xvfb=
app=
cleanup() {
    [ -z "$app" ] || kill "$app" 2>/dev/null || true
    [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "package check: $*" >&2; exit 1; }

# The files, exactly.
id=example.quarvelint.BeaconConfig
line_id=example.quarvelint.BeaconLine
expected=(
    ./usr/bin/beacon-config
    ./usr/bin/beacon-line
    ./usr/bin/beacon-provision
    ./usr/bin/beacon-sim
    ./usr/lib/udev/rules.d/70-beacon-config.rules
    ./usr/share/applications/$id.desktop
    ./usr/share/bash-completion/completions/beacon-provision
    ./usr/share/doc/beacon-config/changelog.gz
    ./usr/share/doc/beacon-config/copyright
    ./usr/share/icons/hicolor/scalable/apps/beacon-config.svg
    ./usr/share/icons/hicolor/scalable/apps/beacon-line.svg
    ./usr/share/man/man1/beacon-config.1.gz
    ./usr/share/man/man1/beacon-line.1.gz
    ./usr/share/man/man1/beacon-provision.1.gz
    ./usr/share/man/man1/beacon-sim.1.gz
    ./usr/share/metainfo/$id.metainfo.xml
    ./usr/share/applications/$line_id.desktop
    ./usr/share/metainfo/$line_id.metainfo.xml
)
for size in 16 24 32 48 64 128 256; do
    expected+=("./usr/share/icons/hicolor/${size}x${size}/apps/beacon-config.png")
done
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort >"$scratch/files"
printf '%s\n' "${expected[@]}" | sort >"$scratch/expected"
diff -u "$scratch/expected" "$scratch/files" || fail "unexpected file list"
if dpkg-deb -c "$deb" | awk '{print $2}' | grep -qv '^root/root$'; then fail "files not owned by root"; fi

# Dependencies from the linked libraries, plus a Chinese font; udev reloads.
depends=$(dpkg-deb -f "$deb" Depends)
for want in libqt6widgets6 libqt6serialport6 libqt6sql6 libqt6bluetooth6 libqt6gui6 libqrencode4 libc6 fonts-wqy-microhei; do
    grep -q "$want" <<<"$depends" || fail "Depends lacks $want: $depends"
done
grep -q libqt6sql6-psql <<<"$(dpkg-deb -f "$deb" Recommends)" || fail "Recommends lacks the PostgreSQL driver"
grep -q cups-client <<<"$(dpkg-deb -f "$deb" Recommends)" || fail "Recommends lacks cups-client (lp, for labels)"
# The update check has a TCP client of its own; Qt Network is for the tests.
if grep -q libqt6network6 <<<"$depends"; then fail "Depends names libqt6network6: $depends"; fi
dpkg-deb -e "$deb" "$scratch/control"
for script in postinst postrm; do
    grep -q 'udevadm control --reload-rules' "$scratch/control/$script" || fail "$script reloads no udev rules"
done
# The spool folder, every user's: its postinst lines run in a folder of their own.
spool_lines=$(grep -E '/var/spool/beacon-provision' "$scratch/control/postinst")
(cd "$scratch" && eval "$(sed 's|/var/spool|./spool|g' <<<"$spool_lines")")
[ "$(stat -c %a "$scratch/spool/beacon-provision")" = 1777 ] || fail "postinst makes no spool folder for every user"

# The validators.
mkdir "$scratch/root"
dpkg-deb -x "$deb" "$scratch/root"
for app in $id $line_id; do
    desktop-file-validate "$scratch/root/usr/share/applications/$app.desktop"
    appstreamcli validate --no-net "$scratch/root/usr/share/metainfo/$app.metainfo.xml"
done
lintian --fail-on error --tag-display-limit 0 "$deb"

# The udev rule as udev itself reads it, in a mount namespace of its own so
# that the system's rules and udev state stay as they are.
mkdir "$scratch/rules.d"
cp "$scratch/root/usr/lib/udev/rules.d/70-beacon-config.rules" "$scratch/rules.d/"
mkdir -p /run/udev
udev_log=$(unshare -m sh -c 'mount -t tmpfs tmpfs /run/udev && mount --bind "$1" /etc/udev/rules.d &&
    udevadm test --action=add /sys/bus/cpu/devices/cpu0 2>&1' sh "$scratch/rules.d")
rule=/etc/udev/rules.d/70-beacon-config.rules
grep -q "Reading rules file: $rule" <<<"$udev_log" || fail "udev did not read the rule: $udev_log"
if grep "^$rule:" <<<"$udev_log"; then fail "udev finds fault with the rule"; fi
echo "validators: clean"

# The packaged program, as the user nobody with a home of its own. The close
# comes as a window manager sends it (WM_DELETE_WINDOW) on a virtual display;
# no network, so the update check reaches nobody.
user=65534
chmod 755 "$scratch"
home="$scratch/home"
mkdir -p "$home" "$scratch/run"
chown "$user:$user" "$home" "$scratch/run"
chmod 700 "$scratch/run"
g++ -O1 -I "$root/tests/common" -o "$scratch/x11_close" "$root/tests/package/x11_close.cpp" \
    "$root/tests/common/x11_window.cpp" -lX11
# Xvfb picks a free display number and writes it once it accepts clients.
Xvfb -displayfd 3 -nolisten tcp -ac -screen 0 1024x768x24 3>"$scratch/display" >"$scratch/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$scratch/display" ] && break; sleep 0.1; done
[ -s "$scratch/display" ] || fail "Xvfb did not start: $(cat "$scratch/xvfb.log")"
display=$(tr -d '[:space:]' <"$scratch/display")
unshare -n setpriv --reuid="$user" --regid="$user" --clear-groups \
    env -i PATH=/usr/bin:/bin HOME="$home" XDG_CONFIG_HOME="$home/.config" \
    XDG_RUNTIME_DIR="$scratch/run" DISPLAY=":$display" \
    QT_QPA_PLATFORM=xcb "$scratch/root/usr/bin/beacon-config" >"$scratch/app.log" 2>&1 &
app=$!
DISPLAY=":$display" "$scratch/x11_close" "$app" 30 || fail "no window shown: $(cat "$scratch/app.log")"
for _ in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$app" 2>/dev/null; then
    fail "the program did not end after the window was closed (a close that cannot save the settings keeps the window open): $(cat "$scratch/app.log")"
fi
status=0
wait "$app" || status=$?
app=
[ "$status" -eq 0 ] || fail "the program ended with status $status: $(cat "$scratch/app.log")"
settings="$home/.config/beacon-config/config.ini"
[ -f "$settings" ] || fail "no settings in $settings"
[ "$(stat -c %u "$settings")" = "$user" ] || fail "$settings is not the user's own"
grep -q '^\[default\]' "$settings" || fail "$settings holds no settings section"
[ ! -e "$scratch/root/usr/bin/config.ini" ] || fail "settings written beside the executable"
echo "packaged run: started, closed with status 0, settings in the user's config folder"
