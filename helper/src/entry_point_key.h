#pragma once
// The key on helper's command line, and the rule for a key that `install --auth-key KEY`
// accepts. Platform-neutral: the service's own reading of a key at run time is another
// matter (service/hub/auth.h).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvik {

// The value after the first "--auth-key" among all but the last element, verbatim.
std::optional<std::string> find_auth_key(const std::vector<std::string>& args);

// The shortest key install accepts, in bytes (twice as many hexadecimal digits).
inline constexpr std::size_t kMinInstallKeyBytes = 16;

// What every refusal of install_key_problem starts with: what a key must be.
inline constexpr std::string_view kInstallKeyRule =
    "the auth key must be an even number of hexadecimal digits (0-9, a-f, A-F), at least 32 (16 bytes)";

// Nothing for a key that install may keep; else why not, one line without "Error: ":
// kInstallKeyRule, then what is wrong with this one (never any of its characters).
std::optional<std::string> install_key_problem(std::string_view key);

}  // namespace orvik
