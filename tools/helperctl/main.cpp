// helperctl: the reference client of the helper service's control API. It signs
// every request but "ping" with the key given at installation.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>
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
#include "orvik_version.h"
#include "support/environment.h"

namespace {

using namespace orvik::ctl;

// Exactly the bytes given: no line-ending translation on Windows.
void write_all(std::FILE* stream, std::string_view text) {
#ifdef _WIN32
    // Text mode would turn each "\n" into "\r\n".
    _setmode(_fileno(stream), _O_BINARY);
#endif
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

int fail(const std::string& message, int status) {
    write_all(stderr, "helperctl: " + message + "\n");
    return status;
}

int usage_error(const std::string& message) {
    return fail(message + " (helperctl --help shows the usage)", EXIT_USAGE);
}

// Works on a local file alone, without a key or a connection. A wrong operand is a usage error,
// while a file that cannot be read has its own status, EXIT_NO_FILE.
int run_digest(const std::vector<std::string>& command) {
    auto file = digest_operand(command);
    if (!file) return usage_error(file.error());
    auto digest = orvik::file_sha256_hex(*file);
    if (!digest) return fail(digest.error(), EXIT_NO_FILE);
    write_all(stdout, *digest + "\n");
    return EXIT_OK;
}

std::vector<std::string> arguments(int argc, char** argv) {
#ifdef _WIN32
    (void)argc;
    (void)argv;
    int n = 0;
    // The narrow argv is in the process's code page and can lose characters, so the wide command
    // line is split again and converted to UTF-8. The loop starts at 1 to skip the program name.
    // An argument that fails to convert becomes an empty one, which keeps the others in their
    // positions.
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n);
    std::vector<std::string> out;
    for (int i = 1; i < n; ++i) out.push_back(orvik::utf16_to_utf8(std::wstring_view(wide[i])).value_or(""));
    LocalFree(wide);
    return out;
#else
    return std::vector<std::string>(argv + 1, argv + argc);
#endif
}

std::int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::expected<HttpResponse, std::string> send(const Options& options, const HttpRequest& request) {
    return options.http2 ? send_http2(options.host, options.port, request)
                         : send_http1(options.host, options.port, request);
}

// After a 401: the service's clock, from an unsigned ping (or the refusal's own Date).
std::string hint_for_refusal(const Options& options, const HttpResponse& refusal) {
    // The ping carries neither timestamp nor signature, so a wrong local clock or key cannot get
    // it refused for its signature.
    auto ping = send(options, HttpRequest{"GET", "/ping", "", {}, {}});
    // The refusal's date is used if the ping fails or its answer has no Date header.
    const std::optional<std::string> date = ping && ping->date ? ping->date : refusal.date;
    return unauthorized_hint(date, unix_now());
}

}  // namespace

int main(int argc, char** argv) {
    auto options = parse_options(arguments(argc, argv));
    if (!options) return usage_error(options.error());
    if (options->help) {
        write_all(stdout, USAGE);
        return EXIT_OK;
    }
    if (options->version) {
        write_all(stdout, std::string("helperctl ") + orvik::VERSION + "\n");
        return EXIT_OK;
    }
    if (options->command[0] == "digest") return run_digest(options->command);
    // The command is checked before the key, so that a typo is not reported as "no key".
    if (auto checked = command_request(options->command, options->home); !checked) return usage_error(checked.error());

    std::optional<std::string> key;
    if (needs_key(options->command)) {
#ifdef _WIN32
        _setmode(_fileno(stdin), _O_BINARY);
#endif
        auto resolved = resolve_key(*options, orvik::read_environment_utf8("HELPER_AUTH_KEY"), std::cin);
        if (!resolved) return fail(resolved.error(), EXIT_USAGE);
        key = *resolved;
    }
    auto request = build_request(*options, key, static_cast<std::uint64_t>(unix_now()));
    if (!request) return usage_error(request.error());
    auto response = send(*options, *request);
    if (!response) return fail(response.error(), EXIT_USAGE);

    Outcome outcome = outcome_of(options->command[0], *response);
    if (response->status == 401) outcome.err += hint_for_refusal(*options, *response) + "\n";
    write_all(stdout, outcome.out);
    std::string err;
    for (std::string_view rest = outcome.err; !rest.empty();) {
        const std::size_t end = std::min(rest.find('\n'), rest.size() - 1) + 1;
        err += "helperctl: " + std::string(rest.substr(0, end));
        rest.remove_prefix(end);
    }
    write_all(stderr, err);
    return outcome.status;
}
