#pragma once
// The rule for a key that install accepts, and the key text of a key file or standard
// input. Platform-neutral: the service's own reading of a key at run time is another
// matter (service/hub/auth.h).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvik {

// The shortest key install accepts, in bytes (twice as many hexadecimal digits).
inline constexpr std::size_t kMinInstallKeyBytes = 16;
// The longest, in hexadecimal digits: the service reads no more of its key file.
inline constexpr std::size_t kMaxInstallKeyDigits = 4096;
// The most a key file or standard input may hold, surrounding whitespace included.
inline constexpr std::size_t kMaxKeyFileBytes = 65536;

// What every refusal of install_key_problem starts with: what a key must be.
inline constexpr std::string_view kInstallKeyRule =
    "the auth key must be an even number of hexadecimal digits (0-9, a-f, A-F), at least 32 (16 bytes), "
    "at most 4096";

// Nothing for a key that install may keep; else why not, one line without "Error: ":
// kInstallKeyRule, then what is wrong with this one (never any of its characters).
std::optional<std::string> install_key_problem(std::string_view key);

// The key in what a key file or standard input held: surrounding ASCII whitespace
// dropped.
std::string key_from_text(std::string_view text);

}  // namespace orvik
