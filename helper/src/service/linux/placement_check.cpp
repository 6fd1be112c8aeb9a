#include "service/linux/placement_check.h"

#include "support/root_only_place.h"

namespace orvik {

std::optional<std::string> placement_problem(const std::string& path) { return root_only_place_problem(path); }

std::string placement_refusal(const std::string& reason) {
    return "helper must be installed where only root can change it, now and after a reboot (such as "
           "/usr/local/sbin): " +
           reason;
}

}  // namespace orvik
