// Arbitrary bytes as "start" and "set_priority" bodies: never a crash, and a record
// that reads back holds valid UTF-8.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "service/hub/params.h"
#include "support/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    if (auto start = orvik::read_start_params(body)) {
        if (!orvik::is_valid_utf8(start->path) || !orvik::is_valid_utf8(start->arg)) std::abort();
        if (start->home_dir && !orvik::is_valid_utf8(*start->home_dir)) std::abort();
    }
    if (auto priority = orvik::read_priority_params(body)) {
        if (!orvik::is_valid_utf8(priority->process_name)) std::abort();
    }
    return 0;
}
