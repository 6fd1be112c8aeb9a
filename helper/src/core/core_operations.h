#pragma once
// The operations of core process control that the control API and the service host
// call, implemented once per platform (core/windows, core/linux). Text in and out is
// UTF-8. For each, the empty text means success and any other text is the failure
// message. They block: start and priority run on the runtime's pool for blocking work.
#include <optional>
#include <string>

namespace orvik {

// Verifies `path` against EXPECTED_CORE_SHA256, stops the tracked core (if any) and
// launches the verified file with `arg` as its one argument and, when `home_dir` is
// given, SAFE_PATHS set to it. A failure text is also pushed to LOG_BUFFER.
std::string start_core(std::string path, std::string arg, std::optional<std::string> home_dir);

// Terminates the tracked core with exit code 1 and waits for it. Always empty.
std::string stop_core();

// Sets every process whose executable name is `process_name` (ASCII letters folded)
// to above-normal (`enable`) or normal priority; one LOG_BUFFER line per match.
std::string set_process_priority(std::string process_name, bool enable);

}  // namespace orvik
