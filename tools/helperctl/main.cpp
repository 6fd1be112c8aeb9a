// helperctl: command-line client of the helper service.
//   helperctl digest FILE   prints the lower-case hex SHA-256 of FILE and a line feed
#include <cstdio>
#include <string>
#include <string_view>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "file_digest.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

void print_usage() { std::fputs("usage: helperctl digest FILE\n", stderr); }

// Exactly the bytes given: no line-ending translation on Windows.
void write_stdout(std::string_view text) {
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

int run_digest(const std::string& path) {
    auto digest = orvik::file_sha256_hex(path);
    if (!digest) {
        std::fprintf(stderr, "helperctl: %s\n", digest.error().c_str());
        return kExitFailure;
    }
    write_stdout(*digest + "\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string_view(argv[1]) == "digest") return run_digest(argv[2]);
    print_usage();
    return kExitUsage;
}
