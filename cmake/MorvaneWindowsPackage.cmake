# Packs the Windows zip (run by the build with cmake -P): BUNDLE is the built Morvane.vst3 folder,
# LICENCES the folder of font licences, LICENSE and NOTICES Morvane's licence and the third-party
# notices (with Windows' line ends already), INSTALL_NOTE the text file that becomes INSTALL.txt,
# STAGING a scratch folder and ZIP the archive to write.

foreach(variable IN ITEMS BUNDLE LICENCES LICENSE NOTICES INSTALL_NOTE STAGING ZIP)
    if(NOT ${variable})
        message(FATAL_ERROR "MorvaneWindowsPackage.cmake needs -D${variable}=...")
    endif()
endforeach()
if(NOT EXISTS "${BUNDLE}/Contents/x86_64-win/Morvane.vst3")
    message(FATAL_ERROR "no Windows module in ${BUNDLE}")
endif()

file(REMOVE_RECURSE "${STAGING}")
file(MAKE_DIRECTORY "${STAGING}/licences")
file(COPY "${BUNDLE}" DESTINATION "${STAGING}")
file(GLOB licences "${LICENCES}/*.txt")
file(COPY ${licences} DESTINATION "${STAGING}/licences")
file(COPY "${LICENSE}" "${NOTICES}" DESTINATION "${STAGING}")
# Windows' own editors expect CR LF line ends in a text file.
file(READ "${INSTALL_NOTE}" note)
string(REPLACE "\n" "\r\n" note "${note}")
file(WRITE "${STAGING}/INSTALL.txt" "${note}")

# Written beside the old archive and renamed, so that a failed run leaves no half archive.
file(REMOVE "${ZIP}.partial")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${ZIP}.partial" --format=zip
        Morvane.vst3 licences INSTALL.txt LICENSE.txt THIRD-PARTY-NOTICES.txt
    WORKING_DIRECTORY "${STAGING}"
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "could not write ${ZIP}")
endif()
file(RENAME "${ZIP}.partial" "${ZIP}")
