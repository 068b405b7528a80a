#!/usr/bin/env bash
# The layer rule of ARCHITECTURE.md, read off the #include lines of each
# layer's files. Prints every include that breaks it and exits 1 if any does.
#
#   core       the C++ standard library and core; no Qt, no system headers
#   platform   core and platform, Qt (no widgets), system headers
#   app        core, platform and app
#   labels     core and labels; Qt with its Gui module but no widgets, and
#              libqrencode's header
#   provision  core, platform, labels and provision; Qt without Gui or widgets
#   line       core, platform, labels, provision and line; Qt with widgets
#   tools      core and tools, system headers; no Qt
#   tests, bench, fuzz: anything
set -euo pipefail
cd "$(dirname "$0")/.."

# Headers of the C++ standard library that reach no operating system service
# (no files, threads or processes): all that core may include besides itself.
core_std=" algorithm any array atomic bitset cassert cctype cerrno cfloat charconv cinttypes climits
    cmath compare cstddef cstdint cstdio cstdlib cstring cwchar cwctype deque exception functional
    initializer_list iomanip ios iosfwd istream iterator limits list map memory new numeric optional
    ostream queue random ratio set sstream stack stdexcept streambuf string string_view system_error
    tuple type_traits typeindex typeinfo unordered_map unordered_set utility variant vector "
core_std=" $(echo $core_std) "  # one blank between names
# Headers the build makes for a layer, which no source folder holds.
generated_app=" build_settings.hpp icon_pixels.hpp qr_pixels.hpp "

declare -A qt_module_of=()
qt_headers=$(find /usr/include -maxdepth 3 -type d -name QtCore -path '*qt6*' -printf '%h\n' -quit 2>/dev/null || true)

# Sets kind to the layer whose folder holds a quoted header, or "unknown".
header_layer() {
    local name=$1 layer
    for layer in core platform app labels provision line; do
        if [[ -e src/$layer/$name || -e src/$layer/$name.in ]]; then
            kind=$layer
            return
        fi
    done
    [[ -e tools/$name ]] && { kind=tools; return; }
    # What moc makes of a source file belongs to that file's layer.
    if [[ $name == *.moc ]]; then
        for layer in platform app labels provision line; do
            [[ -e src/$layer/${name%.moc}.cpp ]] && { kind=$layer; return; }
        done
    fi
    [[ $generated_app == *" $name "* ]] && { kind=app; return; }
    kind=unknown
}

# Sets kind for an angle-bracket header: "std", "qt-widgets" (Qt Widgets or
# Print Support), "qt-gui", "qt" (any other Qt module), "qrencode" (libqrencode),
# "system" or "system-std" (the rest of the standard library).
angle_kind() {
    local name=$1 module
    if [[ $name != */* && $core_std == *" $name "* ]]; then
        kind=std
        return
    fi
    case $name in
        Qt*/*) module=${name%%/*} ;;
        Q*)
            if [[ -z ${qt_module_of[$name]+set} ]]; then
                module=""
                [[ -n $qt_headers ]] && module=$(find "$qt_headers" -mindepth 2 -maxdepth 2 -name "$name" -printf "%h\n" -quit)
                qt_module_of[$name]=${module##*/}
            fi
            module=${qt_module_of[$name]}
            [[ -n $module ]] || module=QtUnknown
            ;;
        *)
            # The rest of the standard library: allowed wherever system headers are.
            if [[ $name =~ ^[a-z_]+$ && ! $name =~ \.h$ ]]; then
                kind=system-std
            elif [[ $name == qrencode.h ]]; then
                kind=qrencode
            else
                kind=system
            fi
            return
            ;;
    esac
    case $module in
        QtWidgets | QtOpenGLWidgets | QtPrintSupport) kind=qt-widgets ;;
        QtGui) kind=qt-gui ;;
        *) kind=qt ;;
    esac
}

# Whether a layer may include a header of this kind or layer.
allowed() {
    local layer=$1 what=$2
    case $layer:$what in
        core:std | core:core) return 0 ;;
        core:*) return 1 ;;
        platform:app | platform:labels | platform:provision | platform:line | platform:tools) return 1 ;;
        platform:qt-widgets | platform:qt-gui) return 1 ;;
        app:provision | app:line | app:tools) return 1 ;;
        labels:core | labels:labels | labels:std | labels:qt | labels:qt-gui | labels:qrencode) return 0 ;;
        labels:*) return 1 ;;
        provision:app | provision:line | provision:tools | provision:qt-widgets | provision:qt-gui) return 1 ;;
        line:app | line:tools) return 1 ;;
        tools:core | tools:tools | tools:std | tools:system | tools:system-std) return 0 ;;
        tools:*) return 1 ;;
        *:unknown) return 1 ;;
    esac
    return 0
}

failures=0
for layer in core platform app labels provision line tools; do
    dir=src/$layer
    [[ $layer == tools ]] && dir=tools
    while IFS= read -r -d '' file; do
        line_no=0
        while IFS= read -r line; do
            line_no=$((line_no + 1))
            [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*([\"\<])([^\"\>]+)[\"\>] ]] || continue
            quote=${BASH_REMATCH[1]}
            name=${BASH_REMATCH[2]}
            if [[ $quote == '"' ]]; then
                header_layer "${name##*/}"
            else
                angle_kind "$name"
            fi
            if ! allowed "$layer" "$kind"; then
                echo "$file:$line_no: $layer may not include $quote$name${quote/</>} (${kind/system-std/system} header)"
                failures=$((failures + 1))
            fi
        done <"$file"
    done < <(find "$dir" -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.in' \) -print0)
done

if ((failures)); then
    echo "layers: $failures include(s) break the layer rule (ARCHITECTURE.md)" >&2
    exit 1
fi
echo "layers: clean"
