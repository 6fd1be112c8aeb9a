#include "support/errno_text.h"

#include <system_error>

#include "support/os_error_text.h"

namespace orvik {

// std::generic_category's message is strerror's text, without strerror's shared buffer.
std::string errno_text(int error) {
    return os_error_text(std::generic_category().message(error), static_cast<std::uint32_t>(error));
}

}  // namespace orvik
