#!/usr/bin/env bash
# Builds the Debian package of Morvane from a build's artefacts:
#
#   packaging/make-deb.sh ARTEFACTS VERSION OUTPUT.deb
#
# ARTEFACTS is the folder holding VST3/Morvane.vst3, LV2/Morvane.lv2 and Standalone/Morvane (e.g.
# build/Morvane_artefacts/Release). The package installs the VST3 under /usr/lib/vst3, the LV2
# under /usr/lib/lv2, the application as /usr/bin/morvane with its desktop entry, and the licences
# of the fonts compiled in; its dependencies are those of the libraries the binaries link.
set -euo pipefail

[ $# -eq 3 ] || { echo "usage: $0 ARTEFACTS VERSION OUTPUT.deb" >&2; exit 2; }
artefacts="$(cd "$1" && pwd)"
version="$2"
output="$3"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
licences="$here/../resources/licences"

for item in VST3/Morvane.vst3 LV2/Morvane.lv2 Standalone/Morvane; do
    [ -e "$artefacts/$item" ] || { echo "make-deb: no $item in $artefacts (build it first)" >&2; exit 1; }
done
changelog_version="$(sed -n '1s/^morvane (\([^)]*\)).*/\1/p' "$here/changelog")"
[ "$changelog_version" = "$version" ] \
    || { echo "make-deb: packaging/changelog starts at $changelog_version, not $version" >&2; exit 1; }

stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
root="$stage/root"
doc="$root/usr/share/doc/morvane"

install -d "$root/DEBIAN" "$root/usr/lib/vst3" "$root/usr/lib/lv2" "$root/usr/bin" \
    "$root/usr/share/applications" "$doc/licences"
cp -R "$artefacts/VST3/Morvane.vst3" "$root/usr/lib/vst3/"
cp -R "$artefacts/LV2/Morvane.lv2" "$root/usr/lib/lv2/"
install -m 0755 "$artefacts/Standalone/Morvane" "$root/usr/bin/morvane"
install -m 0644 "$here/morvane.desktop" "$root/usr/share/applications/morvane.desktop"
install -m 0644 "$here/copyright" "$doc/copyright"
install -m 0644 "$licences"/*.txt "$doc/licences/"
gzip -9n -c "$here/changelog" >"$doc/changelog.gz"
chmod 0644 "$doc/changelog.gz"

# Plug-ins are loaded, not run: no execute bit. Symbols are stripped as Debian's tools strip them.
find "$root/usr/lib" -type d -exec chmod 0755 {} +
find "$root/usr/lib" -type f -exec chmod 0644 {} +
binaries=("$root/usr/bin/morvane" "$root/usr/lib/vst3/Morvane.vst3/Contents/x86_64-linux/Morvane.so"
    "$root/usr/lib/lv2/Morvane.lv2/libMorvane.so")
for binary in "${binaries[@]}"; do
    [ -f "$binary" ] || { echo "make-deb: no $binary" >&2; exit 1; }
    strip --strip-unneeded --remove-section=.comment --remove-section=.note "$binary"
done

# dpkg-shlibdeps reads the package's name from a debian/control beside the tree.
mkdir -p "$stage/debian"
printf 'Source: morvane\n\nPackage: morvane\nArchitecture: amd64\n' >"$stage/debian/control"
depends="$(cd "$stage" && dpkg-shlibdeps -O "${binaries[@]#"$stage/"}" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')"
[ -n "$depends" ] || { echo "make-deb: dpkg-shlibdeps found no dependencies" >&2; exit 1; }
# JUCE opens the X libraries at run time (so dpkg-shlibdeps cannot see them), JACK's too, if there.
depends="$depends, libx11-6, libxext6, libxcursor1"

installed_size="$(du -sk --exclude=DEBIAN "$root" | cut -f1)"
cat >"$root/DEBIAN/control" <<EOF
Package: morvane
Version: $version
Architecture: amd64
Maintainer: Halvorn <support@halvorn.example>
Installed-Size: $installed_size
Depends: $depends
Recommends: libjack-jackd2-0 | libjack0
Section: sound
Priority: optional
Homepage: https://halvorn.example
Description: eight-band dynamics processor (VST3, LV2 and standalone)
 Morvane makes a mix feel denser and punchier without making it louder. It
 splits the sound into eight bands, reshapes the dynamics of each relative to
 its own recent peaks, adds a touch of soft saturation and sets every band,
 and the whole mix, back to the level it came in at.
 .
 This package holds the VST3 plug-in, the LV2 plug-in and the standalone
 application with its own audio settings (ALSA, or JACK when a JACK server
 runs).
EOF
(cd "$root" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"

mkdir -p "$(dirname "$output")"
dpkg-deb --root-owner-group -Zxz --build "$root" "$output" >/dev/null
echo "$output"
