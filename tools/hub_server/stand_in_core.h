#pragma once
// The simulator's core operations: no process is started or changed.
//   start_core: succeeds (empty text) when the path ends in "core.exe"; otherwise
//     answers and logs "Core executable not found: <path>".
//   stop_core: always succeeds.
//   log_snapshot: the real output log (authentication lines included).
//   set_process_priority: succeeds for any non-empty name, logging one line
//     "Set priority of <name> (pid 4242) to above normal" (or "normal");
//     an empty name fails with "No process named \"\" is running".
#include "service/hub/core_operations_api.h"

namespace orvik {

CoreOperations stand_in_core_operations();

}  // namespace orvik
