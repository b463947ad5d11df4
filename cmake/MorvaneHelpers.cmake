# Small helpers shared by the plug-in, the tests and the tools.

# Warnings for our own sources only: JUCE's module sources compiled into the same target keep
# their own settings, so a warning in the build log is always one of ours. The DSP's lane kernels
# (dsp/Lanes.h) are inline templates that take AVX vectors by value where they are inlined into AVX2
# code; the compilers' note that passing such vectors by value to a function compiled without AVX
# changes the ABI concerns calls, which these never are (inlining them is forced).
function(morvane_own_code_warnings target)
    get_target_property(sources ${target} SOURCES)
    foreach(source IN LISTS sources)
        if(source MATCHES "^${PROJECT_SOURCE_DIR}/(plugin|dsp|editor|tests|tools)/")
            set_property(SOURCE "${source}" TARGET_DIRECTORY ${target}
                APPEND PROPERTY COMPILE_OPTIONS -Wall -Wextra -Wno-psabi)
        endif()
    endforeach()
endfunction()

# A static library that compiles JUCE's modules privately is used by others through its headers
# only. Pass on what those headers need (include paths and the module switches), so that every
# user sees the same JUCE configuration as the compiled code, without compiling JUCE again.
function(morvane_export_juce_usage target)
    target_include_directories(${target} INTERFACE
        $<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} INTERFACE JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1)
    foreach(module IN LISTS ARGN)
        target_include_directories(${target} INTERFACE
            $<TARGET_PROPERTY:juce::${module},INTERFACE_INCLUDE_DIRECTORIES>)
        target_compile_definitions(${target} INTERFACE
            $<TARGET_PROPERTY:juce::${module},INTERFACE_COMPILE_DEFINITIONS>)
    endforeach()
endfunction()

set(MORVANE_JUCE_MODULES
    juce_core juce_events juce_data_structures juce_graphics juce_gui_basics juce_gui_extra
    juce_audio_basics juce_audio_formats juce_audio_processors juce_dsp)

# JUCE's configuration of the programs that host the plug-in (tests and tools), on every platform.
set(MORVANE_HOST_JUCE_SWITCHES
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    $<IF:$<CONFIG:Debug>,DEBUG=1 _DEBUG=1,NDEBUG=1 _NDEBUG=1>
    JUCE_PLUGINHOST_VST3=1
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_STANDALONE_APPLICATION=1
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_MODAL_LOOPS_PERMITTED=0)

# A shipped binary's linker map, build/link-maps/<target>.map: the notice tests read from it what
# the binary links statically (tests/package/check-notices.sh).
function(morvane_link_map target)
    set(map "${CMAKE_BINARY_DIR}/link-maps/${target}.map")
    file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/link-maps")
    target_link_options(${target} PRIVATE "LINKER:-Map=${map}")
endfunction()
