# Third-party pieces, all from Debian's packages (vcpkg for the msvc preset):
#   orvik::boost    Boost headers (Asio, Beast, JSON), header-only
#   orvik::nghttp2  the nghttp2 library (the fuzz preset's built from Debian's source in the
#                   dependency cache, instrumented: cmake/FuzzNghttp2.cmake)
#   GTest::gtest, GTest::gtest_main, GTest::gmock
set(ORVIK_DEPS_DIR "${CMAKE_SOURCE_DIR}/.deps" CACHE PATH "Cache of cross-built dependencies (scripts/setup)")
if(WIN32 AND NOT MSVC)
  # Wherever the cache lies, its paths stay out of the objects (see the root CMakeLists).
  # A cache reached through a link shows up under both names (include paths resolved).
  file(REAL_PATH "${ORVIK_DEPS_DIR}" _deps_real)
  add_compile_options("-ffile-prefix-map=${_deps_real}=./.deps" "-ffile-prefix-map=${ORVIK_DEPS_DIR}=./.deps")
endif()

add_library(orvik_boost INTERFACE)
add_library(orvik::boost ALIAS orvik_boost)
target_compile_definitions(orvik_boost INTERFACE BOOST_ASIO_NO_DEPRECATED BOOST_JSON_NO_LIB BOOST_ALL_NO_LIB)

add_library(orvik_nghttp2 INTERFACE)
add_library(orvik::nghttp2 ALIAS orvik_nghttp2)

if(CMAKE_CROSSCOMPILING AND WIN32)
  # Only Boost's own headers are shown to the cross compiler, never the Linux /usr/include.
  if(NOT EXISTS "${ORVIK_DEPS_DIR}/boost-include/boost/version.hpp")
    message(FATAL_ERROR "Boost headers for the cross build not found in ${ORVIK_DEPS_DIR}/boost-include: run scripts/setup")
  endif()
  target_include_directories(orvik_boost SYSTEM INTERFACE "${ORVIK_DEPS_DIR}/boost-include")
  # Asio's Windows pipes draw random names from bcrypt.
  target_link_libraries(orvik_boost INTERFACE ws2_32 mswsock bcrypt)

  # scripts/setup's folder for its current nghttp2 recipe.
  file(STRINGS "${CMAKE_SOURCE_DIR}/scripts/lib/nghttp2-recipe" _recipe REGEX "^[0-9]+$")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/scripts/lib/nghttp2-recipe")
  set(ORVIK_NGHTTP2_DIR "${ORVIK_DEPS_DIR}/nghttp2-mingw-${_recipe}")
  set(_ng "${ORVIK_NGHTTP2_DIR}")
  if(NOT EXISTS "${_ng}/lib/libnghttp2.a")
    message(FATAL_ERROR "nghttp2 for mingw-w64 not found in ${_ng}: run scripts/setup")
  endif()
  target_include_directories(orvik_nghttp2 SYSTEM INTERFACE "${_ng}/include")
  target_link_libraries(orvik_nghttp2 INTERFACE "${_ng}/lib/libnghttp2.a" ws2_32)
  target_compile_definitions(orvik_nghttp2 INTERFACE NGHTTP2_STATICLIB)

  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  # googletest's own build already defines the GTest:: aliases.
elseif(MSVC)
  find_package(Boost REQUIRED)
  target_link_libraries(orvik_boost INTERFACE Boost::headers)
  find_path(NGHTTP2_INCLUDE_DIR nghttp2/nghttp2.h REQUIRED)
  find_library(NGHTTP2_LIBRARY NAMES nghttp2 REQUIRED)
  target_include_directories(orvik_nghttp2 INTERFACE "${NGHTTP2_INCLUDE_DIR}")
  target_link_libraries(orvik_nghttp2 INTERFACE "${NGHTTP2_LIBRARY}")
  find_package(GTest CONFIG REQUIRED)
else()
  find_package(Boost 1.81 REQUIRED)
  target_link_libraries(orvik_boost INTERFACE Boost::headers)
  if(ORVIK_FUZZ)
    include(cmake/FuzzNghttp2.cmake)
  else()
    # Debian's static archive (libnghttp2-dev, position-independent): the released
    # programs then need of the system only glibc and the GCC runtime.
    find_path(NGHTTP2_INCLUDE_DIR nghttp2/nghttp2.h REQUIRED)
    find_library(NGHTTP2_STATIC_LIBRARY NAMES libnghttp2.a REQUIRED)
    target_include_directories(orvik_nghttp2 INTERFACE "${NGHTTP2_INCLUDE_DIR}")
    target_link_libraries(orvik_nghttp2 INTERFACE "${NGHTTP2_STATIC_LIBRARY}")
  endif()
  find_package(GTest REQUIRED)
  find_package(Threads REQUIRED)
endif()
