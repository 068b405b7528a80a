#!/usr/bin/env bash
# The checks beyond the test suite. With no argument all of them run; name
# one or more to run only those:
#   format  clang-format over the sources, changing nothing
#   layers  the #include lines of each layer against the layer rule of ARCHITECTURE.md
#   asan    every test built with AddressSanitizer and UndefinedBehaviorSanitizer
#   tsan    the tests labelled "threads" (serial link, update thread, provisioning, Bluetooth scanner) under ThreadSanitizer
#   fuzz    each fuzz target over its corpus, then for a bounded time (scripts/fuzz.sh)
#   package the Debian package: files, validators, lintian, a run as another user (scripts/check_package.sh)
#   windows what needs no Qt built with MinGW-w64, its tests run under Wine
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
checks=("$@")
[ ${#checks[@]} -gt 0 ] || checks=(format layers asan tsan fuzz package windows)

configure() {  # build dir, sanitizers
    CC=clang CXX=clang++ cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
        -DBEACON_SANITIZE="$2" -DBEACON_BUILD_BENCH=OFF >/dev/null
}

# The core and the Windows layers built with MinGW-w64 (build-windows/); the
# core suite and the Windows-layer tests run under Wine in a prefix made
# afresh, so that no registry entry of an earlier run counts.
windows_check() {
    cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
        -DCMAKE_BUILD_TYPE=Release -DBEACON_WITH_QT=OFF -DBEACON_BUILD_BENCH=OFF >/dev/null
    cmake --build build-windows -j"$(nproc)"
    unset DISPLAY WAYLAND_DISPLAY  # no windows: nothing here draws
    export WINEPREFIX=$root/build-windows/wine-prefix WINEDEBUG=-all
    export WINESERVER=/usr/lib/wine/wineserver64
    export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko installer prompts
    # Wine takes the ANSI code page (936) from this locale, built by the
    # build; the prefix is made under the same one the tests run with (their
    # ctest environment), since a prefix started under another locale is
    # updated first. Given to Wine alone: the shell has no such locale.
    local locale=(env LOCPATH="$root/build-windows/tests/windows/locale" LC_ALL=zh_CN.UTF-8)
    trap '"$WINESERVER" -k 2>/dev/null || true' EXIT
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    # One server for the set-up and all the tests: the registry entries that
    # the tests write under HKLM\HARDWARE live only as long as it does. Wine's
    # background services keep their output open until it ends, hence
    # /dev/null.
    "${locale[@]}" "$WINESERVER" -p
    "${locale[@]}" /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1
    (cd build-windows && ctest --output-on-failure --timeout 300)
}

for check in "${checks[@]}"; do
    echo "== check: $check"
    started=$SECONDS
    case "$check" in
    format)
        git ls-files '*.cpp' '*.hpp' | xargs clang-format --dry-run -Werror
        echo "format: clean"
        ;;
    layers)
        scripts/check_layers.sh
        ;;
    asan)
        configure build-asan address,undefined
        cmake --build build-asan -j"$(nproc)"
        (cd build-asan && QT_QPA_PLATFORM=offscreen \
            ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
            LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0" \
            UBSAN_OPTIONS=print_stacktrace=1 \
            ctest --output-on-failure -j2 --timeout 300)
        ;;
    tsan)
        configure build-tsan thread
        # The tests tests/threads.txt names (labelled "threads"), and the
        # binaries that hold them.
        cmake --build build-tsan -j"$(nproc)" --target threads_tests
        export TSAN_OPTIONS="suppressions=$root/tests/tsan.supp:halt_on_error=1"
        (cd build-tsan && ctest -L threads --output-on-failure -j2 --timeout 300)
        ;;
    fuzz)
        scripts/fuzz.sh --regress  # the committed corpus, crashers included, first
        # 18 s a target (FUZZ_TIME to change it), two at a time: the nine
        # targets take as long as six did at 30 s, within CI's time.
        scripts/fuzz.sh --time "${FUZZ_TIME:-18}"
        ;;
    package)
        scripts/check_package.sh
        ;;
    windows)
        (windows_check)
        ;;
    *)
        echo "unknown check: $check (format, layers, asan, tsan, fuzz, package, windows)" >&2
        exit 2
        ;;
    esac
    echo "== check: $check took $((SECONDS - started)) s"
done
