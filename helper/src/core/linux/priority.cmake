# Priority control on Linux: processes found under /proc, nice values set thread by thread.
add_library(helper_core_linux_priority STATIC ${CMAKE_CURRENT_LIST_DIR}/process_priority.cpp)
target_link_libraries(helper_core_linux_priority PUBLIC helper_core_log helper_support)
