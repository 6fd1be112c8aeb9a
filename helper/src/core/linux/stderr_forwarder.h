#pragma once
// Feeds the core's standard-error pipe into LOG_BUFFER, line by line.
#include "support/unique_fd.h"

namespace orvik {

// Runs until the core's standard error ends (every writer closed it), a read fails or a
// line is not UTF-8; then closes the read end. Reports nothing.
void forward_core_stderr(UniqueFd read_end);

}  // namespace orvik
