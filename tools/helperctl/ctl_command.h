#pragma once
// helperctl's command line, the signed requests it turns into, and what it makes of
// the answers.
#include <cstdint>
#include <expected>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http_request.h"

namespace orvik::ctl {

struct Options {
    std::optional<std::string> key_file;  // "-": standard input
    std::optional<std::string> home;      // start's --home
    std::string host = "127.0.0.1";
    std::string port = "45678";  // checked: 1..65535
    bool http2 = false;
    bool help = false;                 // --help, -h or the command "help"
    bool version = false;              // --version
    std::vector<std::string> command;  // the command word and its operands
};

// Options may come before and after the command; after "--" every word is an operand.
// A usage error names what is wrong.
std::expected<Options, std::string> parse_options(const std::vector<std::string>& args);

// The key bytes from --key-file (`input` for "-") or `env_key` (HELPER_AUTH_KEY), in
// that order; HELPER_AUTH_KEY set but empty counts as not set.
std::expected<std::string, std::string> resolve_key(const Options& options, const std::optional<std::string>& env_key,
                                                    std::istream& input);

// A JSON string literal.
std::string json_string(std::string_view text);

// Lower-case hex HMAC-SHA-256 under `key` of the decimal time stamp, ":" and the body.
std::string sign_request(std::string_view key, std::uint64_t timestamp, std::string_view body);

// The unsigned request for one command ("ping", "start", "stop", "logs", "priority"),
// or the usage error that names what is wrong with it. "digest" is no request.
std::expected<HttpRequest, std::string> command_request(const std::vector<std::string>& command,
                                                        const std::optional<std::string>& home);

// command_request, then for every command but ping the time stamp and the signature.
std::expected<HttpRequest, std::string> build_request(const Options& options, const std::optional<std::string>& key,
                                                      std::uint64_t timestamp);

bool needs_key(const std::vector<std::string>& command);

// The file operand of "digest FILE", or the usage error (an extra word is named).
std::expected<std::string, std::string> digest_operand(const std::vector<std::string>& command);

inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_REFUSED = 1;  // the service answered, and not with success
inline constexpr int EXIT_USAGE = 2;    // usage, key or connection error
inline constexpr int EXIT_NO_FILE = 3;  // digest: the file cannot be read (missing, a folder, no access)

// What helperctl prints for an answer, and its exit status.
struct Outcome {
    std::string out;  // standard output: the body, ending in a line feed when not empty
    std::string err;  // standard error: lines without the "helperctl: " prefix
    int status = EXIT_OK;
};

// A non-2xx status fails (its number on stderr); so does a start whose 200 answer
// carries a failure text (the text on stderr, nothing on stdout).
Outcome outcome_of(const std::string& command_word, const HttpResponse& response);

// One line for a 401: the clock difference to the service when it is over 5 s, else
// that the key is wrong. `service_date` is the Date header of a /ping answer: the
// service's clock; `now` is this machine's.
std::string unauthorized_hint(const std::optional<std::string>& service_date, std::int64_t now);

// An IMF-fixdate of seconds since 1970, as a Date header carries it.
std::string format_http_date(std::int64_t seconds);

// Seconds since 1970 of an IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT").
std::optional<std::int64_t> parse_http_date(std::string_view text);

inline constexpr char USAGE[] =
    "usage: helperctl [OPTIONS] COMMAND [OPERANDS]   (options may also follow the command)\n"
    "commands:\n"
    "  ping                      the digest of the only core the service starts (no key)\n"
    "  start PATH ARG            start the core PATH with the one argument ARG\n"
    "  stop                      stop the core\n"
    "  logs                      the service's last 100 log lines\n"
    "  priority NAME on|off      above-normal or normal priority for processes named NAME\n"
    "  digest FILE               the SHA-256 of FILE, as ping shows it (no service needed)\n"
    "  help                      this text\n"
    "options:\n"
    "  --version                     helperctl's version, which is that of its release\n"
    "  --key-file FILE               the key, in hex (- reads it from standard input; default: the\n"
    "                                variable HELPER_AUTH_KEY)\n"
    "  --home DIR                    start: SAFE_PATHS for the core\n"
    "  --host H  --port P            the service (default 127.0.0.1 and 45678; P 1..65535)\n"
    "  --http2                       cleartext HTTP/2 instead of HTTP/1.1\n"
    "  --                            every word after it is an operand (an ARG like --x)\n"
    "exit status: 0 success; 1 the service refused or failed (the reason on stderr);\n"
    "             2 a usage, key or connection error; 3 digest: FILE cannot be read\n";

}  // namespace orvik::ctl
