#pragma once
// helperctl's command line and the signed requests it turns into.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http_request.h"

namespace orvik::ctl {

struct Options {
    std::optional<std::string> key_hex;
    std::optional<std::string> key_file;
    std::string host = "127.0.0.1";
    std::string port = "45678";
    bool http2 = false;
    std::vector<std::string> command;  // the command word and its operands
};

std::expected<Options, std::string> parse_options(const std::vector<std::string>& args);

// The key bytes from --key, --key-file or `env_key` (HELPER_AUTH_KEY), in that order.
std::expected<std::string, std::string> resolve_key(const Options& options, const std::optional<std::string>& env_key);

// A JSON string literal.
std::string json_string(std::string_view text);

// Lower-case hex HMAC-SHA-256 under `key` of the decimal time stamp, ":" and the body.
std::string sign_request(std::string_view key, std::uint64_t timestamp, std::string_view body);

// The request for one command ("ping", "start", "stop", "logs", "priority"); signed
// ones get `timestamp` and the signature under `key`.
std::expected<HttpRequest, std::string> build_request(const std::vector<std::string>& command,
                                                      const std::optional<std::string>& key, std::uint64_t timestamp);

bool needs_key(const std::vector<std::string>& command);

inline constexpr char USAGE[] =
    "usage: helperctl [--key HEX | --key-file FILE] [--host H] [--port P] [--http2] COMMAND\n"
    "  ping | start PATH ARG [--home DIR] | stop | logs | priority NAME on|off | digest FILE\n"
    "  the key may also come from the variable HELPER_AUTH_KEY\n";

}  // namespace orvik::ctl
