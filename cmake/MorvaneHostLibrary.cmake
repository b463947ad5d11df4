# One static library with JUCE's plug-in hosting, audio file and graphics code, compiled once and
# linked by every host test and command-line tool.

add_library(morvane_host STATIC
    "${PROJECT_SOURCE_DIR}/tools/hosting/PluginHost.cpp"
    "${PROJECT_SOURCE_DIR}/tools/hosting/PluginWindow.cpp")

target_compile_definitions(morvane_host PUBLIC
    ${MORVANE_HOST_JUCE_SWITCHES}
    JUCE_PLUGINHOST_LV2=1
    JUCE_USE_XRANDR=0
    JUCE_USE_XINERAMA=0)

target_link_libraries(morvane_host
    PRIVATE
        juce::juce_audio_processors
        juce::juce_audio_formats
        juce::juce_gui_basics
        juce::juce_dsp
    PUBLIC
        PkgConfig::MORVANE_GRAPHICS_LIBS
        PkgConfig::MORVANE_AUDIO_FORMAT_LIBS
        juce::juce_recommended_config_flags)

set_target_properties(morvane_host PROPERTIES POSITION_INDEPENDENT_CODE TRUE)

target_include_directories(morvane_host PUBLIC "${PROJECT_SOURCE_DIR}")
morvane_export_juce_usage(morvane_host ${MORVANE_JUCE_MODULES})

# Tests and tools find the bundle of this build unless told otherwise.
target_compile_definitions(morvane_host PRIVATE
    "MORVANE_VST3_BUNDLE_PATH=\"${MORVANE_VST3_BUNDLE}\""
    "MORVANE_LV2_BUNDLE_PATH=\"${MORVANE_LV2_BUNDLE}\""
    "MORVANE_LV2_URI=\"${MORVANE_LV2_URI}\"")
morvane_own_code_warnings(morvane_host)

# The processor compiled once more against the hosting configuration (our sources only, JUCE is
# not compiled again): host tests compare the hosted bundle with a direct instance, and the
# benchmark times the stages of one.
add_library(morvane_direct STATIC ${MORVANE_PLUGIN_SOURCES})
target_include_directories(morvane_direct PUBLIC "${PROJECT_SOURCE_DIR}")
target_link_libraries(morvane_direct PUBLIC morvane_host MorvaneBinaryData)
set_target_properties(morvane_direct PROPERTIES POSITION_INDEPENDENT_CODE TRUE)
morvane_own_code_warnings(morvane_direct)
