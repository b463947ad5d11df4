#!/bin/sh
# usage: avx2_confined.sh OBJDUMP LIBRARY
#
# The plug-in must load and run on x86-64 processors without AVX: its AVX instructions (all encoded
# with a VEX prefix, so their mnemonics start with v) belong only in the functions built for AVX2,
# which run only where detectInstructionSet() found it, and whose names say so. Lists every other
# function that has one and fails if there is any.
set -eu
"$1" -d --no-show-raw-insn -C "$2" | awk '
    /^[0-9a-f]+ <.*>:$/ { name = $0; checked++; next }
    /^ *[0-9a-f]+:[ \t]+v[a-z0-9]+/ {
        if (name !~ /[Aa]vx2/ && !(name in listed)) { listed[name] = 1; print "AVX outside an AVX2 function: " name; bad = 1 }
        if (name ~ /[Aa]vx2/) avx2++
    }
    END {
        if (checked < 1000 || avx2 < 100) { print "too little code found to check (" checked " functions)"; exit 1 }
        exit bad
    }'
