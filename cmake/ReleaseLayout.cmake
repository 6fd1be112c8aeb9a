# What `cmake --install` lays out: the release an application puts into its installer
# (scripts/release packs it). The programs without their debug information, which stays
# beside each in PROGRAM.debug; the client authors' protocol; the README's section for
# the platform; on Linux the polkit actions an app's pkexec needs. On both, the wayglass
# package as Flutter consumes it, sources only (an app builds the plug-in with its own
# toolchain), the same in both. No sample core, no tests, no engine stand-in.
if(NOT WIN32 AND (ORVIK_TSAN OR ORVIK_FUZZ))
  return()  # instrumented trees ship nothing
endif()

# README.txt: TEXT under a title that names the version and the platform.
function(orvik_release_readme_text text platform)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/release/README.txt
       CONTENT "${ORVIK_PRODUCT_NAME} ${ORVIK_VERSION} for 64-bit ${platform}\n\n${text}\n")
  install(FILES ${CMAKE_BINARY_DIR}/release/README.txt DESTINATION .)
endfunction()

# README.txt from the README's section TITLE.
function(orvik_release_readme title platform)
  file(READ ${CMAKE_SOURCE_DIR}/README.md _readme)
  string(FIND "${_readme}" "\n## ${title}\n" _start)
  if(_start LESS 0)
    message(FATAL_ERROR "README.md has no \"## ${title}\" section for the release's README.txt")
  endif()
  math(EXPR _start "${_start} + 1")
  string(SUBSTRING "${_readme}" ${_start} -1 _section)
  string(FIND "${_section}" "\n## " _end)
  string(SUBSTRING "${_section}" 0 ${_end} _section)
  string(STRIP "${_section}" _section)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/README.md)
  orvik_release_readme_text("${_section}" ${platform})
endfunction()

foreach(program helper helperctl)
  install(PROGRAMS $<TARGET_FILE:${program}> DESTINATION .)
  if(MSVC)
    install(FILES $<TARGET_PDB_FILE:${program}> DESTINATION . OPTIONAL)
  else()
    install(CODE "execute_process(COMMAND \"${CMAKE_COMMAND}\" -DOBJCOPY=${CMAKE_OBJCOPY}
      \"-DPROGRAM=\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/$<TARGET_FILE_NAME:${program}>\"
      -P \"${CMAKE_CURRENT_LIST_DIR}/split_debug_info.cmake\" COMMAND_ERROR_IS_FATAL ANY)
      list(APPEND CMAKE_INSTALL_MANIFEST_FILES
        \"\${CMAKE_INSTALL_PREFIX}/$<TARGET_FILE_NAME:${program}>.debug\")")
  endif()
endforeach()

install(FILES ${CMAKE_SOURCE_DIR}/docs/protocol.md DESTINATION docs)
install(FILES ${CMAKE_SOURCE_DIR}/LICENSE ${CMAKE_SOURCE_DIR}/THIRD_PARTY_NOTICES.txt DESTINATION .)

# The linker's record of what each shipped program's link loaded, for the notices test.
if(MINGW)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/link-maps)
  foreach(_program helper helperctl wayglass_plugin)
    if(TARGET ${_program})
      target_link_options(${_program} PRIVATE "-Wl,-Map=${CMAKE_BINARY_DIR}/link-maps/${_program}.map")
    endif()
  endforeach()
endif()

if(WIN32)
  orvik_release_readme("On Windows" Windows)
else()
  # Its own text, written for a vendor who has the archive and not this tree.
  set(_readme ${CMAKE_SOURCE_DIR}/release/linux-archive-README.txt)
  file(READ ${_readme} _text)
  string(STRIP "${_text}" _text)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_readme})
  orvik_release_readme_text("${_text}" Linux)
  # pkexec's actions for install and uninstall, for /usr/share/polkit-1/actions.
  install(FILES ${CMAKE_BINARY_DIR}/release/org.orvik.helper.policy DESTINATION .)
endif()

set(_wayglass ${CMAKE_SOURCE_DIR}/wayglass)
install(FILES ${_wayglass}/pubspec.yaml ${_wayglass}/README.md ${_wayglass}/LICENSE ${_wayglass}/CHANGELOG.md
        DESTINATION wayglass)
install(DIRECTORY ${_wayglass}/lib/ DESTINATION wayglass/lib FILES_MATCHING PATTERN "*.dart")
install(DIRECTORY ${_wayglass}/windows/ DESTINATION wayglass/windows
        FILES_MATCHING PATTERN "CMakeLists.txt" PATTERN "*.h" PATTERN "*.cpp" PATTERN "*.rc.in")
# What both platforms' sources share (compiled by each platform's CMakeLists.txt), and the
# Linux plug-in with its desktop backends.
install(DIRECTORY ${_wayglass}/common/ DESTINATION wayglass/common FILES_MATCHING PATTERN "*.h" PATTERN "*.cpp")
install(DIRECTORY ${_wayglass}/linux/ DESTINATION wayglass/linux
        FILES_MATCHING PATTERN "CMakeLists.txt" PATTERN "*.cmake" PATTERN "*.h" PATTERN "*.cc" PATTERN "*.cpp")
