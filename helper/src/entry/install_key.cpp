#include "entry/install_key.h"

namespace orvik {
namespace {

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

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
    if (key.size() > kMaxInstallKeyDigits) return refusal("the one given has " + digits);
    return std::nullopt;
}

std::string key_from_text(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return std::string(text);
}

}  // namespace orvik
