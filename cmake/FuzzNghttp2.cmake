# The fuzz preset's nghttp2: Debian's source in the dependency cache (unpacked there by
# scripts/setup), compiled with the preset's flags like the project's own code. Debian's
# library carries no coverage instrumentation, so without this libFuzzer would be blind
# inside nghttp2's frame and header parsing, where most of an HTTP/2 input is decided.
file(GLOB _ng_candidates LIST_DIRECTORIES true "${ORVIK_DEPS_DIR}/src/nghttp2-*")
set(_ng_src "")
foreach(_candidate IN LISTS _ng_candidates)
  # The newest unpacked tree, as scripts/setup picks it.
  if(IS_DIRECTORY "${_candidate}" AND EXISTS "${_candidate}/lib/nghttp2_session.c")
    set(_ng_src "${_candidate}")
  endif()
endforeach()
if(NOT _ng_src)
  message(FATAL_ERROR "nghttp2 source not found in ${ORVIK_DEPS_DIR}/src: run scripts/setup")
endif()

# nghttp2ver.h is generated from the version that nghttp2's own CMakeLists declares.
file(STRINGS "${_ng_src}/CMakeLists.txt" _ng_project REGEX "^project\\(nghttp2 VERSION [0-9]+\\.[0-9]+\\.[0-9]+\\)")
if(NOT _ng_project MATCHES "VERSION ([0-9]+)\\.([0-9]+)\\.([0-9]+)")
  message(FATAL_ERROR "no version found in ${_ng_src}/CMakeLists.txt")
endif()
set(PACKAGE_VERSION "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${CMAKE_MATCH_3}")
math(EXPR PACKAGE_VERSION_NUM "(${CMAKE_MATCH_1} << 16) | (${CMAKE_MATCH_2} << 8) | ${CMAKE_MATCH_3}"
     OUTPUT_FORMAT HEXADECIMAL)
set(_ng_generated "${CMAKE_BINARY_DIR}/nghttp2-fuzz/include")
configure_file("${_ng_src}/lib/includes/nghttp2/nghttp2ver.h.in" "${_ng_generated}/nghttp2/nghttp2ver.h" @ONLY)

file(GLOB _ng_sources "${_ng_src}/lib/nghttp2_*.c")
add_library(nghttp2_fuzz STATIC ${_ng_sources})
# What nghttp2's configure step finds on Linux, passed directly instead of a config.h.
target_compile_definitions(nghttp2_fuzz PRIVATE BUILDING_NGHTTP2 HAVE_ARPA_INET_H HAVE_NETINET_IN_H HAVE_TIME_H
                                                HAVE_CLOCK_GETTIME
                           PUBLIC NGHTTP2_STATICLIB)
target_include_directories(nghttp2_fuzz SYSTEM PUBLIC "${_ng_generated}" "${_ng_src}/lib/includes")
# Its own code, not ours: no warnings of the project's set.
target_compile_options(nghttp2_fuzz PRIVATE -w)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_ng_src}/CMakeLists.txt")
target_link_libraries(orvik_nghttp2 INTERFACE nghttp2_fuzz)
message(STATUS "nghttp2 for fuzzing: built from ${_ng_src} (${PACKAGE_VERSION})")
