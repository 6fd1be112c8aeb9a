/*
 * Converts between the two encodings one code point at a time: each loop decodes a code point from
 * its input, then encodes it for the output. The two directions treat bad input differently:
 * towards UTF-8 the whole conversion fails, while towards UTF-16 a replacement character is
 * written and decoding resumes at the next byte.
 */
#pragma once
// UTF-8 <-> UTF-16 for the wide-character Windows calls. Works on any 16-bit code unit
// type (wchar_t on Windows, char16_t elsewhere).
#include <optional>
#include <string>
#include <string_view>

namespace orvik {

// Strict: an unpaired surrogate is not Unicode and yields nothing.
template <class Unit>
std::optional<std::string> utf16_to_utf8(std::basic_string_view<Unit> text) {
    static_assert(sizeof(Unit) == 2);
    std::string out;
    // A lower bound only: a unit from 0x800 up, outside a pair, takes three bytes, so the string
    // may still grow.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = static_cast<char16_t>(text[i]);
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 1 == text.size()) return std::nullopt;
            const char32_t low = static_cast<char16_t>(text[i + 1]);
            if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
            // Each half carries ten bits. For D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            ++i;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            // A valid pair is consumed whole above, so a low surrogate met here has no high one
            // before it.
            return std::nullopt;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

// Expects valid UTF-8 (callers check or repair first); an ill-formed byte becomes U+FFFD.
template <class Unit>
std::basic_string<Unit> utf8_to_utf16(std::string_view text) {
    static_assert(sizeof(Unit) == 2);
    std::basic_string<Unit> out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Zero marks a continuation byte in lead position, which cannot start a sequence.
        std::size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
        char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        // Checking the length first keeps the loop below from reading past the end of text.
        bool ok = len != 0 && i + len <= text.size();
        for (std::size_t k = 1; ok && k < len; ++k) {
            const unsigned char cc = static_cast<unsigned char>(text[i + k]);
            ok = (cc & 0xC0) == 0x80;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (!ok || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(static_cast<Unit>(0xFFFD));
            // Only one byte is skipped, so a cut-off sequence can give several replacements: E2 82
            // at the end yields two, where utf8_lossy yields one.
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            // The reverse of the pair formula: 0x1F600 less 0x10000 is 0xF600, whose upper bits
            // 0x3D give D83D and lower ten bits 0x200 give DE00.
            out.push_back(static_cast<Unit>(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(static_cast<Unit>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<Unit>(cp));
        }
        i += len;
    }
    return out;
}

}  // namespace orvik
