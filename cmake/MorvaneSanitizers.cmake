# Sanitizer builds, configured in their own build folders with clang (./morvane test drives them):
#
#   MORVANE_SANITIZE=address  AddressSanitizer and UndefinedBehaviorSanitizer, both fatal, plus
#                             libFuzzer's coverage instrumentation, so that the same objects also
#                             link the state fuzzer (tests/fuzz)
#   MORVANE_SANITIZE=thread   ThreadSanitizer, for the concurrency tests
#
# Everything is instrumented, JUCE's module sources included: they are compiled into our targets.

set(MORVANE_SANITIZE "" CACHE STRING "Sanitizer build: empty (none), address or thread")
set_property(CACHE MORVANE_SANITIZE PROPERTY STRINGS "" address thread)

# A list file the compiler reads (ignore- and allowlists) is invisible to the build and to ccache:
# the flags name a copy whose name carries the list's contents, so that editing it rebuilds.
function(morvane_list_for_compiler name out_var)
    set(source "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${name}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source}")
    file(MD5 "${source}" hash)
    set(copy "${CMAKE_BINARY_DIR}/sanitizer-lists/${hash}-${name}")
    configure_file("${source}" "${copy}" COPYONLY)
    set(${out_var} "${copy}" PARENT_SCOPE)
endfunction()

if(MORVANE_SANITIZE)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "MORVANE_SANITIZE needs clang: configure with CC=clang CXX=clang++")
    endif()

    if(MORVANE_SANITIZE STREQUAL "address")
        # A report must fail the test that triggered it, so nothing may recover and carry on.
        set(MORVANE_SANITIZER_FLAGS -fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=all)
        morvane_list_for_compiler(MorvaneFuzzCoverage.allowlist coverageList)
        add_compile_options("-fsanitize-coverage-allowlist=${coverageList}")
    elseif(MORVANE_SANITIZE STREQUAL "thread")
        set(MORVANE_SANITIZER_FLAGS -fsanitize=thread)
    else()
        message(FATAL_ERROR "MORVANE_SANITIZE must be empty, address or thread, not '${MORVANE_SANITIZE}'")
    endif()

    # -O1 keeps the instrumented JUCE build affordable; line tables give reports file and line.
    add_compile_options(${MORVANE_SANITIZER_FLAGS} -fno-omit-frame-pointer -O1 -gline-tables-only)
    add_link_options(${MORVANE_SANITIZER_FLAGS})
    if(MORVANE_SANITIZE STREQUAL "address")
        # The few JUCE functions that one check must not look at (reasons in the file). Only the
        # module sources that hold them get the list.
        morvane_list_for_compiler(MorvaneSanitizers.ignorelist ignoreList)
        set_property(SOURCE "${JUCE_MODULES_DIR}/juce_audio_formats/juce_audio_formats.cpp"
            "${JUCE_MODULES_DIR}/juce_audio_processors/juce_audio_processors.cpp"
            "${JUCE_MODULES_DIR}/juce_audio_processors/juce_audio_processors_lv2_libs.cpp" APPEND PROPERTY
            COMPILE_OPTIONS "-fsanitize-ignorelist=${ignoreList}")

        # LeakSanitizer checks at exit, after JUCE has shut down and unloaded the X libraries it
        # opened; what libX11 holds in its own globals then looks leaked. Hosts link libX11
        # themselves, so it stays loaded; executables of this build do the same.
        add_link_options("$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:LINKER:--push-state,--no-as-needed,-l:libX11.so.6,--pop-state>")
    endif()

    # Clang does not say which sanitizer is on through the preprocessor the way GCC does; the
    # tests' allocation counter needs to know (it counts through the sanitizer's hooks then).
    add_compile_definitions(MORVANE_SANITIZER_BUILD=1)
endif()

# The sanitizer runtime lives in the executable that loads the plug-in (the host tests, the
# render tool), so the bundle's own references to it stay open until it is loaded. JUCE links
# the bundle with --no-undefined; this re-opens that for sanitizer builds only.
function(morvane_sanitizer_runtime_from_host target)
    if(MORVANE_SANITIZE)
        target_link_options(${target} PRIVATE "-Wl,-z,undefs")
    endif()
endfunction()
