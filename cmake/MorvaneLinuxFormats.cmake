# The LV2 plug-in and the standalone application, built from the same shared code as the VST3.

# JUCE's LV2 client reads the plug-in's URI before including the header that defines it, and
# Debian's JUCE then falls back to the plug-in's name, a relative URI: define it for the shared
# code and so for every wrapper.
target_compile_definitions(Morvane PUBLIC "JucePlugin_LV2URI=\"${MORVANE_LV2_URI}\"")

# The standalone application's audio settings: ALSA devices, and JACK's when a server runs.
target_link_libraries(Morvane PRIVATE juce::juce_audio_utils)
target_compile_definitions(Morvane PUBLIC JUCE_ALSA=1 JUCE_JACK=1)

# Our application class (a message when no audio device opens) around JUCE's standalone window.
target_sources(Morvane_Standalone PRIVATE "${PROJECT_SOURCE_DIR}/plugin/standalone/StandaloneApp.cpp")
target_compile_definitions(Morvane_Standalone PRIVATE JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP=1)
morvane_own_code_warnings(Morvane_Standalone)
morvane_link_map(Morvane_Standalone)
morvane_link_map(Morvane_LV2)

# The LV2 entry points hosts call are ours (plugin/Lv2Entry.cpp); JUCE's are renamed behind them.
target_sources(Morvane_LV2 PRIVATE "${PROJECT_SOURCE_DIR}/plugin/Lv2Entry.cpp")
target_compile_definitions(Morvane_LV2 PRIVATE lv2_descriptor=juceLv2Descriptor lv2ui_descriptor=juceLv2uiDescriptor)
morvane_own_code_warnings(Morvane_LV2)

set(MORVANE_LV2_BUNDLE "${CMAKE_BINARY_DIR}/Morvane_artefacts/$<CONFIG>/LV2/Morvane.lv2")
set(MORVANE_STANDALONE "${CMAKE_BINARY_DIR}/Morvane_artefacts/$<CONFIG>/Standalone/Morvane")

# JUCE's helper writes the bundle's Turtle after every link; correct it right after.
add_custom_command(TARGET Morvane_LV2 POST_BUILD
    COMMAND "${CMAKE_COMMAND}" "-DBUNDLE=$<TARGET_FILE_DIR:Morvane_LV2>" "-DURI=${MORVANE_LV2_URI}"
        "-DVERSION=${PROJECT_VERSION}" -P "${CMAKE_CURRENT_LIST_DIR}/MorvaneLv2Turtle.cmake"
    VERBATIM)
