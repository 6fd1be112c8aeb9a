# Priority control on Linux: processes found under /proc, nice values set thread by thread.
add_library(helper_core_linux_priority STATIC ${CMAKE_CURRENT_LIST_DIR}/process_priority.cpp)
target_link_libraries(helper_core_linux_priority PUBLIC helper_core_log helper_support)

# Test program: three threads that wait for their standard input to close. Built for the
# test only.
add_executable(process_priority_threads EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/process_priority_threads.cpp)
target_link_libraries(process_priority_threads PRIVATE Threads::Threads)

orvik_add_gtest(core_linux_priority_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/process_priority_test.cpp
  LIBS helper_core_linux_priority)
target_compile_definitions(core_linux_priority_test PRIVATE
  PROCESS_PRIORITY_THREADS="$<TARGET_FILE:process_priority_threads>")
add_dependencies(core_linux_priority_test process_priority_threads)
