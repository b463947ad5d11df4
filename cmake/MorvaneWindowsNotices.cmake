# Writes the Windows build's notice file (run by the build with cmake -P): Morvane's licence, then
# the copyright and licence texts of everything compiled into the module and the installer, taken
# from the Debian packages and source packages the build used. LIBRARIES is the folder of the
# libpng and libjpeg-turbo build (its install/built-from names their sources), OUTPUT the notice
# file and LICENSE_OUTPUT the copy of LICENSE, both with Windows' line ends.

foreach(variable IN ITEMS LIBRARIES OUTPUT LICENSE_OUTPUT VERSION SOURCE_DIR)
    if(NOT ${variable})
        message(FATAL_ERROR "MorvaneWindowsNotices.cmake needs -D${variable}=...")
    endif()
endforeach()

file(STRINGS "${LIBRARIES}/install/built-from" built_from)
set(png_source "")
set(jpeg_source "")
foreach(name IN LISTS built_from)
    if(name MATCHES "^libpng")
        set(png_source "${LIBRARIES}/sources/${name}")
    elseif(name MATCHES "^libjpeg-turbo")
        set(jpeg_source "${LIBRARIES}/sources/${name}")
    endif()
endforeach()

# Each section: a title naming the library, what holds it and its licence, then the files of its
# texts, all separated by "|".
set(sections
    "JUCE 7.0.5, with the VST 3 SDK and the PreSonus plug-in extensions it brings|in Morvane.vst3: GPL-3, with juce_core, juce_events and juce_audio_basics under ISC, the VST 3 SDK's base under BSD-3-clause and the PreSonus plug-in extensions in the public domain|/usr/share/doc/juce-modules-source/copyright"
    "Inter (font)|in Morvane.vst3: SIL Open Font License 1.1|${SOURCE_DIR}/resources/licences/Inter-Bold.txt"
    "Noto Sans Mono (font)|in Morvane.vst3: SIL Open Font License 1.1|${SOURCE_DIR}/resources/licences/NotoSansMono-Bold.txt"
    "libpng|in Morvane.vst3, linked statically: libpng License|${png_source}/LICENSE"
    "libjpeg-turbo|in Morvane.vst3, linked statically: IJG License, BSD-3-clause and zlib License|${jpeg_source}/LICENSE.md|${jpeg_source}/README.ijg"
    "zlib|in Morvane.vst3, linked statically: zlib License|/usr/share/doc/libz-mingw-w64-dev/copyright"
    "MinGW-w64 runtime and winpthreads|in Morvane.vst3, linked statically: ZPL-2.1, public domain and the licences below|/usr/share/doc/mingw-w64-x86-64-dev/copyright"
    "GCC runtime libraries (libstdc++, libgcc)|in Morvane.vst3, linked statically: GPL-3 with the GCC Runtime Library Exception|/usr/share/doc/gcc-mingw-w64-base/copyright"
    "NSIS, the Nullsoft Scriptable Install System|in the installer and its uninstaller: zlib License (its LZMA and bzip2 code: the licences below)|/usr/share/doc/nsis-common/copyright")

set(rule "================================================================================")
set(text "Morvane ${VERSION} for 64-bit Windows: licence and third-party notices\n${rule}\n\n")
string(APPEND text "Morvane is copyright 2026 Halvorn and free software: you can redistribute it and/or modify\n"
                   "it under the terms of the GNU General Public License as published by the Free Software\n"
                   "Foundation, either version 3 of the License, or (at your option) any later version. It\n"
                   "comes WITHOUT ANY WARRANTY. The licence's full text is in LICENSE.txt beside this file.\n\n"
                   "The module Morvane.vst3 and the installer hold the third-party code listed below; each\n"
                   "section gives its copyright and licence texts as its Debian package states them.\n\n")
foreach(section IN LISTS sections)
    string(REPLACE "|" ";" parts "${section}")
    list(GET parts 0 title)
    list(GET parts 1 where)
    list(SUBLIST parts 2 -1 files)
    string(APPEND text "${rule}\n${title}\n(${where})\n${rule}\n\n")
    foreach(source IN LISTS files)
        if(NOT EXISTS "${source}")
            message(FATAL_ERROR "the notice text ${source} for ${title} is missing")
        endif()
        file(READ "${source}" body)
        string(APPEND text "${body}\n")
    endforeach()
endforeach()

# Windows' own editors expect CR LF line ends in a text file.
function(write_for_windows path content)
    string(REPLACE "\r\n" "\n" content "${content}")
    string(REPLACE "\n" "\r\n" content "${content}")
    file(WRITE "${path}.partial" "${content}")
    file(RENAME "${path}.partial" "${path}")
endfunction()
write_for_windows("${OUTPUT}" "${text}")
file(READ "${SOURCE_DIR}/LICENSE" licence)
write_for_windows("${LICENSE_OUTPUT}" "${licence}")
