# The Linux programs run as root: built as Debian hardens its packages. Position-
# independent executables (ASLR for the program too), stack canaries in every function
# with an array or an address taken, the checked forms of the C library's copy and
# format functions where the compiler knows the buffer's size (they need optimisation,
# hence only in the optimised builds), and relocations resolved at start and then made
# read-only (full RELRO: no writable global offset table).
if(WIN32)
  return()
endif()
# What goes into a program is compiled as PIE, static libraries too (compiled as PIC,
# their thread-local variables would go through __tls_get_addr); shared libraries, and
# the static libraries that go into them, keep their PIC.
add_compile_options("$<$<NOT:$<OR:$<IN_LIST:$<TARGET_PROPERTY:TYPE>,SHARED_LIBRARY;MODULE_LIBRARY>,$<BOOL:$<TARGET_PROPERTY:POSITION_INDEPENDENT_CODE>>>>:-fPIE>")
add_link_options("$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-pie>")
# -U first: some compilers predefine another level.
add_compile_options(-fstack-protector-strong
                    "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
add_link_options(-Wl,-z,relro -Wl,-z,now)

# The shipped programs as readelf sees them, built and stripped for the release. The
# instrumented trees ship nothing.
if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$" AND NOT ORVIK_TSAN AND NOT ORVIK_FUZZ)
  add_test(NAME linux_programs_hardened
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/helper/tests/image/elf_hardening_test.py
            --readelf ${CMAKE_READELF} --objcopy ${CMAKE_OBJCOPY} --cc ${CMAKE_C_COMPILER}
            --work ${CMAKE_BINARY_DIR}/elf-hardening $<TARGET_FILE:helper> $<TARGET_FILE:helperctl>)
endif()
