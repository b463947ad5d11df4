# The rest of the cross build for 64-bit Windows, after the plug-in's targets: its Windows switches,
# the zip that users install from, and the host and tests that run under Wine (tests/windows).

# The plug-in reads no audio files: JUCE's FLAC and Ogg Vorbis readers stay out of the build.
set(MORVANE_WINDOWS_JUCE_SWITCHES JUCE_USE_FLAC=0 JUCE_USE_OGGVORBIS=0)
target_compile_definitions(Morvane PUBLIC ${MORVANE_WINDOWS_JUCE_SWITCHES})

# The module exports GetPluginFactory (ours), InitDll and ExitDll and nothing else; the header
# keeps JUCE's renamed factory function from being exported too.
set_property(SOURCE "${JUCE_MODULES_DIR}/juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp"
    TARGET_DIRECTORY Morvane_VST3 APPEND PROPERTY COMPILE_OPTIONS
    -include "${CMAKE_CURRENT_LIST_DIR}/MorvaneWindowsVst3Client.h")
# What users install carries no symbol table.
target_link_options(Morvane_VST3 PRIVATE $<$<CONFIG:Release>:-s>)

# The version resource Explorer's Properties show: version, product, company and copyright.
enable_language(RC)
set(MORVANE_COMPANY "Halvorn")
set(MORVANE_COPYRIGHT "Copyright 2026 Halvorn. Free software under the GNU GPL, version 3 or later.")
configure_file("${CMAKE_CURRENT_LIST_DIR}/MorvaneWindowsVersion.rc.in" "${CMAKE_BINARY_DIR}/MorvaneVersion.rc" @ONLY)
target_sources(Morvane_VST3 PRIVATE "${CMAKE_BINARY_DIR}/MorvaneVersion.rc")

# The module a Windows host opens is the DLL inside the bundle.
set(MORVANE_WINDOWS_MODULE "${MORVANE_VST3_BUNDLE}/Contents/x86_64-win/Morvane.vst3")

# LICENSE.txt and THIRD-PARTY-NOTICES.txt for the zip and the installer, the notices taken from
# the Debian packages (and source packages) that the build used.
set(MORVANE_WINDOWS_LICENSE "${CMAKE_BINARY_DIR}/LICENSE.txt")
set(MORVANE_WINDOWS_NOTICES "${CMAKE_BINARY_DIR}/THIRD-PARTY-NOTICES.txt")
add_custom_command(OUTPUT "${MORVANE_WINDOWS_NOTICES}" "${MORVANE_WINDOWS_LICENSE}"
    COMMAND "${CMAKE_COMMAND}"
        "-DLIBRARIES=${MORVANE_WINDOWS_LIBRARIES}/.."
        "-DSOURCE_DIR=${PROJECT_SOURCE_DIR}"
        "-DVERSION=${PROJECT_VERSION}"
        "-DOUTPUT=${MORVANE_WINDOWS_NOTICES}"
        "-DLICENSE_OUTPUT=${MORVANE_WINDOWS_LICENSE}"
        -P "${CMAKE_CURRENT_LIST_DIR}/MorvaneWindowsNotices.cmake"
    DEPENDS "${CMAKE_CURRENT_LIST_DIR}/MorvaneWindowsNotices.cmake" "${PROJECT_SOURCE_DIR}/LICENSE"
        "${MORVANE_WINDOWS_LIBRARIES}/built-from"
    COMMENT "Writing the Windows licence and notices"
    VERBATIM)

# Morvane-<version>-windows-x64.zip: the bundle, the licence, the notices and how to install it.
set(MORVANE_WINDOWS_ZIP "${CMAKE_BINARY_DIR}/Morvane-${PROJECT_VERSION}-windows-x64.zip")
file(GLOB MORVANE_LICENCES CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/resources/licences/*.txt")
add_custom_command(OUTPUT "${MORVANE_WINDOWS_ZIP}"
    COMMAND "${CMAKE_COMMAND}"
        "-DBUNDLE=${MORVANE_VST3_BUNDLE}"
        "-DLICENCES=${PROJECT_SOURCE_DIR}/resources/licences"
        "-DLICENSE=${MORVANE_WINDOWS_LICENSE}"
        "-DNOTICES=${MORVANE_WINDOWS_NOTICES}"
        "-DINSTALL_NOTE=${CMAKE_CURRENT_LIST_DIR}/MorvaneWindowsInstall.txt"
        "-DSTAGING=${CMAKE_BINARY_DIR}/package"
        "-DZIP=${MORVANE_WINDOWS_ZIP}"
        -P "${CMAKE_CURRENT_LIST_DIR}/MorvaneWindowsPackage.cmake"
    DEPENDS Morvane_VST3 ${MORVANE_LICENCES} "${CMAKE_CURRENT_LIST_DIR}/MorvaneWindowsInstall.txt"
        "${CMAKE_CURRENT_LIST_DIR}/MorvaneWindowsPackage.cmake" "${MORVANE_WINDOWS_NOTICES}" "${MORVANE_WINDOWS_LICENSE}"
    COMMENT "Packing ${MORVANE_WINDOWS_ZIP}"
    VERBATIM)
add_custom_target(Morvane_windows_zip ALL DEPENDS "${MORVANE_WINDOWS_ZIP}")

# Morvane-<version>-windows-x64-setup.exe, made with NSIS; makensis's report is kept beside the
# linker maps, for the notice test to read what the installer was built from.
find_program(MORVANE_MAKENSIS makensis REQUIRED)
set(MORVANE_WINDOWS_INSTALLER "${CMAKE_BINARY_DIR}/Morvane-${PROJECT_VERSION}-windows-x64-setup.exe")
set(MORVANE_INSTALLER_LOG "${CMAKE_BINARY_DIR}/link-maps/installer.log")
add_custom_command(OUTPUT "${MORVANE_WINDOWS_INSTALLER}"
    COMMAND "${MORVANE_MAKENSIS}" -V4 -NOCD "-O${MORVANE_INSTALLER_LOG}"
        "-DVERSION=${PROJECT_VERSION}"
        "-DBUNDLE=${CMAKE_BINARY_DIR}/Morvane_artefacts/$<CONFIG>/VST3/Morvane.vst3"
        "-DLICENSE=${MORVANE_WINDOWS_LICENSE}"
        "-DNOTICES=${MORVANE_WINDOWS_NOTICES}"
        "-DOUTFILE=${MORVANE_WINDOWS_INSTALLER}"
        "${CMAKE_CURRENT_LIST_DIR}/MorvaneWindowsInstaller.nsi"
    DEPENDS Morvane_VST3 "${CMAKE_CURRENT_LIST_DIR}/MorvaneWindowsInstaller.nsi" "${MORVANE_WINDOWS_NOTICES}"
        "${MORVANE_WINDOWS_LICENSE}"
    COMMENT "Building ${MORVANE_WINDOWS_INSTALLER}"
    VERBATIM)
add_custom_target(Morvane_windows_installer ALL DEPENDS "${MORVANE_WINDOWS_INSTALLER}")

if(MORVANE_BUILD_TESTS)
    enable_testing()
    add_subdirectory(tests/windows)
endif()
