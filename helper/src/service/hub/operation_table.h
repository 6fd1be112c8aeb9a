#pragma once
// The four operations of core process control as the control API sees them: a table of
// functions. The service on either system fills it with its platform's operations
// (service/system_operation_table.h); tests, fuzzers and the simulator with stand-ins.
// Each yields one UTF-8 text; for start, stop and priority the empty text means success
// and any other text is the failure message.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/output_log.h"

namespace orvik {

struct CoreOperations {
    // Blocking: runs on the blocking pool.
    std::function<std::string(std::string path, std::string arg, std::optional<std::string> home_dir)> start_core;
    // Blocks the request's task until the core has exited; always yields the empty text.
    std::function<std::string()> stop_core;
    // The output log's lines joined by "\n", shared and immutable (the answer keeps it
    // alive while it is sent), through the asking worker's own copy, refreshed only when
    // a line has come since (LogRing::shared_snapshot).
    std::function<std::shared_ptr<const std::string>(LogCopy& copy)> log_snapshot;
    // Blocking: runs on the blocking pool.
    std::function<std::string(std::string process_name, bool enable)> set_process_priority;
};

}  // namespace orvik
