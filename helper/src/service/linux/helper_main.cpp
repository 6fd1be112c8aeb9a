// helper on Linux: prints the core digest, or serves the control API in the foreground.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "core/expected_core_sha256.h"
#include "entry_point_key.h"
#include "service/linux/foreground_service.h"

namespace {

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    for (const std::string& arg : args) {
        if (arg == "--core-sha256") {
            const std::string line = std::string(orvik::EXPECTED_CORE_SHA256) + "\n";
            return write_all(STDOUT_FILENO, line) ? 0 : 2;
        }
    }
    for (const std::string& arg : args) {
        if (arg == "--service") return orvik::run_foreground_service(orvik::find_auth_key(args));
    }
    std::fputs("Error: helper serves the control API: --service [--auth-key KEY] | --core-sha256\n", stderr);
    return 1;
}
