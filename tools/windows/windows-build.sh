# shellcheck shell=bash
# The Windows build of ./morvane (sourced by it): Morvane cross-built for 64-bit Windows with
# Debian's MinGW-w64 in build-windows/, and its tests run under Wine.
#
#   ./morvane build --windows   the bundle, Morvane-<version>-windows-x64.zip and its installer
#   ./morvane test --windows    that build, its host and tests, and the tests run under Wine

# The cross compiler (with MinGW's binutils: windres, objdump), static zlib for MinGW, Wine,
# dpkg-source for unpacking Debian's libpng and libjpeg-turbo sources, and NSIS for the installer.
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64 dpkg-dev nsis)
WINDOWS_BUILD_DIR="${MORVANE_WINDOWS_BUILD_DIR:-$ROOT/build-windows}"
WINDOWS_LIBRARIES="$WINDOWS_BUILD_DIR/libraries"

# apt-get with a list of Debian's source packages of its own: the same archives the machine
# installs from, as deb-src lines, with lists and downloads kept under build-windows/libraries/apt.
private_apt() {
    local apt="$WINDOWS_LIBRARIES/apt"
    local options=(-o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=$apt/sources.list.d"
        -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache" -o DPkg::Lock::Timeout=900)
    # Downloads land in our own folders, which apt's unprivileged download user cannot write to.
    [ "$(id -u)" -eq 0 ] && options+=(-o APT::Sandbox::User=root)
    apt-get "${options[@]}" "$@"
}

# Debian's libpng and libjpeg-turbo, built as static libraries for MinGW into libraries/install
# (JUCE's image loaders need them; Debian ships them for Linux only). Done once per build folder.
windows_libraries() {
    local install="$WINDOWS_LIBRARIES/install" stamp="$WINDOWS_LIBRARIES/install/built-from"
    [ -f "$stamp" ] && [ -f "$install/lib/libpng16.a" ] && [ -f "$install/lib/libjpeg.a" ] && return 0

    local apt="$WINDOWS_LIBRARIES/apt" sources="$WINDOWS_LIBRARIES/sources" log="$WINDOWS_LIBRARIES/build.log"
    rm -rf "$apt" "$sources" "$install" "$WINDOWS_LIBRARIES"/build-*
    mkdir -p "$apt/sources.list.d" "$apt/lists/partial" "$apt/cache/archives/partial" "$sources" "$install/lib" \
        "$install/include"
    : >"$log"

    # shellcheck disable=SC2016 # the $(...) fields are apt's, not the shell's
    apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' 'Origin: Debian' 'Created-By: Packages' \
        | sort -u | sed 's/^/deb-src /' >"$apt/sources.list"
    [ -s "$apt/sources.list" ] || die "apt knows no Debian archive to take sources from (run apt-get update first)"

    say "fetching Debian's libpng and libjpeg-turbo sources"
    private_apt update >>"$log" 2>&1 || { tail -n 20 "$log" >&2; die "apt-get update of the source lists failed (log: $log)"; }
    (cd "$sources" && private_apt source libpng1.6 libjpeg-turbo) >>"$log" 2>&1 \
        || { tail -n 20 "$log" >&2; die "apt-get source libpng1.6 libjpeg-turbo failed (log: $log)"; }

    local png jpeg
    png="$(find "$sources" -mindepth 1 -maxdepth 1 -type d -name 'libpng1.6-*' | head -n 1)"
    jpeg="$(find "$sources" -mindepth 1 -maxdepth 1 -type d -name 'libjpeg-turbo-*' | head -n 1)"
    if [ -z "$png" ] || [ -z "$jpeg" ]; then
        die "the unpacked sources are not in $sources (log: $log)"
    fi

    local toolchain="$ROOT/cmake/MorvaneWindowsToolchain.cmake" launcher=()
    command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache)
    say "building $(basename "$png") and $(basename "$jpeg") for Windows"

    # Static only, without the programs and tests; zlib is MinGW's static one.
    if ! {
        cmake -S "$png" -B "$WINDOWS_LIBRARIES/build-png" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
            -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$install" "${launcher[@]}" \
            -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
            -DZLIB_LIBRARY=/usr/x86_64-w64-mingw32/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/x86_64-w64-mingw32/include \
            && cmake --build "$WINDOWS_LIBRARIES/build-png" --parallel "$JOBS" \
            && cmake --install "$WINDOWS_LIBRARIES/build-png"
    } >>"$log" 2>&1; then
        tail -n 30 "$log" >&2
        die "building libpng for Windows failed (log: $log)"
    fi

    # The library alone (no SIMD: its assembler code would need nasm, and only the editor's one
    # background image is decoded).
    if ! {
        cmake -S "$jpeg" -B "$WINDOWS_LIBRARIES/build-jpeg" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
            -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$install" "${launcher[@]}" \
            -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF -DWITH_JAVA=OFF \
            && cmake --build "$WINDOWS_LIBRARIES/build-jpeg" --parallel "$JOBS" --target jpeg-static
    } >>"$log" 2>&1; then
        tail -n 30 "$log" >&2
        die "building libjpeg-turbo for Windows failed (log: $log)"
    fi
    cp "$WINDOWS_LIBRARIES/build-jpeg/libjpeg.a" "$install/lib/"
    cp "$WINDOWS_LIBRARIES/build-jpeg/jconfig.h" "$jpeg/jpeglib.h" "$jpeg/jmorecfg.h" "$jpeg/jerror.h" \
        "$jpeg/jpegint.h" "$install/include/"
    # JUCE reads jpeglib.h inside a namespace of its own (with JPEG_INTERNALS, hence jpegint.h) and
    # names that namespace's boolean, which jconfig.h leaves out when Windows' headers define one.
    sed -i 's|^#ifndef __RPCNDR_H__.*$|#if 1 /* boolean in whichever namespace includes this */|' \
        "$install/include/jconfig.h"
    grep -q '^#if 1 /\* boolean' "$install/include/jconfig.h" \
        || die "jconfig.h of $(basename "$jpeg") is not as expected; cannot set its boolean"

    printf '%s\n%s\n' "$(basename "$png")" "$(basename "$jpeg")" >"$stamp"
}

