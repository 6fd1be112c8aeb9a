#include "service/windows/win_error.h"

#include "support/win_error_text.h"

namespace orvik {

std::string describe(const WinError& error) {
    if (!error.refusal.empty()) return error.refusal;
    return std::string(error.call) + " failed: " + io_error_text(error.code);
}

}  // namespace orvik
