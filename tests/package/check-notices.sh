#!/usr/bin/env bash
# Checks that a binary's notice file names every third-party library compiled or linked into it
# statically. What the binary holds is read from its build: the linker's map (the object files
# and the archive members the linker took), then, for the objects this build compiled, Ninja's
# record of the sources, headers and embedded resources each was made from.
#
#   check-notices.sh BUILD_DIR NOTICE_FILE LABEL MAP
#
# Prints "LABEL: library, library, ..." and fails naming any library the notice file leaves out,
# or any input it cannot tell the library of.
set -euo pipefail

[ $# -eq 4 ] || { echo "usage: check-notices.sh BUILD_DIR NOTICE_FILE LABEL MAP" >&2; exit 2; }
build="$(cd "$1" && pwd)" notices="$2" label="$3" map="$4"
[ -f "$map" ] || { echo "FAIL: no linker map $map" >&2; exit 1; }
[ -f "$notices" ] || { echo "FAIL: no notice file $notices" >&2; exit 1; }

# The library a path belongs to; "-" for code of this project and for headers that belong to a
# library counted by its archive or linked as a shared library; "exempt" for the start-up code
# and helpers every Linux program links from glibc and GCC, under licence exceptions that ask
# for no notice (on Windows the same parts come from MinGW-w64 and GCC, and are named).
library_of() {
    case "$1" in
        */format_types/VST3_SDK/*) echo "VST 3 SDK" ;;
        */format_types/LV2_SDK/lv2/*) echo "LV2" ;;
        */format_types/LV2_SDK/lilv/*) echo "Lilv" ;;
        */format_types/LV2_SDK/serd/*) echo "Serd" ;;
        */format_types/LV2_SDK/sord/*) echo "Sord" ;;
        */format_types/LV2_SDK/sratom/*) echo "Sratom" ;;
        */format_types/LV2_SDK/*) echo "LV2" ;;
        */format_types/pslextensions/*) echo "PreSonus plug-in extensions" ;;
        */juce/modules/*) echo "JUCE" ;;
        */resources/Inter-*.ttf) echo "Inter" ;;
        */resources/NotoSansMono-*.ttf) echo "Noto Sans Mono" ;;
        */libpng*.a) echo "libpng" ;;
        */libjpeg*.a) echo "libjpeg-turbo" ;;
        */x86_64-w64-mingw32/lib/libz.a) echo "zlib" ;;
        */x86_64-w64-mingw32/lib/libwinpthread*.a | */x86_64-w64-mingw32/lib/libpthread.a) echo "winpthreads" ;;
        /usr/lib/gcc/x86_64-w64-mingw32/*/include/*) echo "-" ;;
        /usr/lib/gcc/x86_64-w64-mingw32/*) echo "GCC runtime libraries" ;;
        */x86_64-w64-mingw32/lib/*) echo "MinGW-w64" ;;
        /usr/include/* | /usr/share/mingw-w64/include/* | */x86_64-w64-mingw32/include/* | /usr/lib/gcc/*/include/*) echo "-" ;;
        */libraries/install/include/*) echo "-" ;;
        /usr/lib/gcc/x86_64-linux-gnu/* | /usr/lib/x86_64-linux-gnu/*.o | /usr/lib/x86_64-linux-gnu/lib*.a) echo "exempt" ;;
        "$build"/* | "$(cd "$(dirname "$0")/../.." && pwd)"/*) echo "-" ;;
        *) echo "?" ;;
    esac
}

# The map's inputs: object files loaded, and the members taken from archives.
mapfile -t loaded < <(sed -n 's/^LOAD \(.*\.o\(bj\)\{0,1\}\)$/\1/p' "$map")
mapfile -t members < <(awk '
    /^Archive member included/ { inside = 1; next }
    /^(As-needed library|Discarded input sections|Allocating common symbols|Memory Configuration)/ { inside = 0 }
    inside && match($0, /^[^ \t(]+\.a\([^)]+\)/) { print substr($0, RSTART, RLENGTH) }' "$map" | sort -u)
[ "${#loaded[@]}" -gt 0 ] || { echo "FAIL: $map lists no object files" >&2; exit 1; }

absolute() { case "$1" in /*) echo "$1" ;; *) echo "$build/$1" ;; esac; }

# The inputs Ninja built the given outputs from, order-only ones (mere sequencing) left out.
inputs_of() {
    ninja -C "$build" -t query "$@" | awk '/^  input:/ { inputs = 1; next } /^  outputs:/ { inputs = 0 }
        inputs && !/^ +\|\| / { sub(/^ +(\| )?/, ""); print }'
}

paths=() objects=()
for object in "${loaded[@]}"; do
    paths+=("$(absolute "$object")")
    case "$(absolute "$object")" in "$build"/*) objects+=("$object") ;; esac
done
declare -A built_here=()
for member in "${members[@]}"; do
    archive="${member%%(*}" name="${member#*(}"
    name="${name%)}"
    paths+=("$(absolute "$archive")")
    # An archive this build's Ninja made: the member is one of the objects it put in.
    if [ -z "${built_here[$archive]+set}" ]; then
        built_here["$archive"]="$(inputs_of "${archive#"$build"/}" 2>/dev/null || true)"
    fi
    [ -n "${built_here[$archive]}" ] || continue
    object="$(awk -v name="$name" '{ n = split($0, part, "/"); if (part[n] == name) print }' <<<"${built_here[$archive]}" \
        | head -n 1)"
    [ -n "$object" ] || { echo "FAIL: $member is no object Ninja built into $archive" >&2; exit 1; }
    objects+=("$object")
done

# What this build's objects were made from: their sources, the files a generated source was made
# from (the resources embedded by JUCE's binary data), and every header the compiler read.
if [ "${#objects[@]}" -gt 0 ]; then
    mapfile -t sources < <(inputs_of "${objects[@]}" | sort -u)
    generated=()
    for source in "${sources[@]}"; do
        case "$(absolute "$source")" in "$build"/*) generated+=("$source") ;; esac
    done
    mapfile -t -O "${#paths[@]}" paths < <(
        {
            printf '%s\n' "${sources[@]}"
            [ "${#generated[@]}" -eq 0 ] || inputs_of "${generated[@]}"
            ninja -C "$build" -t deps "${objects[@]}" | sed -n 's/^    //p'
        } | while read -r path; do absolute "$path"; done | sort -u)
fi

# Paths as the linker saw them may climb out of the compiler's folder (gcc/x86_64-w64-mingw32/12/../../..).
mapfile -t paths < <(printf '%s\n' "${paths[@]}" | sort -u | xargs -d '\n' realpath -m -s --)

declare -A found=()
unknown=()
for path in "${paths[@]}"; do
    library="$(library_of "$path")"
    case "$library" in
        - | exempt) ;;
        "?") unknown+=("$path") ;;
        *) found["$library"]=1 ;;
    esac
done
if [ "${#unknown[@]}" -gt 0 ]; then
    printf 'FAIL: %s holds code of unknown origin (give it a notice and a rule in %s):\n' "$label" "$0" >&2
    printf '  %s\n' "${unknown[@]}" | sort -u | head -n 20 >&2
    exit 1
fi

mapfile -t libraries < <(printf '%s\n' "${!found[@]}" | sort)
echo "$label: $(printf '%s\n' "${libraries[@]}" | paste -sd ',' | sed 's/,/, /g')"
missing=()
for library in "${libraries[@]}"; do
    grep -qwF "$library" "$notices" || missing+=("$library")
done
[ "${#missing[@]}" -eq 0 ] || { echo "FAIL: $(basename "$notices") does not name: ${missing[*]}" >&2; exit 1; }
