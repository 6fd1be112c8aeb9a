# cmake -DVERSION=x.y.z -DPUBSPEC=wayglass/pubspec.yaml -P versions_agree.cmake
# The plug-in's package carries the project's version: an app's pubspec.lock and the
# DLL's version resource then name the same release as helper's.
file(STRINGS "${PUBSPEC}" lines REGEX "^version:")
if(NOT lines MATCHES "^version: *([^ ]+) *$")
  message(FATAL_ERROR "${PUBSPEC} has no single version line: '${lines}'")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
  message(FATAL_ERROR "${PUBSPEC} says version ${CMAKE_MATCH_1}, the project (CMakeLists.txt) ${VERSION}")
endif()
message(STATUS "ok: the project and ${PUBSPEC} both say ${VERSION}")
