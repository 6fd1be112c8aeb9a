// helperctl: the reference client of the helper service's control API. It signs
// every request but "ping" with the key given at installation.
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

#include "support/utf16.h"
#endif

#include "ctl_command.h"
#include "file_digest.h"
#include "support/environment.h"

namespace {

constexpr int kExitStatus = 1;
constexpr int kExitUsage = 2;

// Exactly the bytes given: no line-ending translation on Windows.
void write_stdout(std::string_view text) {
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

int fail(const std::string& message, int status) {
    std::fprintf(stderr, "helperctl: %s\n", message.c_str());
    return status;
}

int run_digest(const std::vector<std::string>& command) {
    if (command.size() != 2) return fail("usage: helperctl digest FILE", kExitUsage);
    auto digest = orvik::file_sha256_hex(command[1]);
    if (!digest) return fail(digest.error(), kExitStatus);
    write_stdout(*digest + "\n");
    return 0;
}

std::vector<std::string> arguments(int argc, char** argv) {
#ifdef _WIN32
    (void)argc;
    (void)argv;
    int n = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n);
    std::vector<std::string> out;
    for (int i = 1; i < n; ++i) out.push_back(orvik::utf16_to_utf8(std::wstring_view(wide[i])).value_or(""));
    LocalFree(wide);
    return out;
#else
    return std::vector<std::string>(argv + 1, argv + argc);
#endif
}

}  // namespace

int main(int argc, char** argv) {
    using namespace orvik::ctl;
    auto options = parse_options(arguments(argc, argv));
    if (!options) {
        std::fputs(USAGE, stderr);
        return fail(options.error(), kExitUsage);
    }
    if (options->command[0] == "digest") return run_digest(options->command);

    std::optional<std::string> key;
    if (needs_key(options->command)) {
        auto resolved = resolve_key(*options, orvik::read_environment_utf8("HELPER_AUTH_KEY"));
        if (!resolved) return fail(resolved.error(), kExitUsage);
        key = *resolved;
    }
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    auto request = build_request(options->command, key, static_cast<std::uint64_t>(now));
    if (!request) {
        std::fputs(USAGE, stderr);
        return fail(request.error(), kExitUsage);
    }
    auto response = options->http2 ? send_http2(options->host, options->port, *request)
                                   : send_http1(options->host, options->port, *request);
    if (!response) return fail(response.error(), kExitUsage);
    write_stdout(response->body);
    if (response->status < 200 || response->status > 299) {
        return fail("HTTP status " + std::to_string(response->status), kExitStatus);
    }
    return 0;
}
