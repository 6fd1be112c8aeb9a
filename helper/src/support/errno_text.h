#pragma once
// The Linux rendering of a failed call in helper's messages: the counterpart of the
// Windows I/O error text (support/os_error_text.h): "<strerror text> (os error <errno>)".
#include <string>

namespace orvik {

std::string errno_text(int error);

}  // namespace orvik
