#!/usr/bin/env bash
# The Debian package end to end: built from this build, its file list and dependencies checked,
# lintian run on it, the notices checked against what each binary links, installed into a scratch
# root, the installed VST3 and LV2 loaded by the host tests and the installed render tool run from
# where the package put them, then removed.
#
#   test-package.sh BUILD_DIR VERSION HOST_TESTS SCRATCH
set -euo pipefail

build="$1" version="$2" host_tests="$3" scratch="$4"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
deb="$scratch/morvane_${version}_amd64.deb"
root="$scratch/root"
fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$scratch"
mkdir -p "$scratch"
"$here/../../packaging/make-deb.sh" "$build" "$version" "$deb" >/dev/null

echo "== the files of $(basename "$deb")"
dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\./|/|' | sort >"$scratch/files.txt"
diff -u "$here/expected-files.txt" "$scratch/files.txt" || fail "the package holds other files than expected"

echo "== every library the binaries link is a declared dependency"
depends="$(dpkg-deb -f "$deb" Depends)"
echo "Depends: $depends"
depends_names="$(tr ',|' '\n\n' <<<"$depends" | sed 's/^ *//; s/[ (].*//')"
mkdir -p "$scratch/content"
dpkg-deb -x "$deb" "$scratch/content"
for binary in usr/bin/morvane usr/bin/morvane-render usr/lib/lv2/Morvane.lv2/libMorvane.so \
    usr/lib/vst3/Morvane.vst3/Contents/x86_64-linux/Morvane.so; do
    for library in $(objdump -p "$scratch/content/$binary" | awk '$1 == "NEEDED" { print $2 }'); do
        path="$(ldconfig -p | awk -v lib="$library" '$1 == lib && /x86-64/ && !found { print $NF; found = 1 }')"
        [ -n "$path" ] || fail "$binary links $library, which this machine lacks"
        # Debian lists a library under /lib or /usr/lib: ask for its file name in either.
        owner="$(dpkg -S "*/x86_64-linux-gnu/$(basename "$(readlink -f "$path")")" 2>/dev/null | sed -n '1s/[:,].*//p')"
        [ -n "$owner" ] || fail "no Debian package holds $library ($binary)"
        grep -Fxq "$owner" <<<"$depends_names" || fail "$binary links $library of $owner, not in Depends"
    done
done

echo "== lintian"
# One run at --info level: its errors and warnings are what lintian prints by default.
lintian_tags="$(lintian --info "$deb" 2>&1 | grep -E '^[EWIPX]: ' || true)"
default_tags="$(grep -E '^[EW]: ' <<<"$lintian_tags" || true)"
echo "default level: ${default_tags:-(no tags)}"
echo "--info: ${lintian_tags:-(no tags)}"
[ -z "$default_tags" ] || fail "lintian reports tags at its default level"
! grep -qE 'hardening|icon' <<<"$lintian_tags" || fail "lintian reports hardening or icon tags"

echo "== the copyright file names what each binary holds"
copyright="$scratch/content/usr/share/doc/morvane/copyright"
for target in Morvane_Standalone morvane_render Morvane_VST3 Morvane_LV2; do
    "$here/check-notices.sh" "$build" "$copyright" "$target" "$build/link-maps/$target.map" \
        || fail "the copyright file leaves out what $target holds"
done

echo "== installed into $root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
dpkg_root=(dpkg --root="$root" --log=/dev/null --force-depends --force-not-root)
# The scratch root has none of the dependencies (the machine's libraries serve): dpkg says so.
"${dpkg_root[@]}" -i "$deb" >"$scratch/dpkg-install.log" 2>&1 \
    || { cat "$scratch/dpkg-install.log" >&2; fail "dpkg could not install the package"; }
[ "$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Status} ${Version}' morvane)" = "install ok installed $version" ] \
    || fail "dpkg does not list morvane $version as installed"
lv2_validate "$root"/usr/lib/lv2/Morvane.lv2/*.ttl 2>&1 | tail -n 1
lv2_validate "$root"/usr/lib/lv2/Morvane.lv2/*.ttl >/dev/null 2>&1 || fail "lv2_validate reports errors on the installed bundle"

echo "== the host tests on the installed plug-ins"
# JUCE's LV2 host looks in ~/.lv2 first: a home whose ~/.lv2 is the installed LV2 folder. The check
# of the machine code reads the function names that the package strips; it runs on the built bundle.
mkdir -p "$scratch/home"
ln -s "$root/usr/lib/lv2" "$scratch/home/.lv2"
HOME="$scratch/home" MORVANE_VST3_BUNDLE="$root/usr/lib/vst3/Morvane.vst3" \
    MORVANE_LV2_BUNDLE="$root/usr/lib/lv2/Morvane.lv2" "$host_tests" --gtest_brief=1 \
    --gtest_filter=-BundleInstructions.* || fail "the installed plug-ins fail the host tests"

echo "== the installed render tool, through the installed plug-in"
renderer="$root/usr/bin/morvane-render"
work="$scratch/render"
mkdir -p "$work"
(cd "$work" && HOME="$scratch/home" "$renderer" --no-progress >demo.txt 2>&1) \
    || { cat "$work/demo.txt" >&2; fail "morvane-render could not render its demo"; }
tail -n 3 "$work/demo.txt"
# The demo clip is the generated input: rendered again as a file, in float like the demo's own render.
(cd "$work" && HOME="$scratch/home" "$renderer" out/demo.wav --out-dir again --format float --json --no-progress \
    >again.json 2>again.err) || { cat "$work/again.err" >&2; fail "morvane-render could not render out/demo.wav"; }
grep -qF "\"plugin\": \"$root/usr/lib/vst3/Morvane.vst3\"" "$work/again.json" \
    || fail "morvane-render did not render through the installed plug-in: $(head -c 300 "$work/again.json")"
cmp "$work/out/demo.morvane.wav" "$work/again/demo.morvane.wav" || fail "two renders of the demo differ"
echo "rendered $work/again/demo.morvane.wav through $root/usr/lib/vst3/Morvane.vst3"

echo "== the manual pages"
help="$("$renderer" --help)"
options="$(grep -E '^  -' <<<"$help" | grep -oE '(^|[ ,])--?[a-z][a-z-]*' | tr -d ' ,' | sort -u)"
[ -n "$options" ] || fail "morvane-render --help lists no options"
page="$(zcat "$root/usr/share/man/man1/morvane-render.1.gz" | sed 's/\\-/-/g')"
for option in $options; do
    grep -qF -- "$option" <<<"$page" || fail "the manual page of morvane-render leaves out $option"
done
echo "morvane-render(1) documents $(wc -w <<<"$options") options: $(echo $options)"
for page in "$root"/usr/share/man/man1/*.1.gz; do
    warnings="$(LC_ALL=C.UTF-8 MANROFFSEQ='' man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null || true)"
    [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
done

echo "== removed"
"${dpkg_root[@]}" --purge morvane >/dev/null
rm "$scratch/home/.lv2"
left="$(find "$root/usr" ! -type d 2>/dev/null || true)"
[ -z "$left" ] || fail "files left after removal: $left"
[ -z "$(find "$root/usr" -mindepth 1 -type d 2>/dev/null)" ] || fail "folders left after removal"
echo "package test passed"
