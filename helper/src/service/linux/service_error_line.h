#pragma once
// The service's error log on Linux: standard error (the journal under systemd), one line
// per failure in the Windows error log's format.
#include <string_view>

namespace orvik {

// "[<unix seconds>] service error: <message>\n" in one write; a failure is ignored.
void write_service_error_line(std::string_view message);

}  // namespace orvik
