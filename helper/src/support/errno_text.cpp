#include "support/errno_text.h"

#include <system_error>

namespace orvik {

// std::generic_category's message is strerror's text, without strerror's shared buffer.
// The suffix is the Windows I/O error text's (win_error_text.cpp), so clients parse one form.
std::string errno_text(int error) {
    return std::generic_category().message(error) + " (os error " + std::to_string(error) + ")";
}

}  // namespace orvik
