# The Linux desktop backends (GNOME's GSettings, KDE's kioslaverc) behind
# desktop_proxy.h. Included by the package's own CMakeLists.txt, so that an
# app's build compiles them with the plug-in, and by this tree's root for
# the tests. Defined once, whichever comes first.
if(TARGET wayglass_linux_backends)
  return()
endif()
find_package(PkgConfig REQUIRED)
pkg_check_modules(WAYGLASS_GIO REQUIRED IMPORTED_TARGET gio-2.0)

set(WAYGLASS_LINUX_DIR ${CMAKE_CURRENT_LIST_DIR})
add_library(wayglass_linux_backends STATIC
  ${WAYGLASS_LINUX_DIR}/bypass_patterns.cpp
  ${WAYGLASS_LINUX_DIR}/change_coalescer.cpp
  ${WAYGLASS_LINUX_DIR}/combined_proxy.cpp
  ${WAYGLASS_LINUX_DIR}/create_desktop_proxy.cpp
  ${WAYGLASS_LINUX_DIR}/desktop_choice.cpp
  ${WAYGLASS_LINUX_DIR}/file_descriptor.cpp
  ${WAYGLASS_LINUX_DIR}/gnome_proxy.cpp
  ${WAYGLASS_LINUX_DIR}/gsettings_proxy_schema.cpp
  ${WAYGLASS_LINUX_DIR}/kconfig_lines.cpp
  ${WAYGLASS_LINUX_DIR}/kconfig_lock_file.cpp
  ${WAYGLASS_LINUX_DIR}/kde_proxy.cpp
  ${WAYGLASS_LINUX_DIR}/kde_proxy_values.cpp
  ${WAYGLASS_LINUX_DIR}/kio_reparse_signal.cpp
  ${WAYGLASS_LINUX_DIR}/kioslaverc_file.cpp
  ${WAYGLASS_LINUX_DIR}/kioslaverc_text.cpp
  ${WAYGLASS_LINUX_DIR}/../common/proxy_owner.cpp)
target_include_directories(wayglass_linux_backends PUBLIC ${WAYGLASS_LINUX_DIR})
target_link_libraries(wayglass_linux_backends PUBLIC PkgConfig::WAYGLASS_GIO)
set_target_properties(wayglass_linux_backends PROPERTIES POSITION_INDEPENDENT_CODE ON)

