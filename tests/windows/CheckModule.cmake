# What the Windows module shows a host and a user's machine, read with MinGW's objdump (a CTest
# test, run with cmake -P): it exports the three VST3 entry points and nothing else, imports only
# DLLs that every 64-bit Windows has, and the zip holds the bundle, the licence, the notices, the
# fonts' licences and the install note.
#   -DOBJDUMP=... -DMODULE=.../Contents/x86_64-win/Morvane.vst3 -DZIP=...windows-x64.zip

cmake_minimum_required(VERSION 3.22)

execute_process(COMMAND "${OBJDUMP}" -p "${MODULE}" OUTPUT_VARIABLE dump RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "objdump could not read ${MODULE}")
endif()

set(failures "")

if(NOT dump MATCHES "file format pei-x86-64")
    string(APPEND failures "  not a 64-bit Windows module\n")
endif()

# The export table's names follow its "[Ordinal/Name Pointer] Table" line, one "[ n] name" each.
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n([ \t]+\\[ *[0-9]+\\] [^\n]+\n)+" table "${dump}")
string(REGEX MATCHALL "\n[ \t]+\\[ *[0-9]+\\] [^\n]+" entries "${table}")
set(exports "")
foreach(entry IN LISTS entries)
    string(REGEX REPLACE "^\n[ \t]+\\[ *[0-9]+\\] " "" name "${entry}")
    list(APPEND exports "${name}")
endforeach()
list(SORT exports)
message(STATUS "exports: ${exports}")
if(NOT exports STREQUAL "ExitDll;GetPluginFactory;InitDll")
    string(APPEND failures "  exports are '${exports}', not ExitDll, GetPluginFactory and InitDll\n")
endif()

# Windows' own DLLs (matched without regard to case, as Windows loads them). Anything else, such as
# MinGW's runtime (libstdc++, libgcc, libwinpthread) or a zlib or libpng DLL, would be missing on
# a user's machine.
set(systemDlls
    advapi32 comctl32 comdlg32 crypt32 d2d1 dwrite dxgi gdi32 imm32 kernel32 msvcrt ole32 oleaut32 opengl32
    rpcrt4 setupapi shell32 shlwapi user32 uxtheme version winhttp wininet winmm ws2_32 wsock32)
string(REGEX MATCHALL "DLL Name: [^\n]+" imported "${dump}")
set(imports "")
foreach(entry IN LISTS imported)
    string(SUBSTRING "${entry}" 10 -1 dll)
    list(APPEND imports "${dll}")
    string(TOLOWER "${dll}" lower)
    string(REGEX REPLACE "\\.dll$" "" lower "${lower}")
    if(NOT lower IN_LIST systemDlls)
        string(APPEND failures "  imports ${dll}, which is not one of Windows' own DLLs\n")
    endif()
endforeach()
message(STATUS "imports: ${imports}")
if(NOT imports)
    string(APPEND failures "  no import table found\n")
endif()

execute_process(COMMAND "${CMAKE_COMMAND}" -E tar tf "${ZIP}" OUTPUT_VARIABLE listing RESULT_VARIABLE result)
string(REGEX REPLACE "\n$" "" listing "${listing}")
string(REPLACE "\n" ";" listing "${listing}")
foreach(expected IN ITEMS Morvane.vst3/Contents/x86_64-win/Morvane.vst3 INSTALL.txt LICENSE.txt
                          THIRD-PARTY-NOTICES.txt licences/Inter-Bold.txt licences/NotoSansMono-Bold.txt)
    if(NOT result EQUAL 0 OR NOT expected IN_LIST listing)
        string(APPEND failures "  ${ZIP} holds no ${expected}\n")
    endif()
endforeach()

if(failures)
    message(FATAL_ERROR "the Windows module or its zip is not as shipped:\n${failures}")
endif()
