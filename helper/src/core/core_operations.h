#pragma once
// The operations of core process control that the control API and the service host
// call: free functions, implemented once per platform (core_operations.cpp for start
// and stop, process_priority.cpp, in core/windows and core/linux). Text in and out is
// UTF-8. For each, the empty text means success and any other text is the failure
// message. They block: start and priority run on the runtime's pool for blocking work.
#include <optional>
#include <string>

namespace orvik {

// Verifies `path` against EXPECTED_CORE_SHA256, stops the tracked core (if any) and
// launches the verified file with `arg` as its one argument and, when `home_dir` is
// given, SAFE_PATHS set to it. A failure text is also pushed to LOG_BUFFER.
std::string start_core(std::string path, std::string arg, std::optional<std::string> home_dir);

// Ends the tracked core and waits for it: on Windows it is terminated with exit code 1,
// on Linux its group is killed. Always empty.
std::string stop_core();

// Sets every process whose executable name is `process_name` (ASCII letters folded)
// to above-normal (`enable`) or normal priority; one LOG_BUFFER line per match.
std::string set_process_priority(std::string process_name, bool enable);

}  // namespace orvik
