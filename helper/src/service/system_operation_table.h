#pragma once
// The control API's table of operations filled with this platform's core control (the
// free functions of core/core_operations.h, built from core/windows or core/linux) and
// the output log: what the service on either system serves with.
#include "core/core_operations.h"
#include "core/output_log.h"
#include "service/hub/operation_table.h"

namespace orvik {

inline CoreOperations system_core_operations() {
    return CoreOperations{start_core, stop_core, [](LogCopy& copy) { return LOG_BUFFER.shared_snapshot(copy); },
                          set_process_priority};
}

}  // namespace orvik
