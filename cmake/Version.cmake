# The project's one version (project() in the top-level CMakeLists.txt) as the programs
# carry it: a header and its library for what they print, a version resource for what Windows shows
# (Explorer's Details tab, installers comparing what is installed with what they carry).
set(ORVIK_VERSION "${PROJECT_VERSION}")
set(ORVIK_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
set(ORVIK_PRODUCT_NAME "Orvik Native Support")

set(ORVIK_VERSION_CPP_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/orvik_version.cpp.in)
configure_file(${CMAKE_CURRENT_LIST_DIR}/orvik_version.h.in ${CMAKE_BINARY_DIR}/generated/orvik_version.h @ONLY)
configure_file(${ORVIK_VERSION_CPP_TEMPLATE} ${CMAKE_BINARY_DIR}/generated/orvik_version.cpp @ONLY)
add_library(orvik_version STATIC ${CMAKE_BINARY_DIR}/generated/orvik_version.cpp)
target_include_directories(orvik_version PUBLIC ${CMAKE_BINARY_DIR}/generated)
# orvik_version_object(FILE VERSION): a source that defines the version as VERSION. A
# program given it as one of its own sources carries that version: its object comes
# before any library, so the library's definition is never linked.
function(orvik_version_object file version)
  set(ORVIK_VERSION "${version}")
  configure_file(${ORVIK_VERSION_CPP_TEMPLATE} ${file} @ONLY)
endfunction()

set(ORVIK_VERSION_RC_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/version_resource.rc.in)
# orvik_add_version_resource(TARGET DESCRIPTION): FileVersion and ProductVersion are the
# project's version, FileDescription the text given. Windows programs only.
function(orvik_add_version_resource target description)
  if(NOT WIN32)
    return()
  endif()
  set(RC_VERSION_COMMAS "${ORVIK_VERSION_COMMAS}")
  set(RC_VERSION "${ORVIK_VERSION}")
  set(RC_PRODUCT_NAME "${ORVIK_PRODUCT_NAME}")
  set(RC_DESCRIPTION "${description}")
  set(RC_INTERNAL_NAME "${target}")
  set(RC_ORIGINAL_FILENAME "${target}${CMAKE_EXECUTABLE_SUFFIX}")
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${ORVIK_VERSION_RC_TEMPLATE} ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
