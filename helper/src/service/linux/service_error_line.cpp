#include "service/linux/service_error_line.h"

#include <unistd.h>

#include <ctime>
#include <string>

#include "service/hub/error_log.h"

namespace orvik {

void write_service_error_line(std::string_view message) {
    const std::time_t now = std::time(nullptr);
    const std::string line = format_error_log_line(now < 0 ? 0 : static_cast<std::uint64_t>(now), message);
    // One write: lines of concurrent writers never interleave within a line.
    (void)!::write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace orvik
