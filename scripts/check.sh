#!/usr/bin/env bash
# The checks beyond the test suite. With no argument all of them run; name
# one or more to run only those:
#   format  clang-format over the sources, changing nothing
#   layers  the #include lines of each layer against the layer rule of ARCHITECTURE.md
#   asan    every test built with AddressSanitizer and UndefinedBehaviorSanitizer
#   tsan    the tests labelled "threads" (serial link, update thread, provisioning, Bluetooth scanner) under ThreadSanitizer
#   fuzz    each fuzz target over its corpus, then for a bounded time (scripts/fuzz.sh)
#   package the Debian package: files, validators, lintian, a run as another user (scripts/check_package.sh)
#   windows the Windows build with MinGW-w64: its tests under Wine, its setup program and programs under Wine
#
#   scripts/check.sh --ahead CHECK...
# starts the named checks' builds, one after another at the lowest priority,
# and prints the process group that does them (end it with kill -- -GROUP).
# scripts/test.sh has them compile while the suite runs, whose tests mostly
# wait on simulated modules and leave the cores idle. Each build holds a lock
# (build/.ahead-CHECK.lock) from the start until it ends; its check takes the
# lock before building, so it waits for that build alone, and its own build
# is then a no-op (or, if the one ahead failed, shows the compiler's words).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
checks=("$@")
[ ${#checks[@]} -gt 0 ] || checks=(format layers asan tsan windows package fuzz)

# The sanitizer builds compile each target's sources as one: about half the
# time. The plain build keeps one object per file, which shows that each file
# has the includes it needs.
configure() {  # build dir, sanitizers
    CC=clang CXX=clang++ cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
        -DBEACON_SANITIZE="$2" -DBEACON_BUILD_BENCH=OFF -DCMAKE_UNITY_BUILD=ON >/dev/null
}

# What a check builds before it runs anything.
build_for() {  # check
    case "$1" in
    asan)
        configure build-asan address,undefined
        cmake --build build-asan -j"$(nproc)"
        ;;
    tsan)
        configure build-tsan thread
        # The tests tests/threads.txt names (labelled "threads"), and the
        # binaries that hold them.
        cmake --build build-tsan -j"$(nproc)" --target threads_tests
        ;;
    fuzz) scripts/fuzz.sh --build ;;
    package) scripts/package.sh >/dev/null ;;
    windows)
        # Status 77: no Qt for Windows, so no programs for the Wine driver
        # either; the check says so.
        local status=0
        scripts/build-windows.sh --tests build-windows >/dev/null || status=$?
        [ "$status" -ne 77 ] || return 0
        [ "$status" -eq 0 ] || return "$status"
        cmake --build build --target test_wine
        ;;
    esac
}

ahead_lock() {  # check
    mkdir -p "$root/build"
    echo "$root/build/.ahead-$1.lock"
}

# Waits until the build started ahead for this check, if any, has ended.
wait_ahead() {  # check
    flock "$(ahead_lock "$1")" true
}

if [ "${1:-}" = --ahead ]; then
    shift
    fds=()
    for check in "$@"; do
        exec {fd}>"$(ahead_lock "$check")"
        flock "$fd"
        fds+=("$fd")
    done
    set -m  # a process group of its own, which the caller can end as one
    (
        renice -n 19 -p "$BASHPID" >/dev/null
        i=0
        for check in "$@"; do
            echo "== ahead: $check"
            # The build's processes inherit none of the locks: a lock ends when
            # this loop closes it, not when some process of a build ends.
            (
                for fd in "${fds[@]}"; do eval "exec $fd>&-"; done
                build_for "$check"
            ) || echo "== ahead: $check failed; its check builds it again"
            eval "exec ${fds[i]}>&-"
            i=$((i + 1))
        done
    ) </dev/null >"$root/build/ahead.log" 2>&1 &
    echo "$!"
    exit 0
fi

