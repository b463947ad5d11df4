# Cross-building for 64-bit Windows on Debian with MinGW-w64 (./morvane build --windows):
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/MorvaneWindowsToolchain.cmake
#
# The POSIX-threads flavour of the compilers gives std::thread and std::mutex. Everything the
# compiler's runtime needs is linked in statically, so the module and the test programs depend on
# Windows' own DLLs only.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MORVANE_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MORVANE_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MORVANE_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${MORVANE_MINGW_TRIPLET}-windres)

# Libraries, headers and packages come from the MinGW prefix only (never the Linux ones); the
# build tools (juceaide, objdump) are the machine's own.
set(CMAKE_FIND_ROOT_PATH /usr/${MORVANE_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# JUCE is Debian's package of the build machine (its juceaide runs here), outside the MinGW root.
if(NOT JUCE_DIR)
    file(GLOB MORVANE_JUCE_CONFIGS /usr/lib/*/cmake/JUCE-*/JUCEConfig.cmake /usr/lib/cmake/JUCE-*/JUCEConfig.cmake)
    if(MORVANE_JUCE_CONFIGS)
        list(GET MORVANE_JUCE_CONFIGS 0 MORVANE_JUCE_CONFIG)
        get_filename_component(JUCE_DIR "${MORVANE_JUCE_CONFIG}" DIRECTORY)
        set(JUCE_DIR "${JUCE_DIR}" CACHE PATH "Folder of Debian's JUCEConfig.cmake")
    endif()
endif()
