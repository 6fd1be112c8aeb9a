#pragma once
// Base16: lower-case encoding; decoding of either case that names its first fault.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace orvik {

std::string to_hex(std::span<const std::uint8_t> bytes);
std::string to_hex(std::string_view bytes);

struct HexError {
    enum class Kind { odd_length, bad_character };
    Kind kind;
    std::size_t position;  // of the bad character; the text's length for odd_length

    std::string describe() const;
};

std::expected<std::string, HexError> from_hex(std::string_view text);

}  // namespace orvik
