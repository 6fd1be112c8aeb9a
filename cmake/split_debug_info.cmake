# cmake -DOBJCOPY=... -DPROGRAM=FILE -P split_debug_info.cmake
# Moves FILE's debug information into FILE.debug beside it and strips FILE, leaving a
# GNU debug link (the debug file's name and CRC) by which gdb finds the file. objcopy
# stamps a PE file it writes with the time (SOURCE_DATE_EPOCH when set): 0 keeps the
# link's zero time stamp, so that both files are the same for the same build. The debug
# file is data, not a program: not executable, whatever mode objcopy gave it.
foreach(step "--only-keep-debug;${PROGRAM};${PROGRAM}.debug"
             "--strip-all;--add-gnu-debuglink=${PROGRAM}.debug;${PROGRAM}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0 ${OBJCOPY} ${step}
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "objcopy ${step} failed: ${failed}")
  endif()
endforeach()
file(CHMOD "${PROGRAM}.debug" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
