/*
 * Converts between bytes and hexadecimal text, two digits a byte with the high half first.
 * Decoding works pair by pair through nibble and stops at the first fault, returning no partial
 * output.
 */
#include "support/hex.h"

namespace orvik {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

// The value 0 to 15 of a digit in either case, or -1 for any other character, which from_hex turns
// into an error.
int nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string to_hex(std::span<const std::uint8_t> bytes) {
    std::string out(bytes.size() * 2, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    return out;
}

std::string to_hex(std::string_view bytes) {
    return to_hex(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string HexError::describe() const {
    if (kind == Kind::odd_length) return "odd number of hexadecimal digits";
    return "invalid hexadecimal character at position " + std::to_string(position);
}

std::expected<std::string, HexError> from_hex(std::string_view text) {
    // Characters are checked in order before the length, so the first bad character wins.
    std::string out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = nibble(text[i]);
        if (hi < 0) return std::unexpected(HexError{HexError::Kind::bad_character, i});
        // Reached only when the last digit is valid but has no partner: "abc" gives odd_length at
        // 3, while "0011z" has already failed as bad_character at 4.
        if (i + 1 == text.size()) return std::unexpected(HexError{HexError::Kind::odd_length, text.size()});
        const int lo = nibble(text[i + 1]);
        if (lo < 0) return std::unexpected(HexError{HexError::Kind::bad_character, i + 1});
        // For "a5", 10 << 4 | 5 is 165, the byte 0xa5.
        out.push_back(static_cast<char>(hi << 4 | lo));
    }
    return out;
}

}  // namespace orvik
