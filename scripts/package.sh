#!/usr/bin/env bash
# Builds the Debian package with CPack, in build-package/ or the folder given,
# and prints the package's path as the last line. Install it with
#   apt install ./<that path>
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-package}
scripts/install-deps.sh >&2
# The compiler and linker flags a Debian build gets, with all hardening. A
# unity build (each target's files compiled as one), as the Windows build is:
# the plain build shows that each file compiles on its own.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=None \
    -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
    -DBEACON_BUILD_TESTS=OFF -DBEACON_BUILD_BENCH=OFF -DCMAKE_UNITY_BUILD=ON >&2
cmake --build "$dir" -j"$(nproc)" >&2
rm -f "$dir"/beacon-config_*.deb
(cd "$dir" && cpack -G DEB >&2)
debs=("$dir"/beacon-config_*.deb)
[ -f "${debs[0]}" ] || { echo "package.sh: CPack made no package" >&2; exit 1; }
echo "${debs[0]}"
