/*
 * Covers the hexadecimal conversions and also constant_time_equal. Decoding faults are checked by
 * kind and position, and the comparison is probed at the lengths where its eight-byte loop hands
 * over to the byte loop.
 */
#include "support/hex.h"

#include <gtest/gtest.h>

#include "support/constant_time.h"

namespace orvik {
namespace {

TEST(Hex, EncodesLowerCase) {
    // The explicit length is needed because the data starts with a zero byte, which would end a
    // plain C string.
    EXPECT_EQ(to_hex(std::string_view("\x00\x0f\xa5\xff", 4)), "000fa5ff");
    EXPECT_EQ(to_hex(std::string_view()), "");
}

TEST(Hex, DecodesEitherCase) {
    EXPECT_EQ(*from_hex("00ff0A0b"), std::string("\x00\xff\x0a\x0b", 4));
    EXPECT_EQ(*from_hex("AbCd"), *from_hex("abcd"));
    EXPECT_EQ(*from_hex(""), "");
}

// "0011z" has both an odd length and a bad character, and the character is reported. "00 1" and
// "+1" show that neither spaces nor signs are skipped, as number parsers might do.
TEST(Hex, NamesTheFirstFault) {
    // clang-format off
    struct Case {
        const char* text;
        HexError::Kind kind;
        std::size_t position;
    } cases[] = {
        {"abc", HexError::Kind::odd_length, 3},
        {"0g", HexError::Kind::bad_character, 1},
        {"g0", HexError::Kind::bad_character, 0},
        {"00 1", HexError::Kind::bad_character, 2},
        {"0011z", HexError::Kind::bad_character, 4},
        {"+1", HexError::Kind::bad_character, 0},
    };
    // clang-format on
    for (const auto& c : cases) {
        auto r = from_hex(c.text);
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error().kind, c.kind) << c.text;
        EXPECT_EQ(r.error().position, c.position) << c.text;
        EXPECT_FALSE(r.error().describe().empty());
    }
}

TEST(ConstantTimeEqual, ComparesLengthAndEveryByte) {
    EXPECT_TRUE(constant_time_equal("", ""));
    EXPECT_TRUE(constant_time_equal("abc", "abc"));
    EXPECT_FALSE(constant_time_equal("abc", "abd"));
    EXPECT_FALSE(constant_time_equal("abc", "ab"));
    EXPECT_FALSE(constant_time_equal("abc", "ABC"));
}

// Lengths 1 and 7 use only the byte loop, 8 and 32 only whole words, 9 and 33 words plus one tail
// byte.
TEST(ConstantTimeEqual, SeesOneFlippedBitAnywhereInWholeWordsAndTheTail) {
    for (const std::size_t length : {1u, 7u, 8u, 9u, 32u, 33u}) {
        std::string a(length, '\0');
        for (std::size_t i = 0; i < length; ++i) a[i] = static_cast<char>(i * 37 + 11);
        EXPECT_TRUE(constant_time_equal(a, a)) << length;
        for (std::size_t i = 0; i < length; ++i) {
            // The lowest and highest bits of each byte are flipped, so a difference lost at either
            // edge would show.
            for (const int bit : {0, 7}) {
                std::string b = a;
                b[i] = static_cast<char>(b[i] ^ (1 << bit));
                EXPECT_FALSE(constant_time_equal(a, b)) << length << " bytes, byte " << i << ", bit " << bit;
            }
        }
    }
}

}  // namespace
}  // namespace orvik
