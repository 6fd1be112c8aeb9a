/*
 * Builds a CoreOperations from lambdas without captures, so nothing is remembered between calls;
 * start and priority report failure as the returned text and success as an empty string.
 */
#include "stand_in_core.h"

#include "core/output_log.h"

namespace orvik {

CoreOperations stand_in_core_operations() {
    CoreOperations ops;
    ops.start_core = [](std::string path, std::string, std::optional<std::string>) -> std::string {
        if (path.ends_with("core.exe")) return {};
        std::string failure = "Core executable not found: " + path;
        push_log(failure);
        return failure;
    };
    ops.stop_core = [] { return std::string(); };
    ops.log_snapshot = [] { return log_snapshot(); };
    ops.set_process_priority = [](std::string name, bool enable) -> std::string {
        // Unlike a failed start, this failure is returned without a log line.
        if (name.empty()) return "No process named \"\" is running";
        push_log("Set priority of " + name + " (pid 4242) to " + (enable ? "above normal" : "normal"));
        return {};
    };
    return ops;
}

}  // namespace orvik
