// The Linux entry points of core/core_operations.h for start and stop.
#include "core/core_operations.h"

#include "core/linux/core_process.h"

namespace orvik {

std::string start_core(std::string path, std::string arg, std::optional<std::string> home_dir) {
    return start_core(std::move(path), std::move(arg), std::move(home_dir), StartOptions{});
}

std::string stop_core() {
    end_tracked_core();
    return {};
}

}  // namespace orvik
