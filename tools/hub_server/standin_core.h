#pragma once
// The simulator's core operations: no process is started or changed, but every answer
// and log line is the one the service gives in the same situation, built by the same
// functions (core/failure_texts.h). The rules, also in `hub_server --help`:
//   start_core: succeeds (empty text) when the path ends in "core.exe", or names a file
//     on this machine whose SHA-256 is the pinned digest that ping answers. Otherwise
//     the path is opened and hashed on this machine, and the answer and log line are
//     the service's: "Failed to open file: " with the Windows text of error 2 (missing),
//     3 (a missing folder on the way) or 5 (a folder, or no access), or the digest
//     mismatch text naming both digests.
//   stop_core: always succeeds.
//   log_snapshot: the real output log (authentication lines included).
//   set_process_priority: any non-empty name is one running process with PID 4242:
//     success, logging "Set priority for NAME (PID: 4242) to above normal" (or
//     "normal"); the empty name answers "Process  not found", as no process matches.
#include <cstdint>
#include <string>
#include <string_view>

#include "service/hub/operation_table.h"

namespace orvik {

inline constexpr std::uint32_t STANDIN_PID = 4242;

// The rules above, in a form the help text shows.
extern const std::string_view STANDIN_RULES;

CoreOperations standin_core_operations();

}  // namespace orvik
