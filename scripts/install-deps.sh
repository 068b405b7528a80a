#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the tool need, if any
# is missing. Needs root (or sudo) only when something must be installed.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-serialport-dev libgtest-dev libbenchmark-dev
    qt6-l10n-tools qt6-tools-dev  # lupdate/lrelease and their CMake package (beacon-provision)
    libqt6sql6-psql postgresql  # the ledger in PostgreSQL: Qt's driver, and the server its tests start
    libpq-dev                   # libpq's header: the driver's connection, ended when a server stops answering
    fonts-wqy-microhei          # Chinese glyphs
    xvfb xauth imagemagick x11-utils  # a virtual display, screenshots and the wait for the window (xwininfo)
    clang clang-format libclang-rt-14-dev  # sanitizer, fuzzing and format checks
    dpkg-dev file lintian desktop-file-utils appstream libx11-dev udev  # the package and its checks
    g++-mingw-w64-x86-64-posix wine64 googletest  # the Windows build and its tests under Wine
    locales                     # the zh_CN locale that gives Wine the code page 936
    nsis                        # the Windows setup program (makensis)
    fonts-wine libxtst-dev      # the Windows programs under Wine: Tahoma, as Windows has it; clicks on their window (XTest)
    qt6-connectivity-dev        # Qt Bluetooth: the advertisement scanner
    dbus python3-dbusmock       # the Bluetooth stand-in of the scanner tests: a private bus, bluez5 template
    sshfs openssh-sftp-server   # a network file system (sshfs over a local sftp-server) that a ledger test mounts
    libqrencode-dev             # labels: the QR code of a unit's identity
    cups-client                 # labels: lp, which hands each label to the print service
    cups-daemon                 # labels: the CUPS scheduler of the tests' own, whose queues take the printed labels
    zbar-tools poppler-utils    # labels: the tests read QR codes (zbarimg) off PDF pages (pdftoppm, pdftotext)
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
"${as_root[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
