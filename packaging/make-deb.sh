#!/usr/bin/env bash
# Builds the Debian package of Morvane from a Release build:
#
#   packaging/make-deb.sh BUILD_DIR VERSION OUTPUT.deb
#
# BUILD_DIR is the build folder (build/), which holds the three forms in Morvane_artefacts/Release,
# the render tool in tools/render and the desktop icons in icons/. The package installs the VST3
# under /usr/lib/vst3, the LV2 under /usr/lib/lv2, the application as /usr/bin/morvane with its
# desktop entry and icons, the render tool as /usr/bin/morvane-render, a manual page for each,
# and the copyright file with the licences of everything compiled in; its dependencies are those
# of the libraries the binaries link.
set -euo pipefail

[ $# -eq 3 ] || { echo "usage: $0 BUILD_DIR VERSION OUTPUT.deb" >&2; exit 2; }
build="$(cd "$1" && pwd)"
version="$2"
output="$3"
artefacts="$build/Morvane_artefacts/Release"
renderer="$build/tools/render/morvane_render"
icons="$build/icons"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
licences="$here/../resources/licences"

for item in "$artefacts/VST3/Morvane.vst3" "$artefacts/LV2/Morvane.lv2" "$artefacts/Standalone/Morvane" "$renderer" \
    "$icons/48x48/apps/morvane.png"; do
    [ -e "$item" ] || { echo "make-deb: no $item (build it first)" >&2; exit 1; }
done
changelog_version="$(sed -n '1s/^morvane (\([^)]*\)).*/\1/p' "$here/changelog")"
[ "$changelog_version" = "$version" ] \
    || { echo "make-deb: packaging/changelog starts at $changelog_version, not $version" >&2; exit 1; }

stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
root="$stage/root"
doc="$root/usr/share/doc/morvane"

man="$root/usr/share/man/man1"
install -d "$root/DEBIAN" "$root/usr/lib/vst3" "$root/usr/lib/lv2" "$root/usr/bin" \
    "$root/usr/share/applications" "$doc/licences" "$man"
cp -R "$artefacts/VST3/Morvane.vst3" "$root/usr/lib/vst3/"
cp -R "$artefacts/LV2/Morvane.lv2" "$root/usr/lib/lv2/"
install -m 0755 "$artefacts/Standalone/Morvane" "$root/usr/bin/morvane"
install -m 0755 "$renderer" "$root/usr/bin/morvane-render"
install -m 0644 "$here/morvane.desktop" "$root/usr/share/applications/morvane.desktop"
for icon in "$icons"/*/apps/morvane.png; do
    size="$(basename "$(dirname "$(dirname "$icon")")")"
    install -D -m 0644 "$icon" "$root/usr/share/icons/hicolor/$size/apps/morvane.png"
done
install -m 0644 "$here/copyright" "$doc/copyright"
install -m 0644 "$licences"/*.txt "$doc/licences/"
gzip -9n -c "$here/changelog" >"$doc/changelog.gz"
for page in "$here"/man/*.1; do
    gzip -9n -c "$page" >"$man/$(basename "$page").gz"
done
find "$doc" "$man" -type f -exec chmod 0644 {} +

# Plug-ins are loaded, not run: no execute bit. Symbols are stripped as Debian's tools strip them.
find "$root/usr/lib" -type d -exec chmod 0755 {} +
find "$root/usr/lib" -type f -exec chmod 0644 {} +
binaries=("$root/usr/bin/morvane" "$root/usr/bin/morvane-render"
    "$root/usr/lib/vst3/Morvane.vst3/Contents/x86_64-linux/Morvane.so" "$root/usr/lib/lv2/Morvane.lv2/libMorvane.so")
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
 This package holds the VST3 plug-in, the LV2 plug-in, the standalone
 application with its own audio settings (ALSA, or JACK when a JACK server
 runs), and morvane-render, which renders audio files and whole folders
 through the plug-in from the command line.
EOF
(cd "$root" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"

mkdir -p "$(dirname "$output")"
dpkg-deb --root-owner-group -Zxz --build "$root" "$output" >/dev/null
echo "$output"
