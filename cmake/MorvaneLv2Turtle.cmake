# Corrects the Turtle files that JUCE's LV2 helper writes into the bundle, keeping what they say:
#   cmake -DBUNDLE=<folder of Morvane.lv2> -DURI=<plug-in URI> -DVERSION=<x.y.z> -P MorvaneLv2Turtle.cmake
#
# Each change names the exact text JUCE 7.0.5 writes; if a newer JUCE writes something else, the
# build stops here rather than ship an unchecked description. Running it twice changes nothing.

if(NOT IS_DIRECTORY "${BUNDLE}")
    message(FATAL_ERROR "no LV2 bundle at '${BUNDLE}'")
endif()

# mend(<text variable> <file name> <what JUCE writes> <what it becomes>)
function(mend text_var file from to)
    set(text "${${text_var}}")
    string(FIND "${text}" "${to}" done)
    if(done GREATER_EQUAL 0)
        return()
    endif()
    string(FIND "${text}" "${from}" at)
    if(at LESS 0)
        message(FATAL_ERROR "${file} in ${BUNDLE} does not hold the text expected:\n${from}")
    endif()
    string(REPLACE "${from}" "${to}" text "${text}")
    set(${text_var} "${text}" PARENT_SCOPE)
endfunction()

set(uri "<${URI}>")
# LV2 versions carry the minor and micro numbers; the major one is part of the URI.
string(REGEX MATCH "^[0-9]+\\.([0-9]+)\\.([0-9]+)$" version_ok "${VERSION}")
if(NOT version_ok)
    message(FATAL_ERROR "VERSION must be major.minor.micro, not '${VERSION}'")
endif()
set(minor "${CMAKE_MATCH_1}")
set(micro "${CMAKE_MATCH_2}")

# manifest.ttl: hosts compare versions before reading anything else, so the version goes here too;
# the preset's one state property is declared, as every property must be.
file(READ "${BUNDLE}/manifest.ttl" manifest)
mend(manifest manifest.ttl
    "${uri}\n\ta lv2:Plugin ;\n"
    "${uri}\n\ta lv2:Plugin ;\n\tlv2:minorVersion ${minor} ;\n\tlv2:microVersion ${micro} ;\n")
mend(manifest manifest.ttl
    "@prefix xsd:   <http://www.w3.org/2001/XMLSchema#> .\n\n"
    "@prefix xsd:   <http://www.w3.org/2001/XMLSchema#> .\n@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n\n<${URI}:Program>\n\ta rdf:Property ;\n\trdfs:label \"program\" ;\n\trdfs:comment \"Index of the program a preset selects.\" ;\n\trdfs:range xsd:int .\n\n")
file(WRITE "${BUNDLE}/manifest.ttl" "${manifest}")

# dsp.ttl
file(READ "${BUNDLE}/dsp.ttl" dsp)
# The plug-in is a dynamics processor, and a project in DOAP's terms (its maintainer and release
# are DOAP properties of a project).
mend(dsp dsp.ttl "\ta lv2:Plugin ;\n\tdoap:name" "\ta lv2:Plugin , lv2:DynamicsPlugin , doap:Project ;\n\tdoap:name")
# An e-mail address is a mailto: IRI (a bare one is a path relative to the bundle).
string(REGEX REPLACE "foaf:mbox <([^:>]+)>" "foaf:mbox <mailto:\\1>" dsp "${dsp}")
# Release is in milliseconds; hosts show the unit they read here.
mend(dsp dsp.ttl
    "\trdfs:label \"Release\" ;\n\trdfs:range atom:Float ;\n"
    "\trdfs:label \"Release\" ;\n\trdfs:range atom:Float ;\n\tunits:unit units:ms ;\n")
# Port properties belong to ports: a parameter says it is a switch by its boolean range (its two
# scale points still name the states).
mend(dsp dsp.ttl
    "\trdfs:label \"Bypass\" ;\n\trdfs:range atom:Float ;\n"
    "\trdfs:label \"Bypass\" ;\n\trdfs:range atom:Bool ;\n")
mend(dsp dsp.ttl "\tlv2:maximum 1\t ;\n\tlv2:portProperty lv2:enumeration , lv2:toggled ;\n" "\tlv2:maximum 1 ;\n")
file(WRITE "${BUNDLE}/dsp.ttl" "${dsp}")

# ui.ttl: "no user resize" is a feature, not extension data; the options interface is extension
# data (listed there already), not a feature.
file(READ "${BUNDLE}/ui.ttl" ui)
mend(ui ui.ttl "\t\topts:interface ,\n\t\tui:noUserResize ,\n\t\tui:resize ;" "\t\topts:interface ,\n\t\tui:resize ;")
mend(ui ui.ttl "\t\tui:noUserResize ,\n\t\topts:interface ,\n\t\topts:options ;" "\t\tui:noUserResize ,\n\t\topts:options ;")
file(WRITE "${BUNDLE}/ui.ttl" "${ui}")