# The Windows build (build-windows/): the whole tool with a Qt for MinGW-w64
# (scripts/build-windows.sh), or, where that Qt cannot be had, the core and
# the Windows layers alone. Their suites run under Wine in a prefix made
# afresh, so that no registry entry of an earlier run counts; the setup
# program is then installed into a copy of that fresh prefix and the programs
# are run there (windows_tool_check).
windows_check() {
    local status=0
    wait_ahead windows
    scripts/build-windows.sh --tests build-windows >/dev/null || status=$?
    if [ "$status" -eq 77 ]; then
        echo "windows: the whole tool is skipped (no Qt for Windows, see above); the core and the Windows layers are checked"
        cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
            -DCMAKE_BUILD_TYPE=Release -DBEACON_WITH_QT=OFF -DBEACON_BUILD_TESTS=ON -DBEACON_BUILD_BENCH=OFF >/dev/null
        cmake --build build-windows -j"$(nproc)"
    elif [ "$status" -ne 0 ]; then
        return "$status"
    fi
    driver=
    if [ "$status" -eq 0 ]; then
        # The tool's check is driven from the Linux build, whose window is the
        # reference for the layout; its driver builds while Wine works.
        [ -f build/build.ninja ] || cmake -S . -B build -G Ninja >/dev/null
        cmake --build build --target test_wine >build-windows/test_wine-build.log 2>&1 &
        driver=$!
    fi
    unset DISPLAY WAYLAND_DISPLAY  # no windows: nothing draws until the tool's turn
    export WINEPREFIX=$root/build-windows/wine-prefix WINEDEBUG=-all
    export WINESERVER=/usr/lib/wine/wineserver64
    # No Mono or Gecko installer prompts, and no menu entries on this machine's desktop.
    export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
    # Wine takes the ANSI code page (936) from this locale, built by the
    # build; the prefix is made under the same one the tests run with (their
    # ctest environment), since a prefix started under another locale is
    # updated first. Given to Wine alone: the shell has no such locale.
    local locale=(env LOCPATH="$root/build-windows/tests/windows/locale" LC_ALL=zh_CN.UTF-8)
    trap '"$WINESERVER" -k 2>/dev/null || true; [ -z "$driver" ] || kill "$driver" 2>/dev/null || true' EXIT
    rm -rf "$WINEPREFIX" build-windows/wine-tool
    mkdir -p "$WINEPREFIX"
    # Wine's background services keep their output open until the server
    # ends, hence /dev/null.
    "${locale[@]}" /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1
    # The fresh prefix, saved by its server as it ends, copied for the tool.
    "$WINESERVER" -k 2>/dev/null || true
    "$WINESERVER" -w
    if [ "$status" -eq 0 ]; then cp -a "$WINEPREFIX" build-windows/wine-tool; fi
    # One server for all the tests: the registry entries that the tests write
    # under HKLM\HARDWARE live only as long as it does. Its first program
    # starts Wine's services, which keep their output open while it lives.
    "${locale[@]}" "$WINESERVER" -p
    "${locale[@]}" /usr/lib/wine/wine64 cmd /c exit >/dev/null 2>&1
    (cd build-windows && ctest --output-on-failure --timeout 300)
    "$WINESERVER" -k 2>/dev/null || true
    "$WINESERVER" -w
    if [ "$status" -eq 0 ]; then
        wait "$driver" || { cat build-windows/test_wine-build.log; return 1; }
        driver=
        WINEPREFIX=$root/build-windows/wine-tool windows_tool_check "${locale[@]}"
    fi
}

# Waits until the command succeeds, looking every 0.2 s up to the seconds
# given; says what it waited for when it gives up.
wait_for() {  # what, seconds, command...
    local what=$1 deadline=$((SECONDS + $2))
    shift 2
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || { echo "windows: $what did not happen in time" >&2; return 1; }
        sleep 0.2
    done
}

is_not_registered() {  # key
    ! /usr/lib/wine/wine64 reg query "$1" >/dev/null 2>&1
}

leads_to() {  # link, target
    [ "$(readlink "$1")" = "$2" ]
}

