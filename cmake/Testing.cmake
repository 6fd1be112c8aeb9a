# orvik_add_gtest(NAME SOURCES ... [LIBS ...] [CONCURRENCY] [RUN_SERIAL])
#
# One GoogleTest program; every test case becomes a CTest test. In the Windows tree
# the cases run through Wine (CMAKE_CROSSCOMPILING_EMULATOR). CONCURRENCY marks the
# programs that the ThreadSanitizer tree builds; that tree builds nothing else.
enable_testing()
include(GoogleTest)

if(CMAKE_CROSSCOMPILING AND WIN32 AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  # Each binary tree gets a Wine prefix of its own.
  set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_SOURCE_DIR}/scripts/wine-run;${CMAKE_BINARY_DIR}/wineprefix")
endif()

if(ORVIK_TSAN)
  add_custom_target(orvik_concurrency_tests)
endif()

function(orvik_add_gtest name)
  cmake_parse_arguments(T "CONCURRENCY;RUN_SERIAL" "" "SOURCES;LIBS" ${ARGN})
  if(ORVIK_TSAN AND NOT T_CONCURRENCY)
    # Defined, so that callers may still set its properties, but neither built nor run.
    add_executable(${name} EXCLUDE_FROM_ALL ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  set(props)
  if(T_RUN_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES TIMEOUT 300 ${props})
  if(ORVIK_TSAN)
    add_dependencies(orvik_concurrency_tests ${name})
  endif()
endfunction()
