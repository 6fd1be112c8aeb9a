#include "entry_point_key.h"

namespace orvik {
namespace {

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string refusal(const std::string& what) { return std::string(kInstallKeyRule) + "; " + what; }

std::string count(std::size_t n, const char* unit) { return std::to_string(n) + " " + unit + (n == 1 ? "" : "s"); }

}  // namespace

std::optional<std::string> install_key_problem(std::string_view key) {
    if (key.empty()) return refusal("the one given is empty");
    for (std::size_t i = 0; i < key.size(); ++i) {
        if (!is_hex_digit(key[i])) {
            return refusal("character " + std::to_string(i + 1) + " of the one given is not a hexadecimal digit");
        }
    }
    const std::string digits = count(key.size(), "digit");
    if (key.size() % 2 != 0) return refusal("the one given has " + digits + ", an odd number");
    if (key.size() < 2 * kMinInstallKeyBytes) {
        return refusal("the one given has " + digits + " (" + count(key.size() / 2, "byte") + ")");
    }
    return std::nullopt;
}

std::optional<std::string> find_auth_key(const std::vector<std::string>& args) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "--auth-key") return args[i + 1];
    }
    return std::nullopt;
}

}  // namespace orvik
