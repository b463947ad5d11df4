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

# The module a Windows host opens is the DLL inside the bundle.
set(MORVANE_WINDOWS_MODULE "${MORVANE_VST3_BUNDLE}/Contents/x86_64-win/Morvane.vst3")

# Morvane-<version>-windows-x64.zip: the bundle, the font licences and how to install it.
set(MORVANE_WINDOWS_ZIP "${CMAKE_BINARY_DIR}/Morvane-${PROJECT_VERSION}-windows-x64.zip")
file(GLOB MORVANE_LICENCES CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/resources/licences/*.txt")
add_custom_command(OUTPUT "${MORVANE_WINDOWS_ZIP}"
    COMMAND "${CMAKE_COMMAND}"
        "-DBUNDLE=${MORVANE_VST3_BUNDLE}"
        "-DLICENCES=${PROJECT_SOURCE_DIR}/resources/licences"
        "-DINSTALL_NOTE=${CMAKE_CURRENT_LIST_DIR}/MorvaneWindowsInstall.txt"
        "-DSTAGING=${CMAKE_BINARY_DIR}/package"
        "-DZIP=${MORVANE_WINDOWS_ZIP}"
        -P "${CMAKE_CURRENT_LIST_DIR}/MorvaneWindowsPackage.cmake"
    DEPENDS Morvane_VST3 ${MORVANE_LICENCES} "${CMAKE_CURRENT_LIST_DIR}/MorvaneWindowsInstall.txt"
        "${CMAKE_CURRENT_LIST_DIR}/MorvaneWindowsPackage.cmake"
    COMMENT "Packing ${MORVANE_WINDOWS_ZIP}"
    VERBATIM)
add_custom_target(Morvane_windows_zip ALL DEPENDS "${MORVANE_WINDOWS_ZIP}")

if(MORVANE_BUILD_TESTS)
    enable_testing()
    add_subdirectory(tests/windows)
endif()