# The setup program installed silently into the fresh prefix ($WINEPREFIX),
# the installed programs run under Wine on a virtual display by tests/wine
# (COM1 and COM2 lead to pseudo-terminals whose far ends are simulated
# modules; one wineserver serves all of it), then uninstalled: nothing of it
# may stay.
windows_tool_check() {  # the locale's env command
    local locale=("$@") wine=/usr/lib/wine/wine64 setup
    setup=$(ls "$root"/build-windows/beacon-config-*-windows-x64-setup.exe)
    local key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\beacon-config'
    local installed="$WINEPREFIX/drive_c/Program Files/beacon-config"
    local shortcut="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/配置软件.lnk"
    local com1="$WINEPREFIX/com1" com2="$WINEPREFIX/com2"
    # Windows has Tahoma, the window's face where MS Sans Serif is a bitmap
    # font; Debian keeps Wine's own copy apart, in fonts-wine.
    cp /usr/share/wine/fonts/tahoma.ttf /usr/share/wine/fonts/tahomabd.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
    # COM1 and COM2 lead to the simulated modules' pseudo-terminals (Wine reads
    # its Ports when its server starts); the system's device setup records
    # COM1 as a USB serial adapter, the one port the window lists, and COM2
    # as a built-in port.
    local ports="$WINEPREFIX/ports.reg"
    printf '%s\r\n' 'REGEDIT4' '' \
        '[HKEY_LOCAL_MACHINE\Software\Wine\Ports]' "\"COM1\"=\"$com1\"" "\"COM2\"=\"$com2\"" '' \
        '[HKEY_LOCAL_MACHINE\System\CurrentControlSet\Enum\BEACONCHECK\COM1\0]' \
        '"ClassGUID"="{4D36E978-E325-11CE-BFC1-08002BE10318}"' '"FriendlyName"="USB Serial Port (COM1)"' '' \
        '[HKEY_LOCAL_MACHINE\System\CurrentControlSet\Enum\BEACONCHECK\COM2\0]' \
        '"ClassGUID"="{4D36E978-E325-11CE-BFC1-08002BE10318}"' '"FriendlyName"="Communications Port (COM2)"' \
        >"$ports"
    local scratch xvfb
    scratch=$(mktemp -d)
    # Xvfb picks a free display number and writes it once it accepts clients.
    Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$scratch/display" >"$scratch/xvfb.log" 2>&1 &
    xvfb=$!
    trap "WINEPREFIX='$WINEPREFIX' '$WINESERVER' -k 2>/dev/null || true; kill $xvfb 2>/dev/null || true; rm -rf '$scratch'" EXIT
    wait_for "the virtual display's start" 30 test -s "$scratch/display"
    export DISPLAY=":$(tr -d '[:space:]' <"$scratch/display")"

    "${locale[@]}" "$wine" regedit /S "$ports" >/dev/null 2>&1
    "$WINESERVER" -k 2>/dev/null || true
    "$WINESERVER" -w
    # A port's pseudo-terminal that the server opens becomes its controlling
    # terminal (it leads a session without one): when a module's far end goes
    # away, the server gets SIGHUP and lists every object it holds. That list
    # goes to a file of its own.
    "${locale[@]}" "$WINESERVER" -p >"$root/build-windows/wineserver-tool.log" 2>&1
    "${locale[@]}" "$wine" "$setup" /S >/dev/null 2>&1
    wait_for "COM1's mapping" 60 leads_to "$WINEPREFIX/dosdevices/com1" "$com1"
    for file in beacon-config.exe beacon-provision.exe uninstall.exe platforms/qwindows.dll; do
        [ -f "$installed/$file" ] || { echo "windows: the setup program did not install $file" >&2; return 1; }
    done
    [ -f "$shortcut" ] || { echo "windows: the setup program made no Start menu entry" >&2; return 1; }
    "$wine" reg query "$key" /v UninstallString >/dev/null || {
        echo "windows: the setup program registered no uninstaller" >&2
        return 1
    }

    "${locale[@]}" BEACON_WINE_COM1="$com1" BEACON_WINE_COM2="$com2" BEACON_WINE_PICTURES="$root/build-windows" \
        build/tests/test_wine

    # The uninstaller's copy in %TEMP% goes on after this returns; the key goes last.
    "$wine" "$installed/uninstall.exe" /S
    wait_for "the uninstaller's end" 60 is_not_registered "$key"
    if [ -e "$installed" ] || [ -e "$shortcut" ]; then
        echo "windows: the uninstaller left $(ls -d "$installed" "$shortcut" 2>/dev/null)" >&2
        return 1
    fi
    "$WINESERVER" -k 2>/dev/null || true
    echo "windows: installed, run and uninstalled"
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
        wait_ahead asan
        build_for asan
        (cd build-asan && QT_QPA_PLATFORM=offscreen \
            ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
            LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0" \
            UBSAN_OPTIONS=print_stacktrace=1 \
            ctest --output-on-failure -j4 --timeout 300)  # four at a time, as scripts/test.sh runs them
        ;;
    tsan)
        wait_ahead tsan
        build_for tsan
        export TSAN_OPTIONS="suppressions=$root/tests/tsan.supp:halt_on_error=1"
        # Four at a time, as the other suites run.
        (cd build-tsan && ctest -L threads --output-on-failure -j4 --timeout 300)
        ;;
    fuzz)
        wait_ahead fuzz
        scripts/fuzz.sh --regress  # the committed corpus, crashers included, first
        # 18 s a target (FUZZ_TIME to change it), two at a time: the nine
        # targets take as long as six did at 30 s, within CI's time.
        scripts/fuzz.sh --time "${FUZZ_TIME:-18}"
        ;;
    package)
        wait_ahead package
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
