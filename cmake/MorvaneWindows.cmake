# The image libraries of the cross build for 64-bit Windows (cmake/MorvaneWindowsToolchain.cmake).
#
# Debian's JUCE compiles against the system's zlib, libpng and libjpeg instead of its own copies.
# For Windows they are linked statically: zlib from libz-mingw-w64-dev (its libz.a, not the import
# library of its DLL), libpng and libjpeg-turbo built by ./morvane from Debian's source packages
# into MORVANE_WINDOWS_LIBRARIES. They stand in for the pkg-config targets of the Linux build, so
# that the targets of the top-level CMakeLists.txt link them unchanged.

set(MORVANE_WINDOWS_LIBRARIES "${CMAKE_BINARY_DIR}/libraries/install" CACHE PATH
    "Prefix holding libpng and libjpeg built statically for MinGW (./morvane build --windows builds them)")

find_library(MORVANE_WINDOWS_ZLIB NAMES libz.a)
if(NOT MORVANE_WINDOWS_ZLIB)
    message(FATAL_ERROR "no static zlib for MinGW (libz.a): install libz-mingw-w64-dev")
endif()

foreach(library IN ITEMS libpng16.a libjpeg.a)
    if(NOT EXISTS "${MORVANE_WINDOWS_LIBRARIES}/lib/${library}")
        message(FATAL_ERROR "no ${library} in ${MORVANE_WINDOWS_LIBRARIES}/lib: build the Windows version "
                            "with ./morvane build --windows, which builds libpng and libjpeg-turbo first")
    endif()
endforeach()

add_library(PkgConfig::MORVANE_GRAPHICS_LIBS INTERFACE IMPORTED)
set_target_properties(PkgConfig::MORVANE_GRAPHICS_LIBS PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${MORVANE_WINDOWS_LIBRARIES}/include"
    INTERFACE_LINK_LIBRARIES
        "${MORVANE_WINDOWS_LIBRARIES}/lib/libpng16.a;${MORVANE_WINDOWS_LIBRARIES}/lib/libjpeg.a;${MORVANE_WINDOWS_ZLIB}")

# No FLAC or Ogg Vorbis on Windows: the plug-in reads no audio files (see MorvaneWindowsTargets.cmake).
add_library(PkgConfig::MORVANE_AUDIO_FORMAT_LIBS INTERFACE IMPORTED)