configure_windows() {
    configure "$WINDOWS_BUILD_DIR" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/MorvaneWindowsToolchain.cmake" \
        -DMORVANE_WINDOWS_LIBRARIES="$WINDOWS_LIBRARIES/install"
}

windows_zip_path() {
    echo "$WINDOWS_BUILD_DIR/Morvane-$(sed -n 's/^project(Morvane VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")-windows-x64.zip"
}

cmd_build_windows() {
    ensure_packages "${WINDOWS_PACKAGES[@]}"
    windows_libraries
    configure_windows
    build_in "$WINDOWS_BUILD_DIR" --target Morvane_windows_zip Morvane_windows_installer
    say "built $WINDOWS_BUILD_DIR/Morvane_artefacts/Release/VST3/Morvane.vst3"
    say "packed $(windows_zip_path) and its installer $(windows_zip_path | sed 's/\.zip$/-setup.exe/')"
}

# Everything of the Windows build, then its tests under a virtual display: Wine in the build's own
# prefix (tools/windows/wine-run), its server ended before the display goes.
stage_windows() {
    windows_libraries
    configure_windows
    build_in "$WINDOWS_BUILD_DIR"
    say "running the Windows tests under Wine"
    export WINEPREFIX="$WINDOWS_BUILD_DIR/wine"
    # A server left from an earlier run may belong to a display that is gone.
    if [ -d "$WINEPREFIX" ]; then
        wineserver -k >/dev/null 2>&1 || true
    fi
    (
        cd "$WINDOWS_BUILD_DIR"
        # shellcheck disable=SC2016 # expanded by the inner shell
        xvfb-run -a -s "-screen 0 1280x1024x24" bash -c \
            'ctest --output-on-failure --parallel "$1" --timeout 1500; status=$?; wineserver -w; exit $status' \
            ctest "$JOBS"
    ) || die "some Windows tests failed (see above)"
}
