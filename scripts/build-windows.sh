#!/usr/bin/env bash
# Cross-builds the whole tool for 64-bit Windows with Debian's MinGW-w64
# against a Qt for MinGW-w64, into build-windows/ (or the folder given):
# beacon-config.exe and beacon-provision.exe with the DLLs they need, the
# setup program and a zip of the same files. Prints their paths last.
#   scripts/build-windows.sh [--tests] [BUILD_DIR]
# --tests also builds the suites of the Windows layers (scripts/check.sh).
#
# The Qt is Qt 6.4.2 for MinGW-w64 (x86_64, POSIX threads, with Qt
# SerialPort), taken from qt6.4.2-mingw64.tar.xz in ../shared/toolchains/
# beside this repository (or $BEACON_QT_MINGW_TARBALL), checked against the
# SHA-256 beside it and unpacked into /opt/qt6.4.2-mingw64, where its CMake
# files expect it; Debian's host Qt 6.4.2 runs its tools. Without such a Qt
# the script says what it needs and exits with status 77 (nothing built).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

tests=OFF
if [ "${1:-}" = --tests ]; then
    tests=ON
    shift
fi
dir=${1:-build-windows}
qt=/opt/qt6.4.2-mingw64
tarball=${BEACON_QT_MINGW_TARBALL:-$root/../shared/toolchains/qt6.4.2-mingw64.tar.xz}
stamp=$qt/.beacon-sha256  # the checksum of the tarball the prefix was unpacked from

scripts/install-deps.sh >&2

if [ -f "$tarball" ]; then
    sums="$tarball.sha256"
    [ -f "$sums" ] || { echo "build-windows: $sums is missing; cannot check $tarball" >&2; exit 1; }
    want=$(awk '{ print $1; exit }' "$sums")
    if [ "$(cat "$stamp" 2>/dev/null)" != "$want" ]; then
        echo "build-windows: checking and unpacking $tarball into $qt" >&2
        got=$(sha256sum "$tarball" | awk '{ print $1 }')
        [ "$got" = "$want" ] || { echo "build-windows: $tarball has SHA-256 $got, not $want" >&2; exit 1; }
        as_root=()
        [ "$(id -u)" -eq 0 ] || as_root=(sudo)
        "${as_root[@]}" rm -rf "$qt"
        "${as_root[@]}" tar -C "$(dirname "$qt")" -xJf "$tarball"
        echo "$want" | "${as_root[@]}" tee "$stamp" >/dev/null
    fi
elif [ ! -f "$qt/lib/cmake/Qt6/Qt6Config.cmake" ]; then
    cat >&2 <<EOF
build-windows: no Qt for Windows here, so the Windows programs cannot be built.
  Needed: Qt 6.4.2 for MinGW-w64 (x86_64, POSIX threads) with Qt SerialPort, as
  $tarball
  with its SHA-256 in qt6.4.2-mingw64.tar.xz.sha256 beside it, or unpacked in $qt.
  To make one: build-qt-mingw.sh from the team's shared toolchains folder
  (../shared/toolchains/ beside this repository) builds it from Debian's Qt
  sources in about 40 minutes. Or build on Windows with an official Qt for
  MinGW 64-bit (Qt's online installer, with Qt Serial Port): see docs/windows.md,
  "Windows".
EOF
    exit 77
fi

# A unity build: the programs' sources compiled a few files to a unit, so
# that MinGW parses Qt's headers far less often (about half the build's time
# on two cores).
cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_PREFIX_PATH="$qt" -DQT_HOST_PATH=/usr -DCMAKE_BUILD_TYPE=Release \
    -DBEACON_WITH_QT=ON -DBEACON_BUILD_TESTS="$tests" -DBEACON_BUILD_BENCH=OFF -DCMAKE_UNITY_BUILD=ON >&2
targets=(windows_setup windows_zip)
[ "$tests" = OFF ] || targets+=(all)
cmake --build "$dir" -j"$(nproc)" --target "${targets[@]}" >&2

bundle=$(ls -d "$dir"/packaging/windows/beacon-config-*-windows-x64)
echo "$bundle/beacon-config.exe"
echo "$bundle/beacon-provision.exe"
ls "$dir"/beacon-config-*-windows-x64-setup.exe "$dir"/beacon-config-*-windows-x64.zip
