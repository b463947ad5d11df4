# The hardening flags Debian builds its packages with (dpkg-buildflags with hardening=+all on
# amd64): checked libc calls where sizes are known, stack protection, and relocations resolved at
# load time and made read-only (executables are position-independent by the compiler's default).
# None of them changes how floating-point code is generated, so the output stays bit for bit.
# Sanitizer builds and the Windows cross build go without: they ship nothing to Debian.

if(NOT MORVANE_SANITIZE AND NOT CMAKE_SYSTEM_NAME STREQUAL "Windows")
    add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
    # _FORTIFY_SOURCE needs the optimiser; a Debug build would only warn about it.
    add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
    add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
