#!/usr/bin/env bash
# The Debian package end to end: built from this build's artefacts, its file list and
# dependencies checked, lintian run on it, installed into a scratch root, the installed VST3 and
# LV2 loaded by the host tests from where the package put them, then removed.
#
#   test-package.sh ARTEFACTS VERSION HOST_TESTS SCRATCH
set -euo pipefail

artefacts="$1" version="$2" host_tests="$3" scratch="$4"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
deb="$scratch/morvane_${version}_amd64.deb"
root="$scratch/root"
fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$scratch"
mkdir -p "$scratch"
"$here/../../packaging/make-deb.sh" "$artefacts" "$version" "$deb" >/dev/null

echo "== the files of $(basename "$deb")"
dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\./|/|' | sort >"$scratch/files.txt"
diff -u "$here/expected-files.txt" "$scratch/files.txt" || fail "the package holds other files than expected"

echo "== every library the binaries link is a declared dependency"
depends="$(dpkg-deb -f "$deb" Depends)"
echo "Depends: $depends"
depends_names="$(tr ',|' '\n\n' <<<"$depends" | sed 's/^ *//; s/[ (].*//')"
mkdir -p "$scratch/content"
dpkg-deb -x "$deb" "$scratch/content"
for binary in usr/bin/morvane usr/lib/lv2/Morvane.lv2/libMorvane.so \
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
lintian_output="$(lintian "$deb" 2>&1 | grep -v '^running with root privileges' || true)"
echo "${lintian_output:-(no tags)}"
! grep -q '^E: ' <<<"$lintian_output" || fail "lintian reports errors"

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

echo "== removed"
"${dpkg_root[@]}" --purge morvane >/dev/null
rm "$scratch/home/.lv2"
left="$(find "$root/usr" ! -type d 2>/dev/null || true)"
[ -z "$left" ] || fail "files left after removal: $left"
[ -z "$(find "$root/usr" -mindepth 1 -type d 2>/dev/null)" ] || fail "folders left after removal"
echo "package test passed"
